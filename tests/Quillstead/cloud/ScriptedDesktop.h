#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/Presence.h"
#include "cloud/UploadConsent.h"

namespace quill::testing {

// The desktop's session state, from a script; the app counts as active at once.
class ScriptedPresence final : public PresenceProbe {
 public:
  SessionState state;
  Task<SessionState> session() override { co_return state; }
  void activate() override {}
  bool appActive() override { return true; }
};

// The alert, from a script; records what was asked.
class ScriptedAlert final : public AlertAsker {
 public:
  Answer answer = Answer::unobserved("the alert ended without a press");
  std::vector<std::pair<Question, std::optional<int>>> asked;

  Task<Answer> ask(Question question, std::optional<int> phantomPress) override {
    asked.emplace_back(std::move(question), phantomPress);
    co_return answer;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& [question, phantom] : asked) out.push_back(question.message);
    return out;
  }
};

}  // namespace quill::testing
