#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Task.h"

namespace quill {

// A refused sign-in step as the user reads it, with the wait it names, if any, so that a
// countdown does not depend on the language of the text.
struct SignInRefusal {
  std::string text;
  std::optional<std::int64_t> waitSeconds;
  bool operator==(const SignInRefusal&) const = default;
};

// The two account operations the sign-in form calls. Main thread.
class SignInService {
 public:
  virtual ~SignInService() = default;
  // None when a code was e-mailed.
  virtual Task<std::optional<SignInRefusal>> sendCode(std::string email) = 0;
  // None when the code was accepted and the user is signed in.
  virtual Task<std::optional<std::string>> verify(std::string email, std::string code) = 0;
};

}  // namespace quill
