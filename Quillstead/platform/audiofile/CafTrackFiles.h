#pragma once

#include <memory>

#include "recording/TrackFile.h"

namespace quill {

// Track files as 32-bit float CAF through libsndfile. The writer refreshes the
// header about once a second of audio, so a crash loses at most that second.
std::unique_ptr<TrackFiles> makeCafTrackFiles();

}  // namespace quill
