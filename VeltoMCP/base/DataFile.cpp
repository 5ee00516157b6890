/*
 * Reads files of the data home through a process-wide registry that remembers, per normalised
 * path, the stamp and outcome of each refused or broken version. readWithStamp stats the path and
 * answers a remembered outcome at once while the stamp matches. Otherwise readUnremembered opens
 * the file without blocking, checks with fstat that it is a regular file within kDataFileLimit,
 * and reads it. Refusals are remembered and, with Warn, reported once through the sink or standard
 * error; open, fstat and read errors are neither remembered nor warned. One mutex guards both the
 * registry and the sink.
 */
#include "base/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace velto {

namespace {

// Device and inode tell apart a file replaced by another of equal size and time; times are in
// nanoseconds, so 2 s and 5 ns give 2000000005.
DataFileStamp stampOf(const struct stat& info) {
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return DataFileStamp{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

struct Remembered {
  DataFileStamp stamp;
  DataFileOutcome outcome;
  std::string reason;
};

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, Remembered>& registry() {
  static std::map<std::string, Remembered> files;
  return files;
}

DataFileWarningSink& warningSink() {
  static DataFileWarningSink sink;
  return sink;
}

// An entry whose stamp differs is erased, so a changed file is read afresh and, if still refused,
// warned about again.
std::optional<Remembered> remembered(const std::string& key, const DataFileStamp& now) {
  std::lock_guard guard(registryLock());
  auto found = registry().find(key);
  if (found == registry().end()) return std::nullopt;
  if (found->second.stamp == now) return found->second;
  registry().erase(found);
  return std::nullopt;
}

void remember(const std::string& key, const DataFileStamp& stamp, DataFileOutcome outcome,
              const std::string& reason, bool warn) {
  // The sink is copied under the lock and called after the lock is released, so a sink that sets a
  // new sink does not block on the mutex it already holds.
  DataFileWarningSink sink;
  {
    std::lock_guard guard(registryLock());
    registry()[key] = Remembered{stamp, outcome, reason};
    sink = warningSink();
  }
  if (!warn) return;
  const std::string line = "WARN " + reason + "\n";
  if (sink) {
    sink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);  // unbuffered: one write
  }
}

const char* typeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why a file of this kind and size is not read, or empty.
std::string refusal(const std::filesystem::path& file, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    return file.string() + " is not read: it is " + typeName(info.st_mode) + ", not a regular file";
  }
  // With the 256 MB limit, the shift by 20 prints 256 in the message.
  if (static_cast<std::uintmax_t>(info.st_size) > kDataFileLimit) {
    return file.string() + " is not read: it holds " + std::to_string(info.st_size) +
           " bytes, more than the " + std::to_string(kDataFileLimit >> 20) +
           " MB a data file may have. Next step: move it out of the data home";
  }
  return {};
}

DataFileRead refused(DataFileOutcome outcome, std::string reason) {
  return DataFileRead{outcome, {}, std::move(reason), {}};
}

// With `buffer`, the bytes are read into it rather than into the result.
DataFileRead readUnremembered(const std::filesystem::path& file, const std::string& key,
                              DataFileStamp* readStamp, std::string* buffer, bool warn) {
  // Not blocking: a FIFO without a writer must not hold the server.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // ENOENT here means the file vanished after the stat, and the result is Missing.
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be opened: " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be read: " + std::strerror(errno));
  }
  *readStamp = stampOf(info);
  if (std::string why = refusal(file, info); !why.empty()) {
    remember(key, *readStamp, DataFileOutcome::Refused, why, warn);
    return refused(DataFileOutcome::Refused, why);
  }
  std::string own;
  // With a caller buffer the bytes land there and `own` stays empty, so the result's bytes are
  // empty.
  std::string& bytes = buffer != nullptr ? *buffer : own;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // A file that grows while it is read is read up to the limit and no further.
  for (;;) {
    // The buffer starts at the fstat size and, when full, grows by 64 KiB but never past the limit
    // plus one byte; a 10-byte file fills, grows to 65546, and the next read returns 0.
    if (done == bytes.size()) {
      if (bytes.size() > kDataFileLimit) break;
      bytes.resize(std::min<size_t>(kDataFileLimit + 1, bytes.size() + 65536));
    }
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return refused(DataFileOutcome::Refused,
                     file.string() + " could not be read: " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // The byte count read stands in for st_size, so the message gives at most the limit plus one,
  // not the file's real size.
  if (done > kDataFileLimit) {
    struct stat grown = info;
    grown.st_size = static_cast<off_t>(done);
    const std::string why = refusal(file, grown);
    remember(key, *readStamp, DataFileOutcome::Refused, why, warn);
    return refused(DataFileOutcome::Refused, why);
  }
  bytes.resize(done);
  return DataFileRead{DataFileOutcome::Read, std::move(own), {}, *readStamp};
}

// Lexical normalising makes "a/./b" and "a/b" one entry, but links are not resolved, so two paths
// to one file keep separate entries.
std::string dataFileKey(const std::filesystem::path& file) {
  return file.lexically_normal().string();
}

DataFileRead readWithStamp(const std::filesystem::path& file, DataFileStamp* readStamp,
                           std::string* buffer, RefusalReport report) {
  const std::string key = dataFileKey(file);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // ENOTDIR, a file where a folder is expected in the path, counts as missing too.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be read: " + std::strerror(errno));
  }
  // The check uses stat before any open, so a remembered FIFO or oversized file is not opened
  // again.
  if (auto known = remembered(key, stampOf(info))) {
    return refused(known->outcome, known->reason);
  }
  return readUnremembered(file, key, readStamp, buffer, report == RefusalReport::Warn);
}

}  // namespace

DataFileRead readDataFile(const std::filesystem::path& file, std::string* into,
                          RefusalReport report) {
  DataFileStamp stamp;
  // The stamp is copied onto every result, so a refusal found after fstat also carries the version
  // it refused.
  DataFileRead read = readWithStamp(file, &stamp, into, report);
  read.stamp = stamp;
  return read;
}

std::optional<std::string> dataFileBytes(const std::filesystem::path& file) {
  DataFileRead read = readDataFile(file);
  if (!read.ok()) return std::nullopt;
  return std::move(read.bytes);
}

void rememberBrokenDataFile(const std::filesystem::path& file, const DataFileStamp& stamp,
                            const std::string& reason) {
  // Broken versions are never warned about here; the caller reports the reason itself.
  remember(dataFileKey(file), stamp, DataFileOutcome::Broken, reason, false);
}

// Swapping under the registry lock means a warning in flight uses either the old sink or the new
// one, never a half-set one.
DataFileWarningSink setDataFileWarningSink(DataFileWarningSink sink) {
  std::lock_guard guard(registryLock());
  std::swap(warningSink(), sink);
  return sink;
}

}  // namespace velto
