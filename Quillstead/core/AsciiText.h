#pragma once

#include <string>
#include <string_view>

namespace quill {

// A-Z to a-z, every other byte as it is: for schemes, hosts, header names, ids and tags, which
// compare without letter case whatever the user's locale. Any thread.
std::string asciiLower(std::string_view text);

}  // namespace quill
