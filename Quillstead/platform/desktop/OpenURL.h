#pragma once

#include <string>

namespace quill::desktop {

// Opens `url` with the desktop's default handler for its scheme (the browser for a web page);
// a failure is logged with the URL's scheme, host and path only. Main thread.
void openURL(const std::string& url);

}  // namespace quill::desktop
