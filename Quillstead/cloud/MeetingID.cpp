/*
 * Tests and makes the 36-character meeting ids and reads one back from a folder's upload record.
 * The record's own "meeting_id" wins over an id taken from a finished upload's "how" text. Both
 * come back lower case, so callers can compare them as plain strings.
 */
#include "cloud/MeetingID.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "cloud/LocalMeetings.h"
#include "core/AsciiText.h"

namespace quill {

bool isMeetingID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes sit at 8, 13, 18 and 23, the 8-4-4-4-12 grouping; every other place must be a hex
    // digit, so a dash anywhere else fails.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::optional<std::string> uploadMeetingID(const std::filesystem::path& folder) {
  const auto record = LocalMeetings::json(folder, "upload.json");
  if (!record) return std::nullopt;
  if (const auto it = record->find("meeting_id");
      it != record->end() && it->is_string() && isMeetingID(it->get<std::string>()))
    return asciiLower(it->get<std::string>());
  const auto state = record->find("state");
  const auto how = record->find("how");
  // The "how" fallback is read only when "state" is the string "done"; any other state, or a
  // missing or non-string field, gives none even if "how" holds an id.
  if (state == record->end() || !state->is_string() || *state != "done") return std::nullopt;
  if (how == record->end() || !how->is_string()) return std::nullopt;
  const std::string& text = how->get_ref<const std::string&>();
  constexpr std::string_view prefix = "meeting ";
  if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // Example: "meeting \tABCD…\t" keeps what follows the prefix, trims spaces and tabs from both
  // ends and lower-cases it; anything else after the prefix fails the test.
  std::string rest = text.substr(prefix.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!rest.empty() && blank(rest.front())) rest.erase(rest.begin());
  while (!rest.empty() && blank(rest.back())) rest.pop_back();
  if (!isMeetingID(rest)) return std::nullopt;
  return asciiLower(rest);
}

std::string newMeetingID() {
  // One engine per thread, seeded once from the device, so threads never share generator state.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(engine));
  // Puts 4 in the version nibble and the standard variant in the top bits of b[8], so the text has
  // '4' at index 14 and one of 8, 9, a or b at index 19.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 36 characters plus the terminator; %02x writes lower-case hex, so the result passes
  // isMeetingID.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

const std::set<std::string>& pageLanguages() {
  static const std::set<std::string> languages{"auto", "zho", "eng"};
  return languages;
}

}  // namespace quill
