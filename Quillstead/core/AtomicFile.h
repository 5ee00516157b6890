#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace quill {

struct AtomicWriteOptions {
  // Mode of the new file; set on the temporary file before it takes the final name.
  mode_t mode = 0644;
  // Called with the temporary file's path after its data is flushed, just before the
  // rename; a seam for tests that check what the new file looks like before it appears.
  std::function<void(const std::filesystem::path& temp)> beforeRename;
};

// Writes `data` to a temporary file in the same folder, sets the mode, flushes it to disk and
// renames it over `path`, so readers see either the old file or the whole new one. A reader that
// holds the old file open keeps reading the old data. On failure the old file is untouched and
// no temporary file is left.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                 const AtomicWriteOptions& options);
inline Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                        mode_t mode = 0644) {
  AtomicWriteOptions options;
  options.mode = mode;
  return writeFileAtomically(path, data, options);
}

// Replaces the file's contents in place (truncate and write), for files that are
// deliberately not written atomically.
Result<void> writeFileInPlace(const std::filesystem::path& path, std::string_view data);

// Whole file as bytes; kind "io" with errno text on failure ("missing" when it does not exist).
Result<std::string> readFile(const std::filesystem::path& path);

}  // namespace quill
