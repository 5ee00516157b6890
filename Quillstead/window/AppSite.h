#pragma once

#include <string>

namespace quill::window {

// The app's short version text, "0" when the build has none.
std::string appVersion();

}  // namespace quill::window
