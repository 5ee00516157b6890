#include "index/Index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>
#include <unordered_set>

#include "index/Sources.h"
#include "services/StoreError.h"
#include "base/TextNorm.h"

namespace velto {

Meeting IndexEntry::fullMeeting() const {
  Meeting m = meeting;
  if (transcript) m.lines = transcript->lines();
  return m;
}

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

Index::Index(Config config, std::shared_ptr<Cloud> cloud)
    : config_(std::move(config)), cloud_(std::move(cloud)) {
  if (!cloud_) cloud_ = std::make_shared<Cloud>(config_);
  cloudRows = loadCloudCache(config_.home / std::string(kCloudCacheFileName));
}

std::vector<std::string> Index::peopleNames() const {
  std::vector<std::string> names;
  for (const auto& [id, entry] : entries) {
    for (const JSONObject& person : entry.meeting.people) {
      if (auto name = person.stringValue("name")) names.push_back(*name);
    }
  }
  return names;
}

void Index::makeEntry(Meeting meeting, const std::string& key, std::string visibility,
                      std::vector<std::string> tags, double mtime, std::string readId,
                      std::shared_ptr<const LineTexts> transcript) {
  if (auto it = entries.find(meeting.id); it != entries.end()) byKey.erase(it->second.key);
  if (auto it = byKey.find(key); it != byKey.end() && it->second != meeting.id) {
    entries.erase(it->second);
  }
  if (nextOrder == std::numeric_limits<int64_t>::max()) std::abort();
  IndexEntry entry;
  entry.order = ++nextOrder;
  entry.visibility = std::move(visibility);
  entry.tags = std::move(tags);
  entry.key = key;
  entry.mtime = mtime;
  entry.readId = std::move(readId);
  entry.bodyLower = asciiLowercased(bodyText(meeting));
  entry.transcript =
      transcript ? std::move(transcript) : std::make_shared<const LineTexts>(meeting.lines);
  std::vector<Meeting::Line>().swap(meeting.lines);  // the capacity too
  for (const Meeting::Digest& d : meeting.digest)
    entry.digestLower.push_back(asciiLowercased(d.text));
  entry.meeting = std::move(meeting);
  std::string id = entry.meeting.id;
  byKey[key] = id;
  entries.insert_or_assign(id, std::move(entry));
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
  std::string error;
};

void readOne(MeetingRead& read) {
  try {
    // Packed as read, so that a full rebuild never holds every meeting's lines unpacked.
    Sources::PackedMeeting packed = Sources::readMeetingPacked(*read.source, *read.path);
    read.transcript = std::make_shared<const LineTexts>(std::move(packed.transcript));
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

BuildResult Index::refreshIndex(bool force, const JSONObject& config, Clock::time_point now) {
  // 1. Fingerprint.
  std::string fp = configFingerprint(config);
  const bool full = force || !configHash || *configHash != fp;
  configHash = fp;

  // 2. Previous keys.
  struct Previous {
    std::string id;
    double mtime;
  };
  std::unordered_map<std::string, Previous> previous;
  for (const auto& [id, entry] : entries) previous[entry.key] = {id, entry.mtime};

  // 3. Settings.
  const JSONObject* vo = config.objectValue("visibility_overrides");
  const JSONObject* to = config.objectValue("tag_overrides");
  const JSONObject visibilityOverrides = vo ? *vo : JSONObject();
  const JSONObject tagOverrides = to ? *to : JSONObject();
  std::vector<const JSONObject*> sources;
  if (const JSONArray* list = config.arrayValue("sources")) {
    for (const JSON& s : *list) {
      if (const JSONObject* o = s.asObject()) sources.push_back(o);
    }
  }
  BuildResult result;
  // Keys seen in this refresh; they point into `kept` and `webKeys`, which outlive it.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> webKeys;

  // 4. Listing.
  struct Kept {
    const JSONObject* source;
    std::string label;
    std::vector<Sources::ScannedFile> files;
  };
  std::vector<Kept> kept;
  for (const JSONObject* source : sources) {
    std::string label;
    if (auto name = source->stringValue("name"); name && !name->empty()) {
      label = *name;
    } else if (auto type = source->stringValue("type")) {
      label = *type;
    } else {
      label = "?";
    }
    addSourceCount(label, 0, result.perSource);
    try {
      kept.push_back({source, label, listSource(*source)});
    } catch (const std::exception& e) {
      result.errors.push_back(label + ": " + e.what());
    }
  }

  // 5. Uploaded map.
  std::map<std::string, std::string> uploaded;
  for (const Kept& k : kept) {
    if (!isLocalMeetingType(k.source->get("type"))) continue;
    for (const Sources::ScannedFile& f : k.files) {
      if (f.uploaded) uploaded[*f.uploaded] = f.path;
    }
  }

  // 6. Applied paths before the sync.
  std::set<std::string> appliedPaths;
  for (const auto& [id, row] : cloudRows) {
    if (!row.applied) continue;
    size_t at = row.applied->find("|local:");
    if (at != std::string::npos) appliedPaths.insert(row.applied->substr(at + 7));
  }

  // 7. Web sync.
  JSONObject status = cloud_->syncWebMeetings(cloudRows, config, now);

  // 8. Must-reread set.
  std::set<std::string> linked;
  for (const auto& [id, path] : uploaded) {
    if (cloudRows.count(id)) linked.insert(path);
  }
  std::set<std::string> mustReread;
  for (const std::string& p : appliedPaths) {
    if (!linked.count(p)) mustReread.insert(p);
  }
  for (const auto& [id, path] : uploaded) {
    auto row = cloudRows.find(id);
    if (row == cloudRows.end()) continue;
    if (row->second.applied != row->second.rev + "|local:" + path) mustReread.insert(path);
  }

  // 9. Local files. Every listed meeting first claims the id its reader gave; ids that
  // collide are then made distinct over all claims at once, so they stay the same from one
  // refresh to the next whichever files changed.
  struct Pending {
    const Kept* source;
    std::string path;
    double mtime;
    std::optional<Meeting> read;  // none: keep the current entry under this key
    std::string readId;
    std::shared_ptr<const LineTexts> transcript;  // the read meeting's lines
  };
  // First what must be read, then the reads on several threads (meetings are independent),
  // then their outcomes in listing order, so that ids, errors and merges come out the same.
  struct Listed {
    const Kept* source;
    const Sources::ScannedFile* file;
    double mtime;
    const IndexEntry* current;
    bool keep;
  };
  std::vector<Listed> listed;
  std::vector<MeetingRead> reads;
  for (const Kept& k : kept) {
    for (const Sources::ScannedFile& f : k.files) {
      seen.insert(f.path);
      const double mtime = f.mtime;
      addSourceCount(k.label, 1, result.perSource);
      auto prev = previous.find(f.path);
      const IndexEntry* current = nullptr;
      if (prev != previous.end()) current = &entries.at(prev->second.id);
      const bool keep = !full && current && std::fabs(prev->second.mtime - mtime) < 1e-6 &&
                        !mustReread.count(f.path);
      listed.push_back({&k, &f, mtime, current, keep});
      if (!keep) reads.push_back({k.source, &f.path, {}, nullptr, {}});
    }
  }
  readMeetings(reads);

  std::vector<Pending> pending;
  std::vector<Sources::IdClaim> claims;
  size_t nextRead = 0;
  for (const Listed& l : listed) {
    const Kept& k = *l.source;
    const Sources::ScannedFile& f = *l.file;
    const IndexEntry* current = l.current;
    if (l.keep) {
      pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr});
      claims.push_back({current->readId, f.path});
      continue;
    }
    MeetingRead& read = reads[nextRead++];
    if (!read.meeting) {
      result.errors.push_back(f.path + ": " + read.error);
      if (current) {
        pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr});
        claims.push_back({current->readId, f.path});
      }
      continue;
    }
    Meeting& meeting = *read.meeting;
    if (isLocalMeetingType(k.source->get("type"))) {
      if (const auto& id = f.uploaded) {
        if (auto row = cloudRows.find(*id); row != cloudRows.end()) {
          mergeWebNotes(meeting, row->second.meeting);
          row->second.applied = row->second.rev + "|local:" + f.path;
        }
      }
    }
    std::string readId = meeting.id;
    claims.push_back({readId, f.path});
    pending.push_back(
        {&k, f.path, l.mtime, std::move(meeting), std::move(readId), std::move(read.transcript)});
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
    const IndexEntry& current = entries.at(previous.at(p.path).id);
    if (current.meeting.id != ids[i]) {
      p.read = current.meeting;
      p.transcript = current.transcript;
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (!p.read) continue;
    Meeting& meeting = *p.read;
    meeting.id = ids[i];
    std::string defaultVisibility = p.source->source->stringValue("visibility").value_or("private");
    auto [visibility, tags] =
        meetingVisibility(meeting, defaultVisibility, visibilityOverrides, tagOverrides);
    makeEntry(std::move(meeting), p.path, std::move(visibility), std::move(tags), p.mtime, p.readId,
              std::move(p.transcript));
    ++result.changed;
  }

  // 10. Web meetings.
  int64_t webCount = 0;
  const JSON* ok = status.get("ok");
  if (!status.empty() && ok && ok->isBool() && *ok->asBool()) {
    std::string webVisibility = "private";
    if (const JSONObject* cloud = config.objectValue("cloud")) {
      if (auto v = cloud->stringValue("visibility"); v && !v->empty()) webVisibility = *v;
    }
    webKeys.reserve(cloudRows.size());  // no reallocation under the views in `seen`
    for (auto& [id, row] : cloudRows) {
      if (uploaded.count(id)) continue;
      const std::string& key = webKeys.emplace_back("cloud:" + id);
      seen.insert(key);
      ++webCount;
      if (!full && previous.count(key) && row.applied == row.rev + "|cloud") continue;
      auto [visibility, tags] =
          meetingVisibility(row.meeting, webVisibility, visibilityOverrides, tagOverrides);
      makeEntry(row.meeting, key, std::move(visibility), std::move(tags), 0, row.meeting.id);
      row.applied = row.rev + "|cloud";
      ++result.changed;
    }
  } else {
    for (auto& [id, row] : cloudRows) {
      if (row.applied && row.applied->ends_with("|cloud")) row.applied.reset();
    }
  }

  // 11. Web counts.
  int64_t merged = 0;
  for (const auto& [id, path] : uploaded) merged += cloudRows.count(id) ? 1 : 0;
  const JSON* connected = status.get("connected");
  if (!status.empty() && connected && connected->isBool() && *connected->asBool()) {
    addSourceCount("web", webCount, result.perSource);
  }
  status.set("indexed", JSON(webCount));
  status.set("merged_into_local", JSON(merged));

  // 12. Removal. A meeting remade under a new key in this refresh (a renamed folder keeps
  // its id) stays: only the entry that still stands under the vanished key goes.
  for (const auto& [key, prev] : previous) {
    if (seen.count(key)) continue;
    ++result.removed;
    auto it = entries.find(prev.id);
    if (it != entries.end() && it->second.key == key) entries.erase(it);
    auto k = byKey.find(key);
    if (k != byKey.end() && k->second == prev.id) byKey.erase(k);
  }

  // 13, 14. Status, time and cache.
  status.remove("forget");
  cloudStatus = status;
  indexedAt = now;
  saveCloudCache(cloudRows, config_.home / std::string(kCloudCacheFileName));

  result.meetings = static_cast<int64_t>(entries.size());
  for (const auto& [id, entry] : entries) {
    result.lines += static_cast<int64_t>(entry.lineCount() + entry.meeting.digest.size());
  }
  result.cloud = status;
  return result;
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
  if (entries.empty()) {
    throw StoreError::index(
        "The index is empty. Most likely no source in mcp-config.json points at existing "
        "notes. Next step: add a source (see mcp/config.example.json) to " +
        configPath + ", then call again; the server re-reads the sources on every call");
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
  JSONObject web;
  for (const char* key :
       {"connected", "ok", "at", "indexed", "merged_into_local", "unfinished", "note"}) {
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
