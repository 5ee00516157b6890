/*
 * Writes and reads whole files with POSIX calls and maps errno to Error values: ENOENT becomes
 * kind "missing", and everything else becomes "io". The atomic path creates a hidden temporary
 * sibling, then writes, syncs, closes and renames it; TempFile removes the temporary file on any
 * early return. The in-place path truncates and writes the target directly.
 */
#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/L10n.h"

namespace quill {

namespace {

Error ioError(const std::filesystem::path& path, const char* what, int err) {
  // The second string is for the user; the third names the step, the path and the errno text.
  return Error{err == ENOENT ? "missing" : "io",
               tr("The file could not be saved: %@", std::strerror(err)),
               std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

// Loops because write may store fewer bytes than asked.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes on scope exit; the temporary file is removed unless the rename happened.
struct TempFile {
  int fd = -1;
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                 const AtomicWriteOptions& options) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  TempFile temp;
  // Keeping the temporary file in the target's folder keeps rename on one file system, where it
  // replaces the target atomically.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) return tl::unexpected(ioError(path, "create temporary file for", errno));
  temp.path = pattern;
  // mkostemp creates 0600; the final mode is set here so the new name never shows another one.
  if (::fchmod(temp.fd, options.mode) != 0) return tl::unexpected(ioError(path, "chmod", errno));
  if (!writeAll(temp.fd, data)) return tl::unexpected(ioError(path, "write", errno));
  // Flushing before the rename means a crash cannot leave the final name pointing at unwritten
  // data.
  if (::fsync(temp.fd) != 0) return tl::unexpected(ioError(path, "fsync", errno));
  const int closed = ::close(temp.fd);
  // fd is cleared before the result is checked, so TempFile does not close it a second time.
  temp.fd = -1;
  if (closed != 0) return tl::unexpected(ioError(path, "close", errno));
  if (options.beforeRename) options.beforeRename(temp.path);
  if (::rename(temp.path.c_str(), path.c_str()) != 0) {
    return tl::unexpected(ioError(path, "rename onto", errno));
  }
  // The data now lives under path, so keep stops TempFile from unlinking the temporary name.
  temp.keep = true;
  // Make the rename itself durable; a failure here leaves a complete file, so it is not an error.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> writeFileInPlace(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(ioError(path, "open", errno));
  const bool ok = writeAll(fd, data);
  // errno is saved before close, since close may change it.
  const int err = errno;
  const int closed = ::close(fd);
  if (!ok) return tl::unexpected(ioError(path, "write", err));
  if (closed != 0) return tl::unexpected(ioError(path, "close", errno));
  return {};
}

Result<std::string> readFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(err == ENOENT ? "missing" : "io",
                tr("The file could not be read: %@", std::strerror(err)),
                "open " + path.string() + ": " + std::strerror(err));
  }
  std::string out;
  // The file is read in 64 KiB chunks until read returns 0 at end of file.
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("io", tr("The file could not be read: %@", std::strerror(err)),
                  "read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace quill
