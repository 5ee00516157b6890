/*
 * Copies a document compiled into the program with GResource into a string. A missing path is
 * logged and gives an empty text.
 */
#include "core/ResourceText.h"

#include <gio/gio.h>

#include "core/Log.h"

namespace quill {

std::string resourceText(GResource* bundle, const char* path) {
  GError* error = nullptr;
  GBytes* bytes = g_resource_lookup_data(bundle, path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    // Static, so the Logger is built only once, at the first failure.
    static const Logger log("Resources");
    log.error("no compiled-in document ", path, ": ", error ? error->message : "?");
    g_clear_error(&error);
    return {};
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The length comes from the GBytes size, so embedded NUL bytes are kept.
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace quill
