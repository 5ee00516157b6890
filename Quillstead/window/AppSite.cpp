#include "window/AppSite.h"

#ifndef QUILLSTEAD_SITE_ORIGIN
#define QUILLSTEAD_SITE_ORIGIN "https://app.velto.ai"
#endif
#ifndef QUILLSTEAD_VERSION
#define QUILLSTEAD_VERSION "0"
#endif

namespace quill::window {

std::string defaultSiteURL() { return std::string(QUILLSTEAD_SITE_ORIGIN) + "/"; }

std::string appVersion() { return QUILLSTEAD_VERSION; }

}  // namespace quill::window
