/*
 * Reads data-home files through one gate that remembers, process-wide, which files were refused or
 * found broken. readDataFile and readDataObject go through readWithStamp. It stats the path and
 * checks the registry by normalized path and Stamp. On a miss it calls readUnremembered, which
 * opens the file without blocking and vets it with fstat, then reads up to the limit.
 * readObjectWith then parses the bytes, kept in a per-thread buffer, and records a non-object as
 * Broken. One mutex guards both the registry and the warning sink.
 */
#include "protocol/DataFile.h"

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

// What tells one version of a file from the next.
struct Stamp {
  // Device and inode catch a file replaced by rename. Size, modification time and change time
  // catch one rewritten in place.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stampOf(const struct stat& info) {
  auto ns = [](const timespec& t) {
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return Stamp{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

struct Remembered {
  Stamp stamp;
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

// A stamp that no longer matches drops the entry, so a changed file is tried afresh.
std::optional<Remembered> remembered(const std::string& key, const Stamp& now) {
  std::lock_guard guard(registryLock());
  auto found = registry().find(key);
  if (found == registry().end()) return std::nullopt;
  if (found->second.stamp == now) return found->second;
  registry().erase(found);
  return std::nullopt;
}

void remember(const std::string& key, const Stamp& stamp, DataFileOutcome outcome,
              const std::string& reason, bool warn) {
  // The sink is copied under the lock but called after it is released. A sink that calls
  // setDataFileWarningSink would otherwise lock the same mutex twice.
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
  // A refusal is an empty string for a regular file within the limit.
  if (!S_ISREG(info.st_mode)) {
    return file.string() + " is not read: it is " + typeName(info.st_mode) + ", not a regular file";
  }
  // With the 256 MiB limit, kDataFileLimit >> 20 puts "256" in the message.
  if (static_cast<std::uintmax_t>(info.st_size) > kDataFileLimit) {
    return file.string() + " is not read: it holds " + std::to_string(info.st_size) +
           " bytes, more than the " + std::to_string(kDataFileLimit >> 20) +
           " MB a data file may have. Next step: move it out of the data home";
  }
  return {};
}

DataFileRead refused(DataFileOutcome outcome, std::string reason) {
  return DataFileRead{outcome, {}, std::move(reason)};
}

// With `buffer`, the bytes are read into it rather than into the result.
DataFileRead readUnremembered(const std::filesystem::path& file, const std::string& key,
                              Stamp* readStamp, std::string* buffer) {
  // Not blocking: a FIFO without a writer must not hold the server.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file comes back as the default Missing outcome and is not remembered.
    if (errno == ENOENT) return {};
    // Open failures other than a missing file are not remembered, so the next call tries again.
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be opened: " + std::strerror(errno));
  }
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // fstat on the open descriptor vets the very file that will be read, even if the path is swapped
  // after the earlier stat.
  if (::fstat(fd, &info) != 0) {
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be read: " + std::strerror(errno));
  }
  *readStamp = stampOf(info);
  if (std::string why = refusal(file, info); !why.empty()) {
    // A refusal is remembered with a warning, so it is warned about once per version of the file.
    remember(key, *readStamp, DataFileOutcome::Refused, why, true);
    return refused(DataFileOutcome::Refused, why);
  }
  std::string own;
  std::string& bytes = buffer != nullptr ? *buffer : own;
  // The buffer is presized to the reported size, so a file that does not change fills it without
  // growing it.
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // A file that grows while it is read is read up to the limit and no further.
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > kDataFileLimit) break;
      // Grows by 64 KiB, capped at limit + 1. One byte past the limit is enough to tell that the
      // file is too big. Example: a 1000-byte file fills its buffer, grows to 66536, then read
      // returns 0.
      bytes.resize(std::min<size_t>(kDataFileLimit + 1, bytes.size() + 65536));
    }
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error is reported but not remembered.
      return refused(DataFileOutcome::Refused,
                     file.string() + " could not be read: " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // The file grew past the limit while it was read. The refusal text reports the bytes actually
  // read.
  if (done > kDataFileLimit) {
    struct stat grown = info;
    grown.st_size = static_cast<off_t>(done);
    const std::string why = refusal(file, grown);
    remember(key, *readStamp, DataFileOutcome::Refused, why, true);
    return refused(DataFileOutcome::Refused, why);
  }
  bytes.resize(done);
  // `own` is moved out, so when the caller supplied `buffer` the result's bytes stay empty and the
  // data sits in `buffer`.
  return DataFileRead{DataFileOutcome::Read, std::move(own), {}};
}

DataFileRead readWithStamp(const std::filesystem::path& file, Stamp* readStamp,
                           std::string* buffer = nullptr) {
  // Normalizing makes "a/./b" and "a/b" share one registry entry.
  const std::string key = file.lexically_normal().string();
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return refused(DataFileOutcome::Refused,
                   file.string() + " could not be read: " + std::strerror(errno));
  }
  // A remembered outcome comes back without the file being opened. Its bytes are empty.
  if (auto known = remembered(key, stampOf(info))) {
    return refused(known->outcome, known->reason);
  }
  return readUnremembered(file, key, readStamp, buffer);
}

DataObjectRead readObjectWith(const std::filesystem::path& file,
                              const std::function<JSONParseResult(std::string_view)>& parse) {
  // Each thread reads into one buffer, file after file, so that the reads leave no holes
  // between what the parsed objects keep; one grown for an unusually large file goes.
  thread_local std::string buffer;
  // The destructor runs after the parse, when the result no longer needs `buffer`, and frees a
  // buffer grown past 4 MiB.
  struct GiveBackLarge {
    ~GiveBackLarge() {
      if (buffer.capacity() > (std::size_t{4} << 20)) std::string().swap(buffer);
    }
  } giveBack;
  Stamp stamp;
  DataFileRead read = readWithStamp(file, &stamp, &buffer);
  if (!read.ok()) return DataObjectRead{read.outcome, {}, std::move(read.reason)};
  JSONParseResult parsed = parse(buffer);
  // Valid JSON whose top level is not an object is Broken too. Broken files are remembered without
  // a warning.
  if (!parsed.ok() || !parsed.value().isObject()) {
    std::string why = file.string() + " is not a JSON object" +
                      (parsed.ok() ? std::string() : " (" + parsed.error().text() + ")");
    remember(file.lexically_normal().string(), stamp, DataFileOutcome::Broken, why, false);
    return DataObjectRead{DataFileOutcome::Broken, {}, std::move(why)};
  }
  JSON value = std::move(parsed).value();
  return DataObjectRead{DataFileOutcome::Read, std::move(*value.asObject()), {}};
}

}  // namespace

DataFileRead readDataFile(const std::filesystem::path& file) {
  // The stamp is only needed to remember a Broken parse, which this plain read never records.
  Stamp ignored;
  return readWithStamp(file, &ignored);
}

DataObjectRead readDataObject(const std::filesystem::path& file) {
  return readObjectWith(file, [](std::string_view bytes) { return parseJSON(bytes); });
}

DataObjectRead readDataObject(const std::filesystem::path& file, std::string_view streamed,
                              JSONArraySink& sink) {
  return readObjectWith(file,
                        [&](std::string_view bytes) { return parseJSON(bytes, streamed, sink); });
}

// The swap happens under the registry lock, so remember never copies a half-replaced sink. The
// previous sink is returned.
DataFileWarningSink setDataFileWarningSink(DataFileWarningSink sink) {
  std::lock_guard guard(registryLock());
  std::swap(warningSink(), sink);
  return sink;
}

}  // namespace velto
