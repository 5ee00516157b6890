#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quill {

// Callers parked until one outcome is known, then resumed together with it, in the order they
// arrived. `auto w = waiters.wait(); co_await w;` inside a Task. Main thread only.
template <class T>
class Waiters {
  struct Slot {
    std::coroutine_handle<> handle;
    std::optional<T> value;
  };

 public:
  class Awaiter {
   public:
    explicit Awaiter(Waiters& owner) : owner_(owner), slot_(std::make_shared<Slot>()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
      slot_->handle = awaiting;
      owner_.slots_.push_back(slot_);
    }
    T await_resume() { return std::move(*slot_->value); }

   private:
    Waiters& owner_;
    std::shared_ptr<Slot> slot_;
  };

  Awaiter wait() { return Awaiter(*this); }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

  // Empties the list first, so a resumed caller that waits again parks for the next outcome;
  // then resumes each taken caller exactly once.
  void resumeAll(const T& value) {
    auto taken = std::exchange(slots_, {});
    for (auto& slot : taken) {
      slot->value = value;
      slot->handle.resume();
    }
  }

 private:
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace quill
