#pragma once

#include <string>

namespace quill::window {

// The page's sign-in session with the hosted backend. Never encoded, never logged.
struct WebSession {
  std::string accessToken;
  std::string refreshToken;
  bool operator==(const WebSession&) const = default;
};

}  // namespace quill::window
