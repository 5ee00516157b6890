#pragma once

#include <string>

namespace quill::window {

// The web service's default site, from the build's QUILLSTEAD_SITE_ORIGIN, with a "/" path.
std::string defaultSiteURL();
// The app's short version text, "0" when the build has none.
std::string appVersion();

}  // namespace quill::window
