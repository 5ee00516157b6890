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

// Used from one thread at a time. The folders are watched (inotify) while they are scanned;
// a scan that finds no change reported since the last one answers from what that one found,
// without reading a folder. Where watches run out or cannot see a change (a main file that
// is a symbolic link), every scan walks the folders.
class FolderScan {
 public:
  FolderScan();
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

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
    int watch = -1;           // its inotify watch
    bool linked = false;      // its main or session file is a symbolic link
    uint64_t generation = 0;  // the last scan that saw the folder
    ScannedFile scanned;      // what that scan found (its path from the first scan on)
  };
  struct Pattern {
    std::unordered_map<std::string, Folder> folders;  // by name
    // The folders with a main file in listing order, while none came, went or lost it.
    std::vector<const Folder*> order;
    int rootWatch = -1;
    // Every folder is watched and no change was reported since the last scan.
    bool quiet = false;
  };
  // Reads what the watches reported; any change makes every pattern walk again.
  void takeChanges();

  std::map<std::string, Pattern> known_;
  int notify_ = -1;
  uint64_t generation_ = 0;
};

}  // namespace velto::Sources
