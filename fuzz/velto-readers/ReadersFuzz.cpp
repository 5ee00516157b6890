// Any bytes as a recording's notes.json and session.json (split at the first NUL byte):
// the reader either refuses the folder with its ReadError or gives a meeting whose JSON
// form the writer and reader carry unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "index/Sources.h"
#include "json/Json.h"
#include "json/Meeting.h"

namespace {

namespace fs = std::filesystem;

// Made once and removed at exit; never destroyed, so the exit handler can still use it.
const fs::path& folder() {
  static const fs::path* made = [] {
    char pattern[] = "/tmp/velto-readers-fuzz-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) std::abort();
    auto* meeting = new fs::path(fs::path(root) / "2026-03-07-101500-weekly");
    fs::create_directories(*meeting);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder().parent_path(), ignored);
    });
    return meeting;
  }();
  return *made;
}

// Each input gets a time of its own, so that the readers never take a file for the
// unchanged one they refused before.
void write(const fs::path& file, std::string_view bytes) {
  static std::int64_t tick = 0;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ++tick;
  const timespec times[2] = {{1700000000 + tick / 1000000000, tick % 1000000000},
                             {1700000000 + tick / 1000000000, tick % 1000000000}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  write(folder() / "notes.json", bytes.substr(0, nul));
  if (nul == std::string_view::npos) {
    std::error_code ignored;
    fs::remove(folder() / "session.json", ignored);
  } else {
    write(folder() / "session.json", bytes.substr(nul + 1));
  }
  velto::Meeting meeting;
  try {
    meeting = velto::Sources::readRecordingFolder(folder() / "notes.json", "recording");
  } catch (const velto::Sources::ReadError&) {
    return 0;
  }
  const std::string text = velto::writeJSON(velto::meetingJSON(meeting));
  velto::JSONParseResult again = velto::parseJSON(text);
  if (!again.ok()) std::abort();
  std::optional<velto::Meeting> back = velto::meetingFromJSON(again.value());
  if (!back || velto::writeJSON(velto::meetingJSON(*back)) != text) std::abort();
  return 0;
}
