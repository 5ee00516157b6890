#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace quill::testing {

// Coroutines that a fake holds until the test releases them, as a slow system would. While
// `held` is false a wait passes straight through. Main thread only.
class Hold {
 public:
  bool held = false;
  struct Awaiter {
    Hold& hold;
    bool await_ready() const { return !hold.held; }
    void await_suspend(std::coroutine_handle<> handle) { hold.waiting_.push_back(handle); }
    void await_resume() const {}
  };
  Awaiter wait() { return Awaiter{*this}; }
  void release() {
    held = false;
    auto waiting = std::move(waiting_);
    for (auto handle : waiting) handle.resume();
  }

 private:
  std::vector<std::coroutine_handle<>> waiting_;
};

}  // namespace quill::testing
