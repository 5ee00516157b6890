/*
 * Formats wall times as UTC ISO 8601 text and parses such text back. Formatting floors the time to
 * whole seconds and renders them with gmtime_r and strftime; the millisecond variant appends the
 * floored-off remainder. Parsing checks fixed positions for the date and time, then reads an
 * optional fraction and a required Z or numeric offset, and rejects any trailing text.
 */
#include "core/Time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace quill {

namespace {

std::string formatSeconds(std::time_t seconds) {
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buffer[32];
  // The buffer fits the 19 characters of a four-digit year's timestamp plus the null.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return buffer;
}

// Whole seconds toward negative infinity, so times before 1970 format correctly too.
std::time_t floorSeconds(WallTime time) {
  return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // A span running past the end fails before any character is read, so callers may probe positions
  // without bounds checks of their own.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string formatISO8601(WallTime time) { return formatSeconds(floorSeconds(time)) + "Z"; }

std::string formatISO8601Millis(WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // time - seconds is never negative because seconds was floored, so millis stays in 0..999; for
  // example 0.25 s before the epoch floors to -1 s with 750 ms.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  return formatSeconds(std::chrono::system_clock::to_time_t(seconds)) + fraction + "Z";
}

std::optional<WallTime> parseISO8601(std::string_view text) {
  int year, month, day, hour, minute, second;
  // A text shorter than 4 fails in the first digits call; the size check then guards every fixed
  // index up to 18 before it is read.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is accepted and, once added below, lands on the next minute's first second; day
  // ranges, leap years included, are left to ymd.ok().
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(day)};
  if (!ymd.ok()) return std::nullopt;

  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    const std::size_t start = at;
    long long nanos = 0;
    int places = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Only the first nine digits count; later ones are consumed but dropped, truncating below a
      // nanosecond.
      if (places < 9) {
        nanos = nanos * 10 + (text[at] - '0');
        ++places;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    while (places++ < 9) nanos *= 10;
    fraction = std::chrono::nanoseconds(nanos);
  }

  std::chrono::minutes offset{0};
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(text, at + 1, 2, oh)) return std::nullopt;
    std::size_t next = at + 3;
    // The colon is optional, so "+02:00" and "+0200" both read as 2 h 0 min.
    if (next < text.size() && text[next] == ':') ++next;
    if (!digits(text, next, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = sign * std::chrono::minutes(oh * 60 + om);
    at = next + 2;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  const auto days = std::chrono::sys_days(ymd);
  WallTime result = std::chrono::time_point_cast<WallTime::duration>(
      days + std::chrono::hours(hour) + std::chrono::minutes(minute) +
      std::chrono::seconds(second));
  // duration_cast truncates the fraction to the clock's tick.
  result += std::chrono::duration_cast<WallTime::duration>(fraction);
  // Subtracting the offset gives UTC: 10:00 at +02:00 becomes 08:00Z, and 10:00 at -05:30 becomes
  // 15:30Z.
  result -= offset;
  return result;
}

}  // namespace quill
