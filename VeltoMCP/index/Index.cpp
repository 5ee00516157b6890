#include "index/Index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "base/TextNorm.h"
#include "index/Sources.h"
#include "services/StoreError.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

std::vector<JSONObject> peopleFromJSON(std::string_view text) {
  std::vector<JSONObject> rows;
  JSONParseResult parsed = parseJSON(text);
  if (!parsed) return rows;
  JSON value = std::move(parsed).value();
  if (JSONArray* array = value.asArray()) {
    rows.reserve(array->size());
    for (JSON& row : *array) rows.push_back(std::move(*row.asObject()));
  }
  return rows;
}

}  // namespace

Meeting IndexEntry::fullMeeting() const {
  Meeting m = meeting;
  m.people = people();
  if (transcript) m.lines = transcript->lines();
  return m;
}

std::vector<JSONObject> IndexEntry::people() const { return peopleFromJSON(peopleJSON); }

// --- Visibility, tags and searchable text ---

std::pair<std::string, std::vector<std::string>> meetingVisibility(
    const Meeting& meeting, const std::string& defaultVisibility,
    const JSONObject& visibilityOverrides, const JSONObject& tagOverrides) {
  std::string visibility;
  auto overridden = visibilityOverrides.stringValue(meeting.id);
  if (overridden && !overridden->empty()) {
    visibility = *overridden;
  } else if (meeting.visibilityHint) {
    visibility = *meeting.visibilityHint;
  } else {
    visibility = defaultVisibility;
  }
  if (visibility != "private" && visibility != "work" && visibility != "shared") {
    visibility = "private";
  }
  std::vector<std::string> tags = meeting.tags;
  if (const JSONArray* replaced = tagOverrides.arrayValue(meeting.id)) {
    JSONObject holder = makeObject({{"tags", JSON(*replaced)}});
    tags = Sources::collectTags({&holder});
  }
  return {visibility, tags};
}

std::string bodyText(const Meeting& meeting) {
  std::vector<std::string> parts;
  const JSONObject& notes = meeting.notes;
  auto text = [](const JSONObject& o, const char* name) {
    return o.stringValue(name).value_or("");
  };
  parts.push_back(meeting.title);
  parts.push_back(meeting.verdict);
  parts.push_back(text(notes, "summary"));
  parts.push_back(text(notes, "user_notes"));
  for (const char* name : {"decisions", "open_questions", "quotes"}) {
    const JSONArray* items = notes.arrayValue(name);
    if (!items) continue;
    for (const JSON& item : *items) {
      const JSONObject* o = item.asObject();
      parts.push_back(o && !o->empty() ? text(*o, "text") : "");
    }
  }
  if (const JSONArray* chapters = notes.arrayValue("chapters")) {
    for (const JSON& item : *chapters) {
      if (const JSONObject* o = item.asObject()) {
        parts.push_back(text(*o, "title") + " " + text(*o, "result"));
      }
    }
  }
  if (const JSONArray* viewpoints = notes.arrayValue("viewpoints")) {
    for (const JSON& item : *viewpoints) {
      const JSONObject* o = item.asObject();
      const JSONArray* points = o ? o->arrayValue("points") : nullptr;
      if (!points) continue;
      for (const JSON& point : *points) {
        if (const JSONObject* p = point.asObject()) parts.push_back(text(*p, "text"));
      }
    }
  }
  if (const JSONArray* topics = notes.arrayValue("topics")) {
    for (const JSON& item : *topics) {
      if (const JSONObject* o = item.asObject()) {
        parts.push_back(text(*o, "name") + " " + text(*o, "note"));
      }
    }
  }
  for (const JSONObject& person : meeting.people) parts.push_back(text(person, "name"));
  for (const Meeting::Digest& d : meeting.digest) parts.push_back(d.section + " " + d.text);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::string configFingerprint(const JSONObject& config) {
  JSONObject fp;
  for (const char* key : {"sources", "visibility_overrides", "tag_overrides"}) {
    const JSON* value = config.get(key);
    fp.set(key, value ? *value : JSON());
  }
  const JSONObject* cloudObject = config.objectValue("cloud");
  JSONObject cloud = cloudObject ? *cloudObject : JSONObject();
  if (!cloud.empty()) {
    const JSON* visibility = cloud.get("visibility");
    const JSON* enabled = cloud.get("enabled");
    bool visibilityCounts = visibility && !visibility->isNull() &&
                            !(visibility->isString() && *visibility->asString() == "private");
    bool disabled = enabled && enabled->isBool() && !*enabled->asBool();
    if (visibilityCounts || disabled) {
      fp.set("cloud", JSON(makeObject({{"visibility", visibility ? *visibility : JSON()},
                                       {"enabled", enabled ? *enabled : JSON()}})));
    }
  }
  return writeJSON(fp);
}

// --- Index ---

struct Index::WebSyncJob {
  Clock::time_point started;
  std::thread worker;
  std::mutex mutex;
  bool ended = false;  // guarded by mutex; until it is set, the rows are the worker's
  CloudRows rows;
  WebStatus status;
};

Index::Index(Config config, std::shared_ptr<Cloud> cloud, WebSyncMode webSync)
    : config_(std::move(config)), cloud_(std::move(cloud)), webSync_(webSync) {
  if (!cloud_) cloud_ = std::make_shared<Cloud>(config_);
  const fs::path cache = config_.home / std::string(kCloudCacheFileName);
  cloudRows_ = loadCloudCache(cache);
  // Every refresh writes the cache again: how old the web meetings in it are is known now.
  std::error_code ec;
  const auto written = fs::last_write_time(cache, ec);
  if (!ec) cacheWrittenAt_ = std::chrono::file_clock::to_sys(written);
}

Index::~Index() {
  if (!job_) return;
  cloud_->stop();
  job_->worker.join();
}

bool Index::webSyncEnded() const {
  if (!job_) return false;
  std::lock_guard lock(job_->mutex);
  return job_->ended;
}

std::vector<std::string> Index::peopleNames() const {
  std::vector<std::string> names;
  for (const auto& [id, entry] : entries_) {
    for (const JSONObject& person : entry.people()) {
      if (auto name = person.stringValue("name")) names.push_back(*name);
    }
  }
  return names;
}

namespace {

// The meeting's people rows as their JSON text; the meeting keeps none.
std::string takePeopleJSON(Meeting& meeting) {
  JSONArray people;
  people.reserve(meeting.people.size());
  for (JSONObject& person : meeting.people) people.emplace_back(std::move(person));
  std::vector<JSONObject>().swap(meeting.people);
  return writeJSON(JSON(std::move(people)));
}

}  // namespace

void Index::makeEntry(Meeting meeting, const std::string& key, std::string visibility,
                      std::vector<std::string> tags, double mtime, std::string readId,
                      std::shared_ptr<const LineTexts> transcript,
                      std::optional<std::string> peopleJSON) {
  if (auto it = entries_.find(meeting.id); it != entries_.end()) byKey_.erase(it->second.key);
  if (auto it = byKey_.find(key); it != byKey_.end() && it->second != meeting.id) {
    entries_.erase(it->second);
  }
  if (nextOrder_ == std::numeric_limits<int64_t>::max()) std::abort();
  IndexEntry entry;
  entry.order = ++nextOrder_;
  entry.visibility = std::move(visibility);
  entry.tags = std::move(tags);
  entry.key = key;
  entry.mtime = mtime;
  entry.readId = std::move(readId);
  if (peopleJSON) meeting.people = peopleFromJSON(*peopleJSON);  // their names are body text
  entry.bodyLower = asciiLowercased(bodyText(meeting));
  entry.transcript =
      transcript ? std::move(transcript) : std::make_shared<const LineTexts>(meeting.lines);
  std::vector<Meeting::Line>().swap(meeting.lines);  // the capacity too
  entry.peopleJSON = peopleJSON ? std::move(*peopleJSON) : takePeopleJSON(meeting);
  std::vector<JSONObject>().swap(meeting.people);
  for (const Meeting::Digest& d : meeting.digest)
    entry.digestLower.push_back(asciiLowercased(d.text));
  entry.meeting = std::move(meeting);
  std::string id = entry.meeting.id;
  byKey_[key] = id;
  entries_.insert_or_assign(id, std::move(entry));
}

const IndexEntry* Index::find(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

void addSourceCount(const std::string& label, int64_t n,
                    std::vector<std::pair<std::string, int64_t>>& perSource) {
  for (auto& [name, count] : perSource) {
    if (name == label) {
      count += n;
      return;
    }
  }
  perSource.emplace_back(label, n);
}

// One meeting to read: its source and main file; after readMeetings, the meeting without
// its lines and the lines packed, or the reader's error.
struct MeetingRead {
  const JSONObject* source;
  const std::string* path;
  std::optional<Meeting> meeting;
  std::shared_ptr<const LineTexts> transcript;
  std::optional<std::string> peopleJSON;
  std::string error;
};

void readOne(MeetingRead& read) {
  try {
    // Packed as read, so that a full rebuild never holds every meeting's lines unpacked.
    Sources::PackedMeeting packed = Sources::readMeetingPacked(*read.source, *read.path);
    read.transcript = std::make_shared<const LineTexts>(std::move(packed.transcript));
    // As text at once, on the reading thread: the rows' many small objects, freed after
    // every meeting was read, would leave holes between the texts that stay resident.
    read.peopleJSON = takePeopleJSON(packed.meeting);
    read.meeting = std::move(packed.meeting);
  } catch (const std::exception& e) {
    read.error = e.what();
  }
}

// Reads on up to one thread per core; each thread takes the next unread meeting.
void readMeetings(std::vector<MeetingRead>& reads) {
  constexpr size_t kMeetingsPerThread = 4;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min(cores, reads.size() / kMeetingsPerThread);
  if (threads <= 1) {
    for (MeetingRead& read : reads) readOne(read);
    return;
  }
  std::atomic<size_t> next = 0;
  auto work = [&] {
    for (size_t i = next++; i < reads.size(); i = next++) readOne(reads[i]);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

bool isLocalMeetingType(const JSON* type) {
  return type && type->isString() &&
         (*type->asString() == "recordings" || *type->asString() == "imported");
}

}  // namespace

std::vector<Sources::ScannedFile> Index::listSource(const JSONObject& source) {
  const bool local = isLocalMeetingType(source.get("type"));
  if (local) {
    if (auto pattern = source.stringValue("glob")) {
      if (auto scanned = scan_.scan(*pattern)) return std::move(*scanned);
    }
  }
  std::vector<Sources::ScannedFile> out;
  for (Sources::ListedFile& f : Sources::listSourceFiles(source)) {
    Sources::ScannedFile file;
    for (const auto& location : f.files)
      file.mtime = std::max(file.mtime, Sources::modificationTime(location));
    if (local)
      file.uploaded = Sources::uploadedMeetingId(std::filesystem::path(f.path).parent_path());
    file.path = std::move(f.path);
    out.push_back(std::move(file));
  }
  return out;
}

// One refresh's working state, handed from step to step.
struct Index::Refresh {
  struct Previous {
    std::string id;
    double mtime;
  };
  struct Source {
    const JSONObject* source;
    std::string label;
    std::vector<Sources::ScannedFile> files;
  };

  // Every entry is remade, not only those whose files changed.
  bool full = false;
  // Entry key -> what stood under it before this refresh.
  std::unordered_map<std::string, Previous> previous;
  JSONObject visibilityOverrides;
  JSONObject tagOverrides;
  std::vector<Source> sources;
  // Web meeting id -> the listed local main file uploaded as it.
  std::map<std::string, std::string> uploaded;
  // Keys seen in this refresh; they point into `sources` and `webKeys`, which outlive it.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> webKeys;
  BuildResult result;
};

BuildResult Index::refreshIndex(bool force, const JSONObject& config, Clock::time_point now) {
  Refresh refresh = beginRefresh(force, config);
  listSources(refresh, config);
  const std::set<std::string> mergedBefore = pathsMergedBefore();
  WebStatus status = webSync_ == WebSyncMode::Background
                         ? backgroundWebStatus(config, now)
                         : cloud_->syncWebMeetings(cloudRows_, config, now);
  refreshLocalMeetings(refresh, pathsToReread(refresh, mergedBefore));
  refreshWebMeetings(refresh, status, config);
  removeVanished(refresh);

  status.forget = false;
  cloudStatus = status.toJSON();
  indexedAt = now;
  saveCloudCache(cloudRows_, config_.home / std::string(kCloudCacheFileName));

  BuildResult& result = refresh.result;
  result.meetings = static_cast<int64_t>(entries_.size());
  for (const auto& [id, entry] : entries_) {
    result.lines += static_cast<int64_t>(entry.lineCount() + entry.meeting.digest.size());
  }
  result.cloud = *cloudStatus;
  return std::move(result);
}

WebStatus Index::backgroundWebStatus(const JSONObject& config, Clock::time_point now) {
  bool tookIn = false;
  if (webSyncEnded()) {
    job_->worker.join();
    // A row whose revision the sync kept keeps the marker this thread gave it meanwhile.
    for (auto& [id, row] : job_->rows) {
      auto current = cloudRows_.find(id);
      if (current != cloudRows_.end() && current->second.rev == row.rev)
        row.applied = current->second.applied;
    }
    cloudRows_ = std::move(job_->rows);
    lastWeb_ = std::move(job_->status);
    lastWeb_->forget = false;
    job_.reset();
    tookIn = true;
  }
  if (job_) return syncingStatus(now);
  if (std::optional<WebStatus> settled = cloud_->settledWithoutNetwork(cloudRows_, config, now)) {
    lastWeb_ = settled;
    return std::move(*settled);
  }
  // The refresh that takes in a sync starts none: the next one the server asks for will.
  if (tookIn) return *lastWeb_;
  auto job = std::make_shared<WebSyncJob>();
  job->started = now;
  job->rows = cloudRows_;
  job->worker = std::thread([job, cloud = cloud_, config, now] {
    WebStatus status = cloud->syncWebMeetings(job->rows, config, now);
    std::lock_guard lock(job->mutex);
    job->status = std::move(status);
    job->ended = true;
  });
  job_ = std::move(job);
  return syncingStatus(now);
}

WebStatus Index::syncingStatus(Clock::time_point now) const {
  WebStatus status;
  std::string since =
      "a sync with the web service is running (since " + utcStamp(job_->started) + "); ";
  if (lastWeb_) {
    status = *lastWeb_;
    status.rowsUsable = lastWeb_->ok || lastWeb_->rowsUsable;
    status.note = since + (status.rowsUsable ? "web meetings are shown as the sync at " +
                                                   lastWeb_->at + " left them"
                                             : "web meetings are included once it ends");
  } else {
    status.connected = true;
    status.at = utcStamp(job_->started);
    status.rowsUsable = true;
    if (cloudRows_.empty()) {
      status.note = since + "web meetings are included once it ends";
    } else {
      std::string age;
      if (cacheWrittenAt_) {
        const double hours = std::chrono::duration<double>(now - *cacheWrittenAt_).count() / 3600.0;
        char text[64];
        std::snprintf(text, sizeof text, " (written %.1f hours ago)", std::max(0.0, hours));
        age = text;
      }
      status.note =
          since + "until it ends, web meetings come from the cache of the last sync" + age;
    }
  }
  status.syncing = true;
  return status;
}

Index::Refresh Index::beginRefresh(bool force, const JSONObject& config) {
  Refresh refresh;
  std::string fp = configFingerprint(config);
  refresh.full = force || !configHash_ || *configHash_ != fp;
  configHash_ = fp;
  for (const auto& [id, entry] : entries_) refresh.previous[entry.key] = {id, entry.mtime};
  if (const JSONObject* vo = config.objectValue("visibility_overrides"))
    refresh.visibilityOverrides = *vo;
  if (const JSONObject* to = config.objectValue("tag_overrides")) refresh.tagOverrides = *to;
  return refresh;
}

// Lists every source of mcp-config.json, and which web meeting each local meeting was
// uploaded as. A source that cannot be listed is an error of the refresh, not a stop.
void Index::listSources(Refresh& refresh, const JSONObject& config) {
  std::vector<const JSONObject*> sources;
  if (const JSONArray* list = config.arrayValue("sources")) {
    for (const JSON& s : *list) {
      if (const JSONObject* o = s.asObject()) sources.push_back(o);
    }
  }
  for (const JSONObject* source : sources) {
    std::string label;
    if (auto name = source->stringValue("name"); name && !name->empty()) {
      label = *name;
    } else if (auto type = source->stringValue("type")) {
      label = *type;
    } else {
      label = "?";
    }
    addSourceCount(label, 0, refresh.result.perSource);
    try {
      refresh.sources.push_back({source, label, listSource(*source)});
    } catch (const std::exception& e) {
      refresh.result.errors.push_back(label + ": " + e.what());
    }
  }
  for (const Refresh::Source& k : refresh.sources) {
    if (!isLocalMeetingType(k.source->get("type"))) continue;
    for (const Sources::ScannedFile& f : k.files) {
      if (f.uploaded) refresh.uploaded[*f.uploaded] = f.path;
    }
  }
}

// The local main files that web notes were merged into, as the rows say before the sync.
std::set<std::string> Index::pathsMergedBefore() const {
  std::set<std::string> paths;
  for (const auto& [id, row] : cloudRows_) {
    if (!row.applied) continue;
    const std::optional<AppliedMark> mark = readAppliedMarker(*row.applied);
    if (mark && mark->as == AppliedAs::MergedIntoLocal) paths.insert(mark->localPath);
  }
  return paths;
}

// Local meetings to read again although their files did not change: those whose web notes
// went away, and those whose web meeting has a revision not merged into them yet.
std::set<std::string> Index::pathsToReread(const Refresh& refresh,
                                           const std::set<std::string>& mergedBefore) const {
  std::set<std::string> linked;
  for (const auto& [id, path] : refresh.uploaded) {
    if (cloudRows_.count(id)) linked.insert(path);
  }
  std::set<std::string> mustReread;
  for (const std::string& p : mergedBefore) {
    if (!linked.count(p)) mustReread.insert(p);
  }
  for (const auto& [id, path] : refresh.uploaded) {
    auto row = cloudRows_.find(id);
    if (row == cloudRows_.end()) continue;
    if (row->second.applied != appliedMarker({AppliedAs::MergedIntoLocal, row->second.rev, path}))
      mustReread.insert(path);
  }
  return mustReread;
}

// Every listed meeting first claims the id its reader gave; ids that collide are then made
// distinct over all claims at once, so they stay the same from one refresh to the next
// whichever files changed.
void Index::refreshLocalMeetings(Refresh& refresh, const std::set<std::string>& mustReread) {
  BuildResult& result = refresh.result;
  struct Pending {
    const Refresh::Source* source;
    std::string path;
    double mtime;
    std::optional<Meeting> read;  // none: keep the current entry under this key
    std::string readId;
    std::shared_ptr<const LineTexts> transcript;  // the read meeting's lines
    std::optional<std::string> peopleJSON;        // and its people rows
  };
  // First what must be read, then the reads on several threads (meetings are independent),
  // then their outcomes in listing order, so that ids, errors and merges come out the same.
  struct Listed {
    const Refresh::Source* source;
    const Sources::ScannedFile* file;
    double mtime;
    const IndexEntry* current;
    bool keep;
  };
  std::vector<Listed> listed;
  std::vector<MeetingRead> reads;
  for (const Refresh::Source& k : refresh.sources) {
    for (const Sources::ScannedFile& f : k.files) {
      refresh.seen.insert(f.path);
      const double mtime = f.mtime;
      addSourceCount(k.label, 1, result.perSource);
      auto prev = refresh.previous.find(f.path);
      const IndexEntry* current = nullptr;
      if (prev != refresh.previous.end()) current = &entries_.at(prev->second.id);
      const bool keep = !refresh.full && current && std::fabs(prev->second.mtime - mtime) < 1e-6 &&
                        !mustReread.count(f.path);
      listed.push_back({&k, &f, mtime, current, keep});
      if (!keep) reads.push_back({k.source, &f.path, {}, nullptr, {}, {}});
    }
  }
  readMeetings(reads);

  // At their final size at once: a refresh that finds nothing changed spends most of its
  // time here, and regrowing costs fresh pages each time, as the trimmed heap has none.
  std::vector<Pending> pending;
  pending.reserve(listed.size());
  std::vector<Sources::IdClaim> claims;
  claims.reserve(listed.size());
  size_t nextRead = 0;
  for (const Listed& l : listed) {
    const Refresh::Source& k = *l.source;
    const Sources::ScannedFile& f = *l.file;
    const IndexEntry* current = l.current;
    if (l.keep) {
      pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr, {}});
      claims.push_back({current->readId, f.path});
      continue;
    }
    MeetingRead& read = reads[nextRead++];
    if (!read.meeting) {
      result.errors.push_back(f.path + ": " + read.error);
      if (current) {
        pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr, {}});
        claims.push_back({current->readId, f.path});
      }
      continue;
    }
    Meeting& meeting = *read.meeting;
    if (isLocalMeetingType(k.source->get("type"))) {
      if (const auto& id = f.uploaded) {
        if (auto row = cloudRows_.find(*id); row != cloudRows_.end()) {
          mergeWebNotes(meeting, row->second.meeting);
          row->second.applied =
              appliedMarker({AppliedAs::MergedIntoLocal, row->second.rev, f.path});
        }
      }
    }
    std::string readId = meeting.id;
    claims.push_back({readId, f.path});
    pending.push_back({&k, f.path, l.mtime, std::move(meeting), std::move(readId),
                       std::move(read.transcript), std::move(read.peopleJSON)});
  }
  // Claims seldom change between refreshes; their distinct ids then stay as they were.
  if (claims != lastClaims_) {
    lastIds_ = Sources::distinctMeetingIds(claims);
    lastClaims_ = claims;
  }
  const std::vector<std::string>& ids = lastIds_;
  // A kept entry whose distinct id moved is remade from its stored meeting; copies are
  // taken before any entry is made, since making one can displace another.
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (p.read) continue;
    const IndexEntry& current = entries_.at(refresh.previous.at(p.path).id);
    if (current.meeting.id != ids[i]) {
      p.read = current.meeting;
      p.peopleJSON = current.peopleJSON;
      p.transcript = current.transcript;
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (!p.read) continue;
    Meeting& meeting = *p.read;
    meeting.id = ids[i];
    std::string defaultVisibility = p.source->source->stringValue("visibility").value_or("private");
    auto [visibility, tags] = meetingVisibility(meeting, defaultVisibility,
                                                refresh.visibilityOverrides, refresh.tagOverrides);
    makeEntry(std::move(meeting), p.path, std::move(visibility), std::move(tags), p.mtime, p.readId,
              std::move(p.transcript), std::move(p.peopleJSON));
    ++result.changed;
  }
}

// Web meetings not uploaded from this computer get entries of their own while the sync
// succeeds; the status learns how many were indexed and merged.
void Index::refreshWebMeetings(Refresh& refresh, WebStatus& status, const JSONObject& config) {
  BuildResult& result = refresh.result;
  int64_t webCount = 0;
  if (status.ok || status.rowsUsable) {
    std::string webVisibility = "private";
    if (const JSONObject* cloud = config.objectValue("cloud")) {
      if (auto v = cloud->stringValue("visibility"); v && !v->empty()) webVisibility = *v;
    }
    refresh.webKeys.reserve(cloudRows_.size());  // no reallocation under the views in `seen`
    for (auto& [id, row] : cloudRows_) {
      if (refresh.uploaded.count(id)) continue;
      const std::string& key = refresh.webKeys.emplace_back("cloud:" + id);
      refresh.seen.insert(key);
      ++webCount;
      const std::string applied = appliedMarker({AppliedAs::WebMeeting, row.rev, {}});
      if (!refresh.full && refresh.previous.count(key) && row.applied == applied) continue;
      auto [visibility, tags] = meetingVisibility(
          row.meeting, webVisibility, refresh.visibilityOverrides, refresh.tagOverrides);
      makeEntry(row.meeting, key, std::move(visibility), std::move(tags), 0, row.meeting.id);
      row.applied = applied;
      ++result.changed;
    }
  } else {
    for (auto& [id, row] : cloudRows_) {
      if (!row.applied) continue;
      const std::optional<AppliedMark> mark = readAppliedMarker(*row.applied);
      if (mark && mark->as == AppliedAs::WebMeeting) row.applied.reset();
    }
  }

  int64_t merged = 0;
  for (const auto& [id, path] : refresh.uploaded) merged += cloudRows_.count(id) ? 1 : 0;
  if (status.connected) addSourceCount("web", webCount, result.perSource);
  status.indexed = webCount;
  status.mergedIntoLocal = merged;
}

// A meeting remade under a new key in this refresh (a renamed folder keeps its id) stays:
// only the entry that still stands under the vanished key goes.
void Index::removeVanished(Refresh& refresh) {
  for (const auto& [key, prev] : refresh.previous) {
    if (refresh.seen.count(key)) continue;
    ++refresh.result.removed;
    auto it = entries_.find(prev.id);
    if (it != entries_.end() && it->second.key == key) entries_.erase(it);
    auto k = byKey_.find(key);
    if (k != byKey_.end() && k->second == prev.id) byKey_.erase(k);
  }
}

// --- Freshness ---

namespace {

std::string wholeNumberText(double value) {
  if (value >= -9.2e18 && value <= 9.2e18) return std::to_string(static_cast<int64_t>(value));
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

}  // namespace

JSONObject Index::indexFreshness(const std::optional<JSONObject>& config,
                                 Clock::time_point now) const {
  JSONObject cfg = config ? *config : config_.loadConfig(false);
  const std::string configPath = config_.configFile().string();
  if (!indexedAt) {
    throw StoreError::index(
        "No index yet. Next step: the server reads the sources on start; call again, and if "
        "this repeats check mcp-config.json at " +
        configPath);
  }
  double age = std::chrono::duration<double>(now - *indexedAt).count() / 3600.0;
  JSONObject out;
  out.set("indexed_at", JSON(localStamp(*indexedAt)));
  out.set("age_hours", JSON(std::nearbyint(age * 10) / 10));
  if (entries_.empty() && cloudStatus && cloudStatus->get("syncing") != nullptr) {
    throw StoreError::index(
        "No meeting is indexed yet: no local meeting was found, and " +
        cloudStatus->stringValue("note").value_or("a sync with the web service is running") +
        ". Next step: call again in a moment");
  }
  if (entries_.empty()) {
    throw StoreError::index(
        "The index is empty. Most likely no source in mcp-config.json points at existing "
        "notes: a meeting folder is listed once the processing script has written its "
        "notes.json. Next step: process a recording, or add a source such as " +
        config_.recordingsSourceText() + " to the \"sources\" of " + configPath +
        ", then call again; the server re-reads the sources on every call");
  }
  double limit = cfg.numberValue("stale_after_hours").value_or(72);
  if (age > limit) {
    out.set("warning", JSON("The index is " + wholeNumberText(std::round(age)) +
                            " hours old (limit " + wholeNumberText(std::trunc(limit)) +
                            "). Newer meetings may be missing. Next step: call again; the "
                            "server re-reads the sources when a file changed, or restart the "
                            "MCP server"));
  }
  if (!cloudStatus) return out;
  // With "ok" false, "kind" tells the client why: a refused key, an unreachable service, or
  // a sync cut by its time limit that still shows what it got.
  JSONObject web;
  for (const char* key : {"connected", "ok", "syncing", "kind", "at", "indexed",
                          "merged_into_local", "unfinished", "note"}) {
    if (const JSON* v = cloudStatus->get(key)) web.set(key, *v);
  }
  out.set("web_meetings", JSON(std::move(web)));
  if (auto warning = cloudStatus->stringValue("warning")) {
    auto stale = out.stringValue("warning");
    out.set("warning", JSON(stale ? *stale + " Also: " + *warning : *warning));
  }
  return out;
}

}  // namespace velto
