/*
 * Asks GIO to trash `path`, and releases the file and any error through owning pointers.
 */
#include "platform/desktop/Trash.h"

#include <gio/gio.h>

#include <memory>

#include "core/CallDeleter.h"
#include "core/Log.h"

namespace quill::desktop {

bool moveToTrash(const std::filesystem::path& path) {
  std::unique_ptr<GFile, Call<g_object_unref>> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return true;
  std::unique_ptr<GError, Call<g_error_free>> error(raw);
  // A failure that comes without an error object logs "unknown error".
  Logger("Files").error("could not move ", path.string(),
                        " to the Trash: ", error ? error->message : "unknown error");
  return false;
}

}  // namespace quill::desktop
