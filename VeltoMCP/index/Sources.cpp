// Meeting sources: what a source entry means, its listing, the dispatch to the readers,
// the uploaded web meeting of a recording and file modification times.
#include "index/Sources.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/HomeFolder.h"
#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "index/ReadFiles.h"
#include "json/DataObject.h"

namespace velto::Sources {

namespace fs = std::filesystem;

namespace {

std::string typeOf(const JSONObject& source) { return source.stringValue("type").value_or(""); }

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::vector<std::string> globPaths(const std::string& pattern) {
  const std::string expanded = expandTildeOfAnyUser(pattern);
  glob_t result{};
  if (glob(expanded.c_str(), 0, nullptr, &result) != 0) {
    globfree(&result);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> keyed;  // (sort key, path)
  for (size_t i = 0; i < result.gl_pathc; ++i) {
    const char* match = result.gl_pathv[i];
    if (!match || !*match) continue;
    std::string text = validUtf8(match);
    keyed.emplace_back(canonicalComposed(text), std::move(text));
  }
  globfree(&result);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  paths.reserve(keyed.size());
  for (auto& [key, path] : keyed) paths.push_back(std::move(path));
  return paths;
}

std::vector<ListedFile> listSourceFiles(const JSONObject& source) {
  const std::string type = typeOf(source);
  if (type == "recordings" || type == "imported") {
    const auto pattern = source.stringValue("glob");
    if (!pattern) throw ReadError("source " + type + " has no glob");
    std::vector<ListedFile> listed;
    for (const std::string& path : globPaths(*pattern)) {
      const fs::path main(path);
      const fs::path session = main.parent_path() / "session.json";
      std::error_code ec;
      ListedFile file{path, {main}};
      if (fs::exists(session, ec)) file.files.push_back(session);
      listed.push_back(std::move(file));
    }
    return listed;
  }
  if (type == "legacy") {
    const auto root = source.stringValue("path");
    if (!root) throw ReadError("source legacy has no path");
    const fs::path records = fs::path(expandTildeOfAnyUser(*root)) / "records";
    std::vector<ListedFile> listed;
    for (const std::string& path : globPaths(records.string() + "/*/meeting.json")) {
      listed.push_back(legacyMeetingFiles(path));
    }
    return listed;
  }
  throw ReadError("unknown source type '" + type + "'; use recordings, imported or legacy");
}

PackedMeeting readMeetingPacked(const JSONObject& source, const std::string& path) {
  const std::string type = typeOf(source);
  if (type == "recordings" || type == "imported") return readRecordingFolderPacked(path, type);
  Meeting meeting = readMeeting(source, path);
  LineTexts transcript(meeting.lines);
  std::vector<Meeting::Line>().swap(meeting.lines);  // the capacity too
  return {std::move(meeting), std::move(transcript)};
}

Meeting readMeeting(const JSONObject& source, const std::string& path) {
  const std::string type = typeOf(source);
  if (type == "recordings" || type == "imported") return readRecordingFolder(path, type);
  const fs::path root(expandTildeOfAnyUser(source.stringValue("path").value_or("")));
  return readLegacyMeeting(fs::path(path).parent_path(), root);
}

namespace {

// The whole text is a UUID. ICU's "$" also matches before a final line break, which would
// let "<uuid>\n" through as an id with a line break in it.
bool isWholeUuid(const std::string& text) {
  const auto groups = firstMatchGroups(text, anyCaseUuidPattern());
  return groups && (*groups)[0].size() == text.size();
}

}  // namespace

std::optional<std::string> uploadedMeetingId(const fs::path& folder) {
  const auto record = dataObject(folder / "upload.json");
  if (!record) return std::nullopt;
  if (const auto id = record->stringValue("meeting_id"); id && isWholeUuid(*id)) {
    return asciiLowercased(*id);
  }
  const auto state = record->stringValue("state");
  const auto how = record->stringValue("how");
  constexpr std::string_view prefix = "meeting ";
  if (state == "done" && how && how->starts_with(prefix)) {
    const std::string rest = trimWhitespace(std::string_view(*how).substr(prefix.size()));
    if (isWholeUuid(rest)) return asciiLowercased(rest);
  }
  return std::nullopt;
}

double modificationTime(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

namespace {

// The folder a listed main file names its meeting by: the parent of an "app-notes" folder,
// else the file's own folder.
std::string meetingFolderNameOf(const std::string& mainPath) {
  const fs::path folder = fs::path(mainPath).parent_path();
  if (folder.filename() == "app-notes") return folder.parent_path().filename().string();
  return folder.filename().string();
}

// Whether the id ends in the folder name unchanged: the one a processing job or a person
// predicts from the folder.
bool idSpellsFolder(const IdClaim& claim) {
  const std::string name = meetingFolderNameOf(claim.path);
  return claim.id.size() > name.size() && claim.id.ends_with(name) &&
         claim.id[claim.id.size() - name.size() - 1] == '-';
}

}  // namespace

std::vector<std::string> distinctMeetingIds(const std::vector<IdClaim>& claims) {
  std::vector<std::string> ids(claims.size());
  std::map<std::string, std::vector<size_t>> byId;
  for (size_t i = 0; i < claims.size(); ++i) byId[claims[i].id].push_back(i);
  std::set<std::string> taken;
  for (const auto& [id, members] : byId) taken.insert(id);
  for (auto& [id, members] : byId) {
    // Each id depends only on the set of colliding files, never on the order a refresh
    // meets them in: a folder spelled like its id keeps it, then the first path does.
    std::sort(members.begin(), members.end(), [&](size_t a, size_t b) {
      const bool aExact = idSpellsFolder(claims[a]);
      const bool bExact = idSpellsFolder(claims[b]);
      if (aExact != bExact) return aExact;
      return claims[a].path < claims[b].path;
    });
    ids[members[0]] = id;
    for (size_t k = 1; k < members.size(); ++k) {
      // Hashing the folder and file names, not the whole path, keeps the id when the data
      // home moves.
      const std::string& path = claims[members[k]].path;
      const std::string key = meetingFolderNameOf(path) + "/" + fs::path(path).filename().string();
      std::string candidate;
      for (unsigned salt = 0;; ++salt) {
        char suffix[16];
        const uint64_t hash = fnv1a(salt == 0 ? key : key + "#" + std::to_string(salt));
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(hash & 0xffffffffu));
        candidate = id + suffix;
        if (taken.insert(candidate).second) break;
      }
      ids[members[k]] = candidate;
    }
  }
  return ids;
}

}  // namespace velto::Sources
