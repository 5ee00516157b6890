/*
 * Opens one connection to the sound server on a threaded PulseAudio main loop and waits on the
 * caller's thread until it is ready. connect() blocks on the loop's condition, woken by onState
 * and by operation callbacks; await() uses the same wait for later requests. Once connected, it
 * notes whether the server is PulseAudio itself and subscribes to playback-stream events, which
 * onEvent hands to the watchers.
 */
#include "platform/pulse/PulseContext.h"

#include <cstring>

namespace quill::pulse {

namespace {

SoundServerError errorOf(int status) { return {status, pa_strerror(status)}; }

}  // namespace

SoundResult<std::shared_ptr<PulseContext>> PulseContext::connect(const std::string& clientName) {
  // Callbacks get this raw pointer; the destructor clears them before the context goes.
  std::shared_ptr<PulseContext> self(new PulseContext());
  self->loop_.reset(pa_threaded_mainloop_new());
  if (!self->loop_) return tl::unexpected(errorOf(PA_ERR_INTERNAL));
  ProplistPtr props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, clientName.c_str());
  pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "production");
  self->context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->loop_.get()),
                                                    clientName.c_str(), props.get()));
  if (!self->context_) return tl::unexpected(errorOf(PA_ERR_INTERNAL));
  pa_context_set_state_callback(self->context_.get(), &PulseContext::onState, self.get());
  pa_context_set_subscribe_callback(self->context_.get(), &PulseContext::onEvent, self.get());

  // From here on, an early return destroys self, whose destructor disconnects and stops the
  // running loop.
  if (pa_threaded_mainloop_start(self->loop_.get()) < 0)
    return tl::unexpected(errorOf(PA_ERR_INTERNAL));
  LoopLock lock(self->loop());
  // No autospawn: a missing server is an error, not a reason to start one.
  if (pa_context_connect(self->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return tl::unexpected(self->error());
  for (;;) {
    pa_context_state_t state = pa_context_get_state(self->context());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return tl::unexpected(self->error());
    // The lock is released while waiting. onState signals on every state change, so each turn
    // checks the state again.
    pa_threaded_mainloop_wait(self->loop());
  }
  auto named = [](pa_context*, const pa_server_info* info, void* raw) {
    auto* context = static_cast<PulseContext*>(raw);
    context->isPulseAudio_ =
        info && info->server_name && std::strcmp(info->server_name, "pulseaudio") == 0;
    pa_threaded_mainloop_signal(context->loop(), 0);
  };
  if (!self->await(pa_context_get_server_info(self->context(), named, self.get())))
    return tl::unexpected(self->error());
  // The subscribe request is not awaited; its handle is only released.
  OperationPtr op(
      pa_context_subscribe(self->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
  return self;
}

PulseContext::~PulseContext() {
  if (!loop_) return;
  {
    LoopLock lock(loop_.get());
    if (context_) {
      // Callbacks are cleared first so that none reaches this object while it is being destroyed.
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
    }
  }
  pa_threaded_mainloop_stop(loop_.get());
  context_.reset();
  loop_.reset();
}

bool PulseContext::ready() const {
  return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

SoundServerError PulseContext::error() const {
  int status = context_ ? pa_context_errno(context_.get()) : PA_ERR_CONNECTIONTERMINATED;
  // A zero errno would read as success, so it is reported as a terminated connection.
  if (status == PA_OK) status = PA_ERR_CONNECTIONTERMINATED;
  return errorOf(status);
}

bool PulseContext::await(pa_operation* raw) {
  OperationPtr op(raw);
  if (!op) return false;
  while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
    // The state callback also signals the loop, so a broken connection ends the wait here instead
    // of hanging.
    if (!ready()) {
      pa_operation_cancel(op.get());
      return false;
    }
    pa_threaded_mainloop_wait(loop());
  }
  return pa_operation_get_state(op.get()) == PA_OPERATION_DONE;
}

std::uint64_t PulseContext::addWatcher(std::function<void()> changed) {
  std::uint64_t id = nextWatcher_++;
  watchers_.emplace(id, std::move(changed));
  return id;
}

void PulseContext::onState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseContext*>(self)->loop(), 0);
}

void PulseContext::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                           void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  // Runs on the loop's thread with its lock held.
  for (auto& [id, changed] : static_cast<PulseContext*>(self)->watchers_) changed();
}

}  // namespace quill::pulse
