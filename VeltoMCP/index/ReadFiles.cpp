#include "index/ReadFiles.h"

#include <sys/stat.h>
#include <unicode/utf8.h>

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

std::optional<std::string> readFileBytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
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
