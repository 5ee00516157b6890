#include "index/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/HomeFolder.h"
#include "base/TextNorm.h"

namespace velto::Sources {

namespace {

bool hasWildcard(std::string_view text) { return text.find_first_of("*?[\\") != std::string::npos; }

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

// Every change to what a scan reads: folders and files coming, going, renamed, written or
// touched, and the watched folder itself going.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderScan::FolderScan() : notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderScan::~FolderScan() {
  if (notify_ >= 0) ::close(notify_);
}

void FolderScan::takeChanges() {
  if (notify_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(notify_, buffer, sizeof buffer);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more
  }
  if (!changed) return;
  for (auto& [pattern, known] : known_) known.quiet = false;
}

std::optional<std::vector<ScannedFile>> FolderScan::scan(const std::string& pattern) {
  const std::string expanded = expandTildeOfAnyUser(pattern);
  const size_t star = expanded.find("/*/");
  if (star == std::string::npos || star == 0) return std::nullopt;
  const std::string root = expanded.substr(0, star);
  const std::string mainName = expanded.substr(star + 3);
  if (hasWildcard(root) || hasWildcard(mainName) || mainName.empty() ||
      mainName.find('/') != std::string::npos) {
    return std::nullopt;
  }

  takeChanges();
  Pattern& known = known_[expanded];
  auto listing = [&known] {
    std::vector<ScannedFile> out;
    out.reserve(known.order.size());
    for (const Folder* folder : known.order) out.push_back(folder->scanned);
    return out;
  };
  if (known.quiet) return listing();
  // Watched before it is read: a change made while it is read is reported to the next scan.
  bool watched = notify_ >= 0;
  if (watched) {
    known.rootWatch = ::inotify_add_watch(notify_, root.c_str(), kWatchMask);
    watched = known.rootWatch >= 0;
  }
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) {
    known = Pattern();
    return std::vector<ScannedFile>();
  }
  DirCloser closer{dir};
  const int fd = ::dirfd(dir);
  // A folder changed within the last second or two may change again within the same tick
  // of a coarse clock; it is looked into again until it has settled.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto settled = [&](const timespec& t) { return t.tv_sec + 1 < now.tv_sec; };

  ++generation_;
  size_t listedCount = 0;
  bool membersChanged = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode)) continue;
    const std::string mainFile = name + "/" + mainName;
    const std::string sessionFile = name + "/session.json";
    const std::string uploadFile = name + "/upload.json";

    auto [slot, added] = known.folders.try_emplace(name);
    Folder& folder = slot->second;
    if (watched && folder.watch < 0) {
      folder.watch = ::inotify_add_watch(notify_, (root + "/" + name).c_str(), kWatchMask);
      // Out of watches (or not allowed): this pattern is walked on every scan.
      watched = folder.watch >= 0;
    }
    const bool hadMain = !added && folder.hasMain;
    folder.generation = generation_;
    const bool unchanged =
        !added && settled(info.st_mtim) && sameTime(folder.folderMtime, info.st_mtim);
    std::optional<struct stat> upload;
    if (!unchanged) {
      folder.folderMtime = info.st_mtim;
      // As the C library's glob does: the main file counts when it is there, even as a
      // dangling link.
      folder.hasMain = ::fstatat(fd, mainFile.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      folder.linked = folder.hasMain && S_ISLNK(info.st_mode);
      folder.hasSession = ::fstatat(fd, sessionFile.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      folder.linked = folder.linked || (folder.hasSession && S_ISLNK(info.st_mode));
      if (::fstatat(fd, uploadFile.c_str(), &info, 0) == 0) upload = info;
      folder.hasUpload = upload.has_value();
      if (folder.scanned.path.empty()) {
        folder.scanned.path = validUtf8(root + "/" + mainFile);
        folder.key = canonicalComposed(folder.scanned.path);
        if (folder.key == folder.scanned.path) folder.key.clear();
      }
    }
    // A name that is not UTF-8 is listed under its mended spelling, which the readers
    // then fail to open, as they would after a glob.
    const std::string& path = folder.scanned.path;
    const bool mended = path.size() != root.size() + 1 + mainFile.size() ||
                        path.compare(root.size() + 1, mainFile.size(), mainFile) != 0;
    membersChanged = membersChanged || hadMain != folder.hasMain;
    // A change to a link's target is reported to nobody here.
    watched = watched && !folder.linked;
    if (!folder.hasMain) continue;
    ++listedCount;

    ScannedFile& file = folder.scanned;
    file.mtime = 0;
    auto meetingFolder = [&] { return std::filesystem::path(path).parent_path(); };
    if (!mended && ::fstatat(fd, mainFile.c_str(), &info, 0) == 0)
      file.mtime = seconds(info.st_mtim);
    if (folder.hasSession) {
      if (!mended && ::fstatat(fd, sessionFile.c_str(), &info, 0) == 0)
        file.mtime = std::max(file.mtime, seconds(info.st_mtim));
    }
    // upload.json may be rewritten in place, which leaves the folder's time alone.
    if (folder.hasUpload && !upload && ::fstatat(fd, uploadFile.c_str(), &info, 0) == 0)
      upload = info;
    if (upload) {
      if (!folder.uploadRead || !sameTime(folder.uploadMtime, upload->st_mtim) ||
          folder.uploadSize != upload->st_size || !settled(upload->st_mtim) || mended) {
        folder.scanned.uploaded = uploadedMeetingId(meetingFolder());
        folder.uploadRead = true;
      }
      folder.uploadMtime = upload->st_mtim;
      folder.uploadSize = upload->st_size;
    } else {
      folder.hasUpload = false;
      folder.uploadRead = false;
      folder.scanned.uploaded.reset();
    }
  }
  const size_t before = known.folders.size();
  std::erase_if(known.folders,
                [&](const auto& entry) { return entry.second.generation != generation_; });
  membersChanged =
      membersChanged || known.folders.size() != before || known.order.size() != listedCount;

  // The order of globPaths: by the composed text, then as the C library sorts.
  if (membersChanged) {
    known.order.clear();
    for (const auto& [name, folder] : known.folders)
      if (folder.hasMain) known.order.push_back(&folder);
    std::sort(known.order.begin(), known.order.end(), [](const Folder* a, const Folder* b) {
      const std::string& keyA = a->key.empty() ? a->scanned.path : a->key;
      const std::string& keyB = b->key.empty() ? b->scanned.path : b->key;
      return keyA != keyB ? keyA < keyB : a->scanned.path < b->scanned.path;
    });
  }
  // A folder changed within the last seconds is looked into again (see `settled`).
  bool unsettled = false;
  for (const auto& [name, folder] : known.folders)
    unsettled = unsettled || !settled(folder.folderMtime);
  known.quiet = watched && !unsettled;
  return listing();
}

}  // namespace velto::Sources
