/*
 * Checks a version manifest once a day and publishes a newer version through newerVersion. parts
 * splits a dotted version into at most four non-negative integers. AppVersion::compare orders two
 * versions on those parts, and AppVersion::latest takes a valid version from a manifest's JSON.
 * UpdateChecker::start spawns a loop that runs check at once and then after each 24-hour sleep on
 * the injected clock, until the destructor clears the shared alive flag and cancels the loop.
 */
#include "shell/UpdateChecker.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <utility>

#ifndef QUILLSTEAD_VERSION
// Without a build-supplied version the running version is "0", which any release with a non-zero
// part outranks.
#define QUILLSTEAD_VERSION "0"
#endif

namespace quill {

namespace {

// Example: "1.2.10" gives {1, 2, 10}. Empty text, empty pieces ("1..2", "1."), any non-digit (a
// sign or a suffix), a value that overflows int64, or a fifth part all give nullopt. Leading zeros
// are accepted, so "01" reads as 1.
std::optional<std::vector<std::int64_t>> parts(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
      if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    out.push_back(value);
    // This check runs after each push, so it returns as soon as a fifth part appears.
    if (out.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// The shorter version is padded with zeros, so "1.2" equals "1.2.0". Parts compare as numbers, so
// "1.10" is greater than "1.9". Either side failing to parse gives nullopt.
std::optional<std::strong_ordering> AppVersion::compare(std::string_view a, std::string_view b) {
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < pa->size() ? (*pa)[i] : 0;
    std::int64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> AppVersion::latest(std::string_view manifest) {
  // Parsing with exceptions off turns malformed JSON into a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(manifest, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto version = value.find("version");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  std::string text = version->get<std::string>();
  // Only a version that parts accepts is returned, so callers can compare it without a second
  // check.
  if (!parts(text)) return std::nullopt;
  return text;
}

const std::string& AppFlavor::version() {
  static const std::string v = QUILLSTEAD_VERSION;
  return v;
}

std::string AppFlavor::userAgent() { return "VeltoMac/" + version(); }

UpdateChecker::UpdateChecker(std::string origin, ManifestFetcher& fetcher, Clock& clock,
                             std::string runningVersion)
    : latestURL_(origin + "/download/linux/latest.json"),
      downloadURL_(origin + "/download/linux"),
      fetcher_(fetcher),
      clock_(clock),
      running_(std::move(runningVersion)) {}

UpdateChecker::~UpdateChecker() {
  *alive_ = false;
  if (loop_) loop_->cancel();
}

void UpdateChecker::start() {
  // A second call finds the running loop and does nothing.
  if (loop_) return;
  loop_ = spawn(loop(alive_));
}

Task<void> UpdateChecker::loop(std::weak_ptr<bool> alive) {
  while (true) {
    {
      // The loop holds only a weak reference, so each turn first checks that the checker still
      // exists and has not been marked gone.
      auto owner = alive.lock();
      if (!owner || !*owner) co_return;
    }
    auto once = check();
    co_await std::move(once);
    auto nap = sleepFor(clock_, std::chrono::hours(24));
    co_await nap;
  }
}

Task<void> UpdateChecker::check() {
  auto request = fetcher_.get(latestURL_, "VeltoMac/" + running_);
  ManifestFetcher::Reply reply = co_await std::move(request);
  if (reply.failure) {
    log_.error("UPDATE_CHECK_FAILED ", *reply.failure, "; no menu item until the next check");
    co_return;
  }
  std::optional<std::string> latest;
  // Any status other than 200 leaves `latest` empty and takes the failure path below.
  if (reply.status == 200) latest = AppVersion::latest(reply.body);
  if (!latest) {
    log_.error("UPDATE_CHECK_FAILED status ", reply.status, "; no menu item. Next: open ",
               latestURL_);
    co_return;
  }
  // A running version that parts rejects makes the order nullopt, so nothing is offered. An equal
  // or older manifest version also clears the offer.
  auto order = AppVersion::compare(*latest, running_);
  newerVersion.set(order == std::strong_ordering::greater ? latest : std::nullopt);
  log_.info("UPDATE_CHECK current ", running_, " latest ", *latest, " offer ",
            newerVersion.get().value_or("none"));
}

}  // namespace quill
