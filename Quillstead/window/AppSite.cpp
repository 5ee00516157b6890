/*
 * Returns the version text the build defines, or "0" when it defines none.
 */
#include "window/AppSite.h"

#ifndef QUILLSTEAD_VERSION
#define QUILLSTEAD_VERSION "0"
#endif

namespace quill::window {

std::string appVersion() { return QUILLSTEAD_VERSION; }

}  // namespace quill::window
