/*
 * Implements the rules of the velto-local audio scheme. key() takes the one path component of the
 * URL, and folder() and file() turn that key into a meeting folder and its non-empty mix file
 * under a root. range() reads a Range header against the file's size, and headers() turns the
 * resulting answer into a status and a header map. LocalAudioHandler calls allowed(), key(),
 * file(), range() and headers() in that order. Nothing is shared between calls except the
 * filesystem.
 */
#include "window/LocalAudio.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "cloud/FolderName.h"
#include "cloud/MeetingID.h"
#include "core/AsciiText.h"
#include "recording/LocalAudio.h"
#include "window/WebAddress.h"

namespace quill::window {

namespace fs = std::filesystem;

namespace {

// Strips only spaces and tabs from both ends; other whitespace stays and later makes number()
// fail.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An unsigned decimal: "+" allowed, "-" only before zeros (giving 0), no overflow.
std::optional<std::uint64_t> number(std::string_view text) {
  // Examples: "+7" gives 7, "-0" gives 0, "-5" gives none, and "" or a lone sign gives none.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rearranged so that the test itself cannot overflow: value*10+digit stays within UINT64_MAX
    // exactly when value <= (UINT64_MAX-digit)/10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> LocalAudio::meetingID(const fs::path& folder) {
  return uploadMeetingID(folder);
}

std::optional<std::string> LocalAudio::key(std::string_view url) {
  const auto address = WebAddress::parse(url);
  if (!address || address->scheme != "velto-local" || address->host != "audio") return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t at = 0;
  const std::string& path = address->path;
  // Empty pieces are dropped, so "/abc", "abc/" and "//abc" all give the single piece "abc", while
  // "/a/b" gives two pieces and is refused below.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) pieces.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.size() != 1) return std::nullopt;
  if (!isMeetingID(pieces[0]) && !isFolderName(pieces[0])) return std::nullopt;
  return pieces[0];
}

std::optional<fs::path> LocalAudio::folder(std::string_view key, const fs::path& root) {
  std::error_code ec;
  // A folder-name key maps straight to root/key; symlink_status tests the entry itself, so a link
  // whose target is missing still counts as found.
  if (!isMeetingID(key)) {
    if (!isFolderName(key)) return std::nullopt;
    const fs::path entry = root / std::string(key);
    if (!fs::exists(fs::symlink_status(entry, ec))) return std::nullopt;
    return entry;
  }
  // A meeting-id key is matched without regard to case, against meetingID() of each folder-named
  // entry. The first match in directory order wins, and an iteration error ends the search with
  // none.
  const std::string wanted = asciiLower(key);
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isFolderName(name)) continue;
    if (meetingID(it->path()) == wanted) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> LocalAudio::file(std::string_view key, const fs::path& root) {
  const auto found = folder(key, root);
  if (!found) return std::nullopt;
  const fs::path mix = *found / std::string(quill::LocalAudio::fileName);
  std::error_code ec;
  const auto size = fs::file_size(mix, ec);
  // An unreadable or zero-byte mix counts as no file.
  if (ec || size < 1) return std::nullopt;
  return mix;
}

LocalAudio::RangeAnswer LocalAudio::range(const std::optional<std::string>& header,
                                          std::uint64_t size) {
  // A missing header, one without "=", or a unit other than bytes gives Whole. With size 1000:
  // "bytes=0-99" gives {0,99}, "bytes=500-" gives {500,999}, "bytes=-200" gives {800,999} and
  // "bytes=5-2" gives Whole.
  if (!header) return Whole{};
  const std::string_view text = *header;
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return Whole{};
  if (asciiLower(trim(text.substr(0, equals))) != "bytes") return Whole{};
  std::string_view first;
  // Empty pieces are skipped, so "bytes=,10-20" uses "10-20". A piece of only spaces trims to
  // empty, has no dash and gives Whole.
  for (std::string_view rest = text.substr(equals + 1); !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) {
      first = trim(piece);
      break;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const auto dash = first.find('-');
  if (dash == std::string_view::npos) return Whole{};
  const std::string_view startText = trim(first.substr(0, dash));
  const std::string_view endText = trim(first.substr(dash + 1));
  // Checked only after a dash is found, so a malformed header on an empty file still gives Whole.
  if (size == 0) return Unsatisfiable{};
  if (!startText.empty()) {
    const auto start = number(startText);
    if (!start) return Whole{};
    if (*start >= size) return Unsatisfiable{};
    if (endText.empty()) return ByteRange{*start, size - 1};
    const auto end = number(endText);
    if (!end || *end < *start) return Whole{};
    // The end is clipped to the file: "bytes=10-5000" on 1000 bytes gives {10,999}.
    return ByteRange{*start, std::min(*end, size - 1)};
  }
  if (endText.empty()) return Whole{};
  const auto suffix = number(endText);
  if (!suffix || *suffix == 0) return Unsatisfiable{};
  // A suffix longer than the file covers all of it: "bytes=-5000" on 1000 bytes gives {0,999}.
  // "bytes=-0" is unsatisfiable.
  return ByteRange{size - std::min(*suffix, size), size - 1};
}

// For {0,99} of 1000 bytes this gives status 206, Content-Length "100" and Content-Range "bytes
// 0-99/1000".
LocalAudio::Response LocalAudio::headers(const RangeAnswer& answer, std::uint64_t size) {
  Response response;
  response.headers = {
      {"Accept-Ranges", "bytes"}, {"Content-Type", "audio/mp4"}, {"Cache-Control", "no-store"}};
  if (const auto* span = std::get_if<ByteRange>(&answer)) {
    response.status = 206;
    response.headers["Content-Length"] = std::to_string(span->end - span->start + 1);
    response.headers["Content-Range"] = "bytes " + std::to_string(span->start) + "-" +
                                        std::to_string(span->end) + "/" + std::to_string(size);
  } else if (std::holds_alternative<Whole>(answer)) {
    response.status = 200;
    response.headers["Content-Length"] = std::to_string(size);
  } else {
    response.status = 416;
    response.headers["Content-Length"] = "0";
    response.headers["Content-Range"] = "bytes */" + std::to_string(size);
  }
  return response;
}

bool LocalAudio::allowed(const std::optional<std::string>& mainDocument,
                         const std::set<std::string>& hosts) {
  // No main document, or one that does not parse, means the page is refused.
  if (!mainDocument) return false;
  const auto page = WebAddress::parse(*mainDocument);
  return page && isAppPage(page->scheme, page->host, hosts);
}

}  // namespace quill::window
