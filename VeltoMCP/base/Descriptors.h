// Writes to file descriptors: pipes, terminals, logs and files being written.
#pragma once

#include <string_view>

namespace velto {

// Writes every byte, retrying after signals and short writes. Returns 0, or the error
// number of the write that failed (EIO for a write that took nothing).
int writeAll(int fd, std::string_view bytes);

}  // namespace velto
