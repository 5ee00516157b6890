#include "index/ReadFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velto::detail {

namespace {

bool isValidUtf8(const std::string& text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

bool readFileInto(const std::filesystem::path& file, std::string& bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool complete = false;
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
    // One read of the size the file has; a file that grows meanwhile is read on to its end.
    bytes.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
    size_t done = 0;
    for (;;) {
      if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        bytes.resize(done);
        complete = n == 0;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return complete;
}

std::optional<std::string> readFileBytes(const std::filesystem::path& file) {
  std::string bytes;
  if (!readFileInto(file, bytes)) return std::nullopt;
  return bytes;
}

std::optional<JSONObject> readObjectFile(const std::filesystem::path& file) {
  const auto bytes = readFileBytes(file);
  if (!bytes) return std::nullopt;
  JSONParseResult parsed = parseJSON(*bytes);
  if (!parsed.ok() || !parsed.value().isObject()) return std::nullopt;
  JSON value = std::move(parsed).value();
  return std::move(*value.asObject());
}

std::string readUtf8File(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    throw std::runtime_error("The file " + file.string() + " couldn't be read: is a directory");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("The file " + file.string() +
                             " couldn't be opened: " + std::strerror(errno));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = std::move(bytes).str();
  if (!isValidUtf8(text)) {
    throw std::runtime_error("The file " + file.string() +
                             " couldn't be read because it isn't in UTF-8 text");
  }
  return text;
}

std::chrono::system_clock::time_point modificationDateOrNow(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace velto::detail
