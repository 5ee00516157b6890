#pragma once

#include <string>
#include <string_view>

namespace quill::net {

// localhost, 127.0.0.0/8 in dotted decimal, or ::1 (with or without brackets), in any letter case.
bool isLoopbackHost(std::string_view host);

// scheme://host[:port]/path of an absolute URL: no user, query or fragment, so it may be logged.
// Text that is not an absolute URL gives "(unreadable URL)".
std::string loggableURL(std::string_view url);

// `text` with every URL in it (from its scheme to the next white space or quote) cut to its
// loggable form: for error texts of network libraries, which may quote the address they used.
std::string withoutURLSecrets(std::string_view text);

}  // namespace quill::net
