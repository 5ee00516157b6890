/*
 * Hands a URL to the desktop's default handler through GIO, and logs a failure instead of
 * reporting it to the caller.
 */
#include "platform/desktop/OpenURL.h"

#include <gio/gio.h>

#include "cloud/HTTPTransport.h"
#include "core/Log.h"

namespace quill::desktop {

void openURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Logger("Notify").error("could not open ", loggableURL(url), ": ",
                           error ? error->message : "no handler");
    // GIO leaves the error for the caller to free.
    if (error) g_error_free(error);
  }
}

}  // namespace quill::desktop
