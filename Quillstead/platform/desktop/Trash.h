#pragma once

#include <filesystem>

namespace quill::desktop {

// Moves a file or folder to the user's Trash (GIO). False when it could not; the failure is
// logged with the path.
bool moveToTrash(const std::filesystem::path& path);

}  // namespace quill::desktop
