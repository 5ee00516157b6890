/*
 * Declares a recorder factory that holds one sound-server connection and one track-files object,
 * and passes both to every recorder it makes.
 */
#pragma once

#include <memory>

#include "recording/AudioSource.h"
#include "recording/CaptureWriter.h"
#include "recording/RecorderInterfaces.h"
#include "recording/SoundServer.h"
#include "recording/TrackFile.h"

namespace quill {

// Fresh sound-server recorders for each recording, all sharing one server connection.
class CaptureRecorders final : public RecorderFactory {
 public:
  CaptureRecorders(std::shared_ptr<SoundServer> server, std::shared_ptr<TrackFiles> files)
      : server_(std::move(server)), files_(std::move(files)) {}
  std::unique_ptr<SystemAudioRecorder> makeSystemAudioRecorder() override;
  std::unique_ptr<MicRecorder> makeMicRecorder() override;

 private:
  // Both are handed to each recorder made; the factory keeps its own reference for the next
  // recording.
  std::shared_ptr<SoundServer> server_;
  std::shared_ptr<TrackFiles> files_;
};

}  // namespace quill
