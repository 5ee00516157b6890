#pragma once

#include <string_view>

namespace quill {

// The rule for a meeting folder's name wherever one arrives from outside (the
// page, a notification, a directory listing): not empty, at most 80
// user-perceived characters, not starting with ".", and no "/", "\", ".." or NUL.
bool isFolderName(std::string_view name);

}  // namespace quill
