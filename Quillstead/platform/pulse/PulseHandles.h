#pragma once

#include <memory>

#include <pulse/pulseaudio.h>

#include "core/CallDeleter.h"

namespace quill::pulse {

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, Call<pa_threaded_mainloop_free>>;
using ContextPtr = std::unique_ptr<pa_context, Call<pa_context_unref>>;
using StreamPtr = std::unique_ptr<pa_stream, Call<pa_stream_unref>>;
using OperationPtr = std::unique_ptr<pa_operation, Call<pa_operation_unref>>;
using ProplistPtr = std::unique_ptr<pa_proplist, Call<pa_proplist_free>>;

// Holds the threaded main loop's lock for one scope. Never taken on the loop's own
// thread: callbacks there already hold it.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace quill::pulse
