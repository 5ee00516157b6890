/*
 * Reads a file whole and accepts it only as UTF-8 text, and gives a file's last change time for
 * dating a meeting. readUtf8File reads through the shared data-file reader: a missing file becomes
 * an ENOENT message, any other failure rethrows the reader's reason, and the bytes are then
 * checked by ICU's U8_NEXT. modificationDateOrNow falls back to the current time when stat fails.
 */
#include "index/ReadFiles.h"

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/DataFile.h"

namespace velto::detail {

namespace {

// U8_NEXT advances i past one code point and sets c negative for an ill-formed sequence, so the
// first bad byte ends the scan with false; empty text counts as valid.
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

std::string readUtf8File(const std::filesystem::path& file) {
  // Its callers' errors name a refused file; the reader does not warn of it too.
  DataFileRead read = readDataFile(file, nullptr, RefusalReport::ByCaller);
  if (read.outcome == DataFileOutcome::Missing) {
    throw std::runtime_error("The file " + file.string() +
                             " couldn't be opened: " + std::strerror(ENOENT));
  }
  if (!read.ok()) throw std::runtime_error(read.reason);
  if (!isValidUtf8(read.bytes)) {
    throw std::runtime_error("The file " + file.string() +
                             " couldn't be read because it isn't in UTF-8 text");
  }
  return std::move(read.bytes);
}

// Keeps the nanoseconds of st_mtim, so two changes within one second still give different times.
std::chrono::system_clock::time_point modificationDateOrNow(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace velto::detail
