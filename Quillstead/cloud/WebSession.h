#pragma once

#include <string>

namespace quill {

// The notes page's own sign-in session, as the page reports it.
struct WebSession {
  std::string accessToken;
  std::string refreshToken;
  bool operator==(const WebSession&) const = default;
};

}  // namespace quill
