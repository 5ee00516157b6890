#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/Presence.h"
#include "core/Task.h"
#include "core/UserEvent.h"

namespace quill {

// What an alert shows. A button's number is its index in `buttons`.
struct Question {
  std::string message;
  std::string info;
  std::vector<std::string> buttons;
  // The button that Esc answers.
  int escape = 0;
  bool operator==(const Question&) const = default;
};

// What came back from an alert, with its evidence.
struct Answer {
  enum class Kind { clicked, unobserved };
  Kind kind = Kind::unobserved;
  int button = 0;    // clicked only
  std::string how;   // the evidence, or what was seen instead of a press that counts

  static Answer clicked(int button, std::string how) { return {Kind::clicked, button, std::move(how)}; }
  static Answer unobserved(std::string text) { return {Kind::unobserved, 0, std::move(text)}; }
  bool operator==(const Answer&) const = default;
};

// Shows a question as a modal alert whose buttons count only when a person pressed them, and
// gives the answer once the alert has closed. `phantomPress`, a test knob, presses that button by
// program 0.5 s after the alert appears (ignored when it names no button). Main thread.
class AlertAsker {
 public:
  virtual ~AlertAsker() = default;
  virtual Task<Answer> ask(Question question, std::optional<int> phantomPress) = 0;

  // Judges the presses of one alert: a press counts only while a real input event of an accepted
  // type is being delivered to the alert's window, 0.4 s or more after it was shown.
  class ClickCatcher {
   public:
    ClickCatcher(const void* window, const InputEvents& events) : window_(window), events_(events) {}

    // The platform's event-type numbers that can carry a press: button down and up, key down
    // and up.
    static const std::vector<int>& acceptedTypes();
    // "[type 2 srcpid -99 srcstate -99 clicks 1 age 0.01s loc 40,12 active true key true]"
    static std::string describe(const UserEvent& event, double uptime, bool appActive);

    // A button was pressed (by a person or by program); sets the answer. True when it counted.
    bool pressed(int button, const std::string& title);
    // Esc on the alert answers `button` without the time rule.
    void escape(int button);

    void markShown() { shownAt_ = events_.uptime(); }
    double shownAt() const { return shownAt_; }
    const std::optional<Answer>& answer() const { return answer_; }

   private:
    const void* window_;
    const InputEvents& events_;
    std::optional<Answer> answer_;
    double shownAt_ = 0;
  };
};

// Presence and answer turned into what happens to a meeting.
struct UploadDecision {
  enum class Kind { consented, skipped, pendingConsent };
  Kind kind = Kind::pendingConsent;
  std::string reason;

  // The upload record's state for it: "consented", "skipped" or "pending-consent".
  std::string recordState() const;
  static UploadDecision decide(Presence presence, const std::optional<Answer>& answer,
                               int uploadButton);
  bool operator==(const UploadDecision&) const = default;
};

// The whole upload question for one meeting, run over operations that the caller supplies.
struct UploadOffer {
  std::function<Task<Presence>()> presence;
  std::function<Task<Answer>(Question)> ask;
  // True when signed in afterwards.
  std::function<Task<bool>()> signIn;
  std::function<Task<void>(std::filesystem::path)> upload;
  std::function<void(const std::string&)> log;

  static constexpr int uploadButton = 1;
  static Question question(const std::string& title, const std::optional<std::string>& email);
  // Asks (only when someone is present), writes the decision to the folder's upload record,
  // logs it and, on consent, awaits the upload.
  Task<UploadDecision> run(std::filesystem::path folder, std::string title,
                           std::optional<std::string> email) const;
};

}  // namespace quill
