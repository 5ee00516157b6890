/*
 * Tracks whether the sound server's default source is a real input, on a PulseAudio connection and
 * threaded loop of its own. Server and source events trigger query(), which asks for the server
 * info and then for the default source's info. store() keeps -1 (unknown), 0 or 1 in an atomic
 * that readers use without waiting. A changed value posts a call to the main loop, which tells the
 * Observers. A lost connection stores -1 and schedules a reconnect one second later. The
 * constructor waits up to one second for the first answer.
 */
#include "platform/pulse/PulseDefaultSourceWatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/Log.h"
#include "core/Runtime.h"
#include "platform/pulse/PulseHandles.h"

namespace quill {

namespace {

using pulse::ContextPtr;
using pulse::LoopLock;
using pulse::MainloopPtr;
using pulse::OperationPtr;

// Bounds the constructor's wait; after it, reads report whatever is known, possibly nothing.
constexpr auto firstAnswerWait = std::chrono::seconds(1);
constexpr pa_usec_t reconnectAfter = PA_USEC_PER_SEC;

// Who hears of a changed answer. Main thread only; the loop's thread reaches it only through a
// weak pointer it posts to the main loop, so a released watch tells nobody.
struct Observers {
  std::map<std::uint64_t, std::function<void()>> changed;
  std::uint64_t next = 0;
  void tell() {
    auto current = changed;  // an observer may unsubscribe
    for (auto& [id, observer] : current)
      if (changed.count(id)) observer();
  }
};

class PulseDefaultSourceWatch final : public DefaultSourceWatch {
 public:
  explicit PulseDefaultSourceWatch(std::string clientName) : clientName_(std::move(clientName)) {
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) return;
    {
      LoopLock lock(loop_.get());
      // The connection starts before the loop runs, so its callbacks begin only once the loop is
      // started.
      connect();
    }
    if (pa_threaded_mainloop_start(loop_.get()) < 0) {
      Logger("Permissions").error("sound server watch: no event loop");
      loop_.reset();
      return;
    }
    std::unique_lock guard(answerLock_);
    // Woken by the first store(), whether the server answered or was found missing.
    answered_.wait_for(guard, firstAnswerWait, [&answered = hasAnswered_] { return answered; });
  }

  ~PulseDefaultSourceWatch() override {
    if (!loop_) return;
    {
      LoopLock lock(loop_.get());
      // Together with freeing retry_, this keeps lost() and the timer from reconnecting during
      // teardown.
      stopping_ = true;
      if (retry_) pa_threaded_mainloop_get_api(loop_.get())->time_free(retry_);
      retry_ = nullptr;
      dropContext();
    }
    pa_threaded_mainloop_stop(loop_.get());
  }

  std::optional<bool> defaultSourceIsInput() const override {
    const int value = answer_.load(std::memory_order_acquire);
    // -1 means no answer yet, or no server.
    if (value < 0) return std::nullopt;
    return value == 1;
  }

  Subscription onChange(std::function<void()> changed) override {
    // Ids only grow, so an erased id is never reused.
    const std::uint64_t id = observers_->next++;
    observers_->changed.emplace(id, std::move(changed));
    // A weak pointer lets the subscription end safely after the watch is gone.
    return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
      if (auto observers = weak.lock()) observers->changed.erase(id);
    });
  }

 private:
  // All below run on the loop's thread, or with the loop lock held.
  void connect() {
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), clientName_.c_str()));
    if (!context_) return;
    pa_context_set_state_callback(context_.get(), &PulseDefaultSourceWatch::onState, this);
    pa_context_set_subscribe_callback(context_.get(), &PulseDefaultSourceWatch::onEvent, this);
    // A failed connect takes the same path as a lost server.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  void dropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
    context_.reset();
  }

  // No server: no input; try again a little later.
  void lost() {
    store(-1);
    dropContext();
    // At most one retry timer exists at a time, and none while stopping.
    if (stopping_ || retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), reconnectAfter);
    retry_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* raw) {
          auto* self = static_cast<PulseDefaultSourceWatch*>(raw);
          // The timer fires once: it frees itself and clears retry_ before reconnecting.
          a->time_free(e);
          self->retry_ = nullptr;
          if (!self->stopping_) self->connect();
        },
        this);
  }

  void query() {
    OperationPtr op(
        pa_context_get_server_info(context_.get(), &PulseDefaultSourceWatch::onServer, this));
  }

  void store(int value) {
    const int before = answer_.exchange(value, std::memory_order_acq_rel);
    // Observers hear only changes: 1 followed by 1 posts nothing, while 1 followed by 0 posts
    // once.
    if (before != value)
      postToMain([weak = observersWeak_] {
        if (auto observers = weak.lock()) observers->tell();
      });
    // Every store, changed or not, marks the first answer as given.
    std::lock_guard guard(answerLock_);
    hasAnswered_ = true;
    answered_.notify_all();
  }

  static void onState(pa_context* c, void* raw) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(raw);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      // Subscribes to server events, which report a changed default source, and to source events.
      OperationPtr op(
          pa_context_subscribe(c,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                   PA_SUBSCRIPTION_MASK_SOURCE),
                               nullptr, nullptr));
      self->query();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      self->lost();
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* raw) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
      static_cast<PulseDefaultSourceWatch*>(raw)->query();
  }

  static void onServer(pa_context* c, const pa_server_info* info, void* raw) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(raw);
    // No server info, or no default source, counts as no input.
    if (!info || !info->default_source_name || !*info->default_source_name) {
      self->store(0);
      return;
    }
    // A second request looks up the source by name; onSource stores the answer.
    OperationPtr op(pa_context_get_source_info_by_name(c, info->default_source_name,
                                                       &PulseDefaultSourceWatch::onSource, raw));
  }

  // A sink's monitor names the sink it listens to; a real input names none.
  static void onSource(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(raw);
    // The list ends with a call carrying eol 1 and no info, which changes nothing.
    if (info && eol == 0) {
      self->store(info->monitor_of_sink == PA_INVALID_INDEX ? 1 : 0);
    } else if (eol < 0) {
      self->store(0);  // the default source vanished between the two answers
    }
  }

  std::string clientName_;
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
  const std::weak_ptr<Observers> observersWeak_ = observers_;  // for the loop's thread
  MainloopPtr loop_;
  ContextPtr context_;
  pa_time_event* retry_ = nullptr;
  bool stopping_ = false;
  // Written on the loop's thread and read from any thread.
  std::atomic<int> answer_{-1};
  std::mutex answerLock_;
  std::condition_variable answered_;
  bool hasAnswered_ = false;  // the first connection answered or failed
};

}  // namespace

std::shared_ptr<DefaultSourceWatch> makePulseDefaultSourceWatch(std::string clientName) {
  return std::make_shared<PulseDefaultSourceWatch>(std::move(clientName));
}

}  // namespace quill
