#pragma once
// The meeting sources of the notes server: what one entry of "sources" in mcp-config.json
// means, the listing of a source's meeting files, and the readers that turn one listed
// file into a Meeting. Free functions without state; called from the server's one thread.
//
// The index drives them in this order on each refresh:
//   listSourceFiles(entry)             -> ListedFile{path, files} per meeting
//   modificationTime(file) per files   -> what changed since the last refresh
//   readMeeting(entry, path)           -> Meeting (throws ReadError for a broken main file)
//   uploadedMeetingId(folder of path)  -> the web meeting uploaded from a recording
//   distinctMeetingIds(claims)         -> ids made distinct where two meetings collide

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Slug.h"
#include "index/LineTexts.h"
#include "json/Json.h"
#include "json/Meeting.h"

namespace velto::Sources {

// The error of the listing and the readers; its text is the message alone.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

struct ListedFile {
  std::string path;                          // the main file as the pattern gave it
  std::vector<std::filesystem::path> files;  // whose modification times stand for the meeting
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// --- Listing and dispatch ---

// Sorted matches of a C-library glob pattern (no flags) after a leading "~" is expanded;
// empty on any failure.
std::vector<std::string> globPaths(const std::string& pattern);

// The meeting files of one source entry in path order. Throws ReadError for an entry that
// names no known type, a recordings or imported entry without "glob", a legacy one without
// "path".
std::vector<ListedFile> listSourceFiles(const JSONObject& source);

// Reads one listed main file by its source's type. Throws what the reader throws.
Meeting readMeeting(const JSONObject& source, const std::string& path);

// A meeting whose lines are packed; `meeting.lines` is empty.
struct PackedMeeting {
  Meeting meeting;
  LineTexts transcript;
};
// readMeeting with the lines packed; a recording's lines are packed as they are parsed.
PackedMeeting readMeetingPacked(const JSONObject& source, const std::string& path);

// The web meeting (a lower-case UUID) that the folder's upload.json names, or none.
std::optional<std::string> uploadedMeetingId(const std::filesystem::path& folder);

// Content modification time in seconds since 1970 (fractions kept); 0 when unreadable.
double modificationTime(const std::filesystem::path& file);

// Two meetings that read to the same id (folder names that slug alike, legacy records
// with one "id") get distinct ids that do not change from one refresh to the next: the
// meeting whose folder name is spelled exactly as its id keeps the id (else the one whose
// main file path sorts first), each other one gets "-" and eight hex digits of a hash of
// its folder and file name appended. Returns one id per claim, in the claims' order.
struct IdClaim {
  std::string id;    // what the reader gave
  std::string path;  // the listed main file
  friend bool operator==(const IdClaim&, const IdClaim&) = default;
};
std::vector<std::string> distinctMeetingIds(const std::vector<IdClaim>& claims);

// --- Recording and imported reader ---

// Reads a "recordings" or "imported" meeting from its main JSON file and the session.json
// beside it. Throws ReadError "<path> is not a JSON object" for a broken main file.
Meeting readRecordingFolder(const std::filesystem::path& mainFile, const std::string& type);
PackedMeeting readRecordingFolderPacked(const std::filesystem::path& mainFile,
                                        const std::string& type);

// --- Legacy reader ---

// Reads a legacy record folder (meeting.json, transcript.md, the digest). Throws ReadError
// "<path> is not a JSON object" for a broken meeting.json, and std::runtime_error when the
// transcript or digest cannot be read as UTF-8 text.
Meeting readLegacyMeeting(const std::filesystem::path& folder, const std::filesystem::path& root);

// The listed meeting.json with the meeting's files that exist: meeting.json, transcript.md,
// the digest file.
ListedFile legacyMeetingFiles(const std::string& meetingJsonPath);

// Speaker label -> person name, from the record's "people" labels.
using LabelMap = std::map<std::string, std::string>;

std::vector<Meeting::Line> parseTranscriptMarkdown(std::string_view text, const LabelMap& labels,
                                                   std::optional<double> durationSec);
std::vector<Meeting::Digest> parseDigestMarkdown(std::string_view text);

// The id of the last line starting at or before the time (the first line when all start
// later), or null for no time or no lines.
JSON lineAtTime(const JSON* seconds, const std::vector<Meeting::Line>& lines);

// The name a legacy record may give its digest file: a plain name inside the record
// folder, nothing that climbs out of it.
bool isPlainFileName(std::string_view name);

// --- Meeting helpers ---

// A meeting's local day "YYYY-MM-DD": the first year-month-day in the texts, else the
// first month-day prefix placed in the year before or of the reference date.
std::optional<std::string> meetingDate(const std::vector<std::string>& texts,
                                       std::chrono::system_clock::time_point reference);

// Trimmed, lower-cased, de-duplicated texts of every "tags" array, first occurrence first.
std::vector<std::string> collectTags(const std::vector<const JSONObject*>& objects);

struct Person {
  std::string name;
  std::optional<std::string> role;
};

// One row per speaker and per listed person: name, role, talk_sec, talk_share; most talk
// first, ties in order of first appearance.
std::vector<JSONObject> peopleStats(const std::vector<Meeting::Line>& lines,
                                    const std::vector<Person>& persons);
std::vector<JSONObject> peopleStats(const LineTexts& lines, const std::vector<Person>& persons);

}  // namespace velto::Sources
