// Writes to file descriptors: pipes, terminals, logs and files being written.
#pragma once

#include <chrono>
#include <string_view>

namespace velto {

// Writes every byte, retrying after signals and short writes. Returns 0, or the error
// number of the write that failed (EIO for a write that took nothing).
int writeAll(int fd, std::string_view bytes);

// Takes an exclusive flock on `fd`, waiting at most `bound` for another holder to let go.
// Returns 0, EWOULDBLOCK when the bound passed, or the error number of the failure.
int lockExclusiveWithin(int fd, std::chrono::milliseconds bound);

}  // namespace velto
