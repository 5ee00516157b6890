#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Time.h"
#include "core/UserEvent.h"

namespace quill {

class UserDefaults;

// Whether the user confirmed, for the current consent version, that everyone in the meeting
// was told of the recording. Raising the version asks everyone again.
struct RecordingConsent {
  static constexpr std::string_view version = "2026-10-16";
  static constexpr std::string_view versionKey = "recordingConsentVersion";
  static constexpr std::string_view atKey = "recordingConsentAt";

  // The stored version is exactly the current one.
  static bool given(const UserDefaults& defaults);
  // Stores the time first and the version last: a version without its time would count as
  // consent nobody can date.
  static void record(UserDefaults& defaults, WallTime at);

  // Pages on the web service's site; `siteURL` is its origin.
  static std::string privacyURL(std::string_view siteURL);
  static std::string termsURL(std::string_view siteURL);
};

// What the consent window shows and decides, apart from drawing it.
class RecordingConsentView {
 public:
  enum class Input { toggle, start, cancel, close, privacyLink, termsLink };
  struct Outcome {
    std::optional<bool> answer;       // the question ends with this answer
    std::optional<std::string> open;  // a link to hand to the system
    bool changed = false;             // the box changed: draw again
  };

  explicit RecordingConsentView(std::string siteURL) : siteURL_(std::move(siteURL)) {}

  bool checked() const { return checked_; }
  bool startEnabled() const { return checked_; }

  // `evidence` is the input event being dispatched to `window` now, if any. The box and
  // "Start recording" count only with a real pointer or key event on the consent window
  // itself; Cancel, closing and the links need none.
  Outcome handle(Input input, const std::optional<UserEvent>& evidence, const void* window);

  static bool fromPerson(const std::optional<UserEvent>& evidence, const void* window) {
    return evidence && evidence->window == window;
  }

 private:
  std::string siteURL_;
  bool checked_ = false;
};

}  // namespace quill
