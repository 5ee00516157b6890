#include "index/Index.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <unordered_set>

#include "index/Sources.h"
#include "index/text/TextNorm.h"
#include "protocol/StoreError.h"

namespace velto {

namespace {

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// --- LineTexts ---

namespace {

bool sameDouble(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// `t` as whole milliseconds below `limit` when they give back exactly `t`.
std::optional<uint64_t> wholeMilliseconds(double t, uint64_t limit) {
  if (!(t >= 0) || t * 1000 >= static_cast<double>(limit)) return std::nullopt;
  const auto ms = static_cast<uint64_t>(std::nearbyint(t * 1000));
  if (ms >= limit || !sameDouble(static_cast<double>(ms) / 1000, t)) return std::nullopt;
  return ms;
}

template <class T>
const T& exceptionOf(const std::vector<std::pair<uint32_t, T>>& list, size_t row) {
  auto it = std::lower_bound(list.begin(), list.end(), row,
                             [](const auto& entry, size_t r) { return entry.first < r; });
  return it->second;
}

// "L" and the decimal number n, the id a line has when ids follow the sequence.
std::string sequenceId(size_t n) { return "L" + std::to_string(n); }

}  // namespace

LineTexts::LineTexts(const std::vector<Meeting::Line>& lines) {
  size_t bytes = 0;
  for (const Meeting::Line& l : lines) bytes += l.text.size() + 1;
  lower_.reserve(bytes);
  textStarts_.reserve(lines.size());
  startMs_.reserve(lines.size());
  lengthMs_.reserve(lines.size());
  speakerOf_.reserve(lines.size());
  std::unordered_map<std::string, uint32_t> speakerSlots;
  for (size_t row = 0; row < lines.size(); ++row) {
    const Meeting::Line& l = lines[row];
    textStarts_.push_back(static_cast<uint32_t>(lower_.size()));
    const bool firstCapital = !l.text.empty() && isUpperAscii(l.text[0]);
    for (char c : l.text) {
      if (isUpperAscii(c)) {
        if (!firstCapital || lower_.size() != textStarts_.back())
          capitals_.push_back(static_cast<uint32_t>(lower_.size()));
        c = static_cast<char>(c - 'A' + 'a');
      }
      lower_.push_back(c);
    }
    // The separator keeps a search hit from running on into the next line's text.
    lower_.push_back('\n');
    addId(row, l.id);
    addTimes(row, l.tStart, l.tEnd);
    auto [slot, added] = speakerSlots.try_emplace(l.speaker, static_cast<uint32_t>(speakers_.size()));
    if (added) {
      speakers_.push_back(l.speaker);
      speakersLower_.push_back(asciiLowercased(l.speaker));
    }
    const uint16_t capital = firstCapital ? kFirstCapital : 0;
    if (slot->second < kSpeakerElsewhere) {
      speakerOf_.push_back(static_cast<uint16_t>(slot->second | capital));
    } else {
      speakerOf_.push_back(kSpeakerElsewhere | capital);
      speakerExceptions_.emplace_back(static_cast<uint32_t>(row), slot->second);
    }
  }
  capitals_.shrink_to_fit();
  ids_.shrink_to_fit();
  idExceptions_.shrink_to_fit();
  startExceptions_.shrink_to_fit();
  endExceptions_.shrink_to_fit();
  speakerExceptions_.shrink_to_fit();
}

void LineTexts::addId(size_t row, const std::string& id) {
  // Compared without building the text: "L", then row + 1 in decimal without zeros in front.
  size_t n = row + 1;
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  bool inSequence = id.size() == count + 1 && id[0] == 'L';
  for (size_t k = 0; inSequence && k < count; ++k) inSequence = id[1 + k] == digits[count - 1 - k];
  if (inSequence) return;
  idExceptions_.emplace_back(static_cast<uint32_t>(row), static_cast<uint32_t>(ids_.size()));
  ids_ += id;
}

void LineTexts::addTimes(size_t row, double tStart, std::optional<double> tEnd) {
  const auto start = wholeMilliseconds(tStart, kStartElsewhere);
  if (start) {
    startMs_.push_back(static_cast<uint32_t>(*start));
  } else {
    startMs_.push_back(kStartElsewhere);
    startExceptions_.emplace_back(static_cast<uint32_t>(row), tStart);
  }
  if (!tEnd) {
    lengthMs_.push_back(kNoEnd);
    return;
  }
  const auto end = start ? wholeMilliseconds(*tEnd, UINT64_MAX / 2) : std::nullopt;
  if (end && *end >= *start && *end - *start < kNoEnd) {
    lengthMs_.push_back(static_cast<uint16_t>(*end - *start));
  } else {
    lengthMs_.push_back(kEndElsewhere);
    endExceptions_.emplace_back(static_cast<uint32_t>(row), *tEnd);
  }
}

size_t LineTexts::textEnd(size_t i) const {
  return (i + 1 < textStarts_.size() ? textStarts_[i + 1] : lower_.size()) - 1;
}

std::string_view LineTexts::lower(size_t i) const {
  return std::string_view(lower_).substr(textStarts_[i], textEnd(i) - textStarts_[i]);
}

std::string LineTexts::text(size_t i) const {
  size_t start = textStarts_[i];
  size_t end = textEnd(i);
  std::string out(lower_, start, end - start);
  if (speakerOf_[i] & kFirstCapital) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  auto it = std::lower_bound(capitals_.begin(), capitals_.end(), start);
  for (; it != capitals_.end() && *it < end; ++it) {
    char& c = out[*it - start];
    c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LineTexts::id(size_t i) const {
  auto it = std::lower_bound(idExceptions_.begin(), idExceptions_.end(), i,
                             [](const auto& entry, size_t row) { return entry.first < row; });
  if (it == idExceptions_.end() || it->first != i) return sequenceId(i + 1);
  const size_t end = it + 1 != idExceptions_.end() ? (it + 1)->second : ids_.size();
  return ids_.substr(it->second, end - it->second);
}

double LineTexts::tStart(size_t i) const {
  if (startMs_[i] == kStartElsewhere) return exceptionOf(startExceptions_, i);
  return static_cast<double>(startMs_[i]) / 1000;
}

std::optional<double> LineTexts::tEnd(size_t i) const {
  if (lengthMs_[i] == kNoEnd) return std::nullopt;
  if (lengthMs_[i] == kEndElsewhere) return exceptionOf(endExceptions_, i);
  return static_cast<double>(static_cast<uint64_t>(startMs_[i]) + lengthMs_[i]) / 1000;
}

uint32_t LineTexts::speakerIndex(size_t i) const {
  const uint16_t slot = speakerOf_[i] & kSpeakerElsewhere;
  if (slot == kSpeakerElsewhere) return exceptionOf(speakerExceptions_, i);
  return slot;
}

Meeting::Line LineTexts::line(size_t i) const {
  return Meeting::Line{id(i), tStart(i), tEnd(i), speaker(i), text(i)};
}

std::vector<Meeting::Line> LineTexts::lines() const {
  std::vector<Meeting::Line> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(line(i));
  return out;
}

void LineTexts::linesContaining(std::string_view needle, std::vector<uint32_t>& out) const {
  out.clear();
  if (needle.empty()) {
    for (size_t i = 0; i < size(); ++i) out.push_back(static_cast<uint32_t>(i));
    return;
  }
  size_t pos = 0;
  const size_t n = lower_.size();
  while (pos < n) {
    const void* hit = ::memmem(lower_.data() + pos, n - pos, needle.data(), needle.size());
    if (!hit) break;
    size_t at = static_cast<const char*>(hit) - lower_.data();
    auto row = std::upper_bound(textStarts_.begin(), textStarts_.end(), at);
    size_t i = static_cast<size_t>(row - textStarts_.begin()) - 1;
    if (at + needle.size() <= textEnd(i)) {
      out.push_back(static_cast<uint32_t>(i));
      pos = textEnd(i) + 1;
    } else {
      pos = at + 1;
    }
  }
}

size_t LineTexts::memoryBytes() const {
  auto bytesOf = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t total = sizeof(*this) + lower_.capacity() + ids_.capacity() + bytesOf(capitals_) +
                 bytesOf(textStarts_) + bytesOf(startMs_) + bytesOf(lengthMs_) +
                 bytesOf(speakerOf_) + bytesOf(startExceptions_) + bytesOf(endExceptions_) +
                 bytesOf(speakerExceptions_) + bytesOf(idExceptions_);
  for (const std::string& s : speakers_) total += sizeof(std::string) + s.capacity();
  for (const std::string& s : speakersLower_) total += sizeof(std::string) + s.capacity();
  return total;
}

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
    bool visibilityCounts =
        visibility && !visibility->isNull() &&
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
  for (const Meeting::Digest& d : meeting.digest) entry.digestLower.push_back(asciiLowercased(d.text));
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

bool isLocalMeetingType(const JSON* type) {
  return type && type->isString() &&
         (*type->asString() == "recordings" || *type->asString() == "imported");
}

}  // namespace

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
  std::unordered_set<std::string> seen;

  // 4. Listing.
  struct Kept {
    const JSONObject* source;
    std::string label;
    std::vector<Sources::ListedFile> files;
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
      kept.push_back({source, label, Sources::listSourceFiles(*source)});
    } catch (const std::exception& e) {
      result.errors.push_back(label + ": " + e.what());
    }
  }

  // 5. Uploaded map.
  std::map<std::string, std::string> uploaded;
  for (const Kept& k : kept) {
    if (!isLocalMeetingType(k.source->get("type"))) continue;
    for (const Sources::ListedFile& f : k.files) {
      auto id = Sources::uploadedMeetingId(std::filesystem::path(f.path).parent_path());
      if (id) uploaded[*id] = f.path;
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
    // The read meeting's lines, packed at once so that a full rebuild never holds every
    // meeting's lines unpacked.
    std::shared_ptr<const LineTexts> transcript;
  };
  std::vector<Pending> pending;
  std::vector<Sources::IdClaim> claims;
  for (const Kept& k : kept) {
    const bool local = isLocalMeetingType(k.source->get("type"));
    for (const Sources::ListedFile& f : k.files) {
      seen.insert(f.path);
      double mtime = 0;
      for (const auto& location : f.files) mtime = std::max(mtime, Sources::modificationTime(location));
      addSourceCount(k.label, 1, result.perSource);
      auto prev = previous.find(f.path);
      const IndexEntry* current = nullptr;
      if (prev != previous.end()) current = &entries.at(prev->second.id);
      if (!full && current && std::fabs(prev->second.mtime - mtime) < 1e-6 &&
          !mustReread.count(f.path)) {
        pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr});
        claims.push_back({current->readId, f.path});
        continue;
      }
      Meeting meeting;
      try {
        meeting = Sources::readMeeting(*k.source, f.path);
      } catch (const std::exception& e) {
        result.errors.push_back(f.path + ": " + e.what());
        if (current) {
          pending.push_back({&k, f.path, current->mtime, std::nullopt, current->readId, nullptr});
          claims.push_back({current->readId, f.path});
        }
        continue;
      }
      if (local) {
        auto id = Sources::uploadedMeetingId(std::filesystem::path(f.path).parent_path());
        if (id) {
          if (auto row = cloudRows.find(*id); row != cloudRows.end()) {
            mergeWebNotes(meeting, row->second.meeting);
            row->second.applied = row->second.rev + "|local:" + f.path;
          }
        }
      }
      std::string readId = meeting.id;
      claims.push_back({readId, f.path});
      auto transcript = std::make_shared<const LineTexts>(meeting.lines);
      std::vector<Meeting::Line>().swap(meeting.lines);  // the capacity too
      pending.push_back({&k, f.path, mtime, std::move(meeting), std::move(readId), std::move(transcript)});
    }
  }
  std::vector<std::string> ids = Sources::distinctMeetingIds(claims);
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
    makeEntry(std::move(meeting), p.path, std::move(visibility), std::move(tags), p.mtime,
              p.readId, std::move(p.transcript));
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
    for (auto& [id, row] : cloudRows) {
      if (uploaded.count(id)) continue;
      std::string key = "cloud:" + id;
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
