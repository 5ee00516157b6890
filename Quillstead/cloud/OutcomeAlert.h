#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Task.h"

namespace quill {

// What a modal alert shows: the main text, the informative text, the button titles (a
// button's number is its index) and the button that Esc answers.
struct AlertQuestion {
  std::string message;
  std::string info;
  std::vector<std::string> buttons;
  int escape = 0;
  bool operator==(const AlertQuestion&) const = default;
};

// What came back: a press that counts (`clicked`, with its evidence) or none (`unobserved`, with
// what was seen).
struct AlertAnswer {
  enum class Kind { clicked, unobserved };
  Kind kind = Kind::unobserved;
  int button = 0;
  std::string how;   // clicked: the evidence
  std::string seen;  // unobserved: what was seen

  static AlertAnswer clicked(int button, std::string how) { return {Kind::clicked, button, std::move(how), {}}; }
  static AlertAnswer unobserved(std::string seen) { return {Kind::unobserved, 0, {}, std::move(seen)}; }
  // The case with its fields, texts in double quotes: clicked(button: 0, how: "Esc key").
  std::string written() const;
  bool operator==(const AlertAnswer&) const = default;
};

// Whether a person is at the computer, and the alert whose buttons count only when a real input
// event pressed them. Main thread.
class OutcomeAlert {
 public:
  virtual ~OutcomeAlert() = default;
  // None when a person is present; otherwise the reason ("screen locked", "display asleep",
  // "no active console session", "app could not become active").
  virtual Task<std::optional<std::string>> absence() = 0;
  // Shows the alert until it ends. `phantomPress` presses that button by program after a moment,
  // which never counts as an answer.
  virtual Task<AlertAnswer> ask(AlertQuestion question, std::optional<int> phantomPress) = 0;
};

}  // namespace quill
