/*
 * Builds each new recorder around the shared sound-server connection and track files, handing
 * ownership of the capture object to the caller.
 */
#include "recording/CaptureRecorders.h"

#include "recording/MicCapture.h"
#include "recording/SystemAudioCapture.h"

namespace quill {

std::unique_ptr<SystemAudioRecorder> CaptureRecorders::makeSystemAudioRecorder() {
  return std::make_unique<SystemAudioCapture>(server_, files_);
}

std::unique_ptr<MicRecorder> CaptureRecorders::makeMicRecorder() {
  return std::make_unique<MicCapture>(server_, files_);
}

}  // namespace quill
