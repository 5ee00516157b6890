#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quill {

// Ends an observation when destroyed (or reset); safe to outlive the observable.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

// A field that views observe. `set` notifies only when the new value differs from the stored
// one. Main thread only; observers may subscribe or unsubscribe while being notified.
template <class T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  Observable() : state_(std::make_shared<State>()) {}
  explicit Observable(T initial) : state_(std::make_shared<State>()) {
    state_->value = std::move(initial);
  }
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return state_->value; }
  const T& operator*() const { return state_->value; }
  const T* operator->() const { return &state_->value; }

  // Returns whether the value changed (and observers were told).
  bool set(T value) {
    if (state_->value == value) return false;
    state_->value = std::move(value);
    notify();
    return true;
  }
  Observable& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  [[nodiscard]] Subscription observe(Observer observer) {
    const std::uint64_t id = state_->nextId++;
    state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) state->observers.erase(id);
    });
  }

 private:
  struct State {
    T value{};
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
  };

  void notify() {
    // Copy first: an observer may change the set of observers.
    auto state = state_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> current(
        state->observers.begin(), state->observers.end());
    for (const auto& [id, observer] : current) {
      if (state->observers.count(id)) (*observer)(state->value);
    }
  }

  std::shared_ptr<State> state_;
};

// Calls `changed` whenever any of `fields` changes; one subscription ends all the observations.
template <class... Ts>
[[nodiscard]] Subscription observeAny(std::function<void()> changed, Observable<Ts>&... fields) {
  auto shared = std::make_shared<std::function<void()>>(std::move(changed));
  auto all = std::make_shared<std::vector<Subscription>>();
  (all->push_back(fields.observe([shared](const Ts&) { (*shared)(); })), ...);
  return Subscription([all] { all->clear(); });
}

// Tells observers that something they read may have changed.
class ChangeSignal {
 public:
  [[nodiscard]] Subscription observe(std::function<void()> changed) {
    return generation_.observe([changed = std::move(changed)](const std::uint64_t&) { changed(); });
  }
  void notify() { generation_.set(generation_.get() + 1); }

 private:
  Observable<std::uint64_t> generation_{0};
};

}  // namespace quill
