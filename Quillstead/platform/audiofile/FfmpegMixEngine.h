#pragma once

#include <memory>

#include "recording/AudioMixer.h"

namespace quill {

// The mixer's codec side over FFmpeg: any track libavformat reads, decoded and
// resampled with libswresample (channels averaged to mono, 24 kHz), summed, clipped
// to full scale and encoded with the native `aac` encoder into an mp4 muxer with the
// M4A brand.
std::unique_ptr<MixEngine> makeFfmpegMixEngine();

}  // namespace quill
