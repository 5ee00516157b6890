#pragma once
// The identifier part of a meeting id and of a processing job's folder name.

#include <string>
#include <string_view>

namespace velto::Sources {

// Runs outside A-Z, a-z, 0-9 and U+4E00..U+9FFF become one "-", leading and trailing
// "-" go, A-Z are lower-cased, the first 60 scalars are kept; "meeting" when empty.
std::string slug(std::string_view text);

}  // namespace velto::Sources
