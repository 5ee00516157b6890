#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/pulse/PulseHandles.h"
#include "recording/SoundServer.h"

namespace quill::pulse {

// One connection to the sound server: a threaded main loop and a context on it.
// Shared by the server object and every stream it opened, so a stream may outlive
// the server object. Destruction disconnects and joins the loop's thread.
class PulseContext {
 public:
  static SoundResult<std::shared_ptr<PulseContext>> connect(const std::string& clientName);
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }

  // Caller holds the loop lock.
  bool ready() const;
  // PulseAudio itself, not another server that speaks its protocol (PipeWire's
  // pipewire-pulse). Known from the connection on.
  bool isPulseAudio() const { return isPulseAudio_; }
  SoundServerError error() const;
  // Caller holds the loop lock. Waits until `op` is done; false when the request
  // could not be sent or the connection broke meanwhile.
  bool await(pa_operation* op);

  // Callers hold the loop lock. Watchers run on the loop's thread whenever a
  // playback stream appears, changes or goes.
  std::uint64_t addWatcher(std::function<void()> changed);

 private:
  PulseContext() = default;
  static void onState(pa_context* c, void* self);
  static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                      void* self);

  MainloopPtr loop_;
  ContextPtr context_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t nextWatcher_ = 1;
  bool isPulseAudio_ = false;
};

}  // namespace quill::pulse
