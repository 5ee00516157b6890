#pragma once
// The listing of "recordings" and "imported" sources as a refresh needs it, asking the file
// system only what can have changed: one directory read of the source's folder, stats
// relative to it, and, for a meeting folder whose own modification time stayed, what it
// held the last time (which files exist, the web meeting its upload.json names).

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/Sources.h"

namespace velto::Sources {

// One listed meeting with what the index asks of it on every refresh.
struct ScannedFile {
  std::string path;  // the main file, as listSourceFiles gives it
  double mtime = 0;  // the latest modification time of the meeting's files, as modificationTime
  std::optional<std::string> uploaded;  // uploadedMeetingId of its folder
};

// Used from one thread at a time.
class FolderScan {
 public:
  // The meetings of a "<folder>/*/<file>" pattern (no other wildcard, "~" expanded), in
  // the order and with the files of listSourceFiles; none for another kind of pattern.
  std::optional<std::vector<ScannedFile>> scan(const std::string& pattern);

 private:
  struct Folder {
    timespec folderMtime{};
    bool hasMain = false;
    bool hasSession = false;
    bool hasUpload = false;
    bool uploadRead = false;
    timespec uploadMtime{};
    off_t uploadSize = -1;
    std::string key;          // the sort key of scanned.path, when it is not that path itself
    uint64_t generation = 0;  // the last scan that saw the folder
    ScannedFile scanned;      // what that scan found (its path from the first scan on)
  };
  struct Pattern {
    std::unordered_map<std::string, Folder> folders;  // by name
    // The folders with a main file in listing order, while none came, went or lost it.
    std::vector<const Folder*> order;
  };
  std::map<std::string, Pattern> known_;
  uint64_t generation_ = 0;
};

}  // namespace velto::Sources
