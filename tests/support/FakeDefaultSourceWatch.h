/*
 * A hand-driven default-source watch for tests: defaultSourceIsInput reports `input`, and answer()
 * sets it and then calls every subscribed observer. onChange keeps each callback behind its own
 * shared pointer, so the returned Subscription erases exactly that entry.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "permissions/SystemPermissions.h"

namespace quill::testing {

// A sound server's answer about its default source, and its announcement of a change, by hand.
struct FakeDefaultSourceWatch final : DefaultSourceWatch {
  FakeDefaultSourceWatch() = default;
  explicit FakeDefaultSourceWatch(std::optional<bool> answered) : input(answered) {}

  std::optional<bool> input;
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  std::optional<bool> defaultSourceIsInput() const override { return input; }
  Subscription onChange(std::function<void()> changed) override {
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    observers.push_back(shared);
    return Subscription([this, shared] { std::erase(observers, shared); });
  }
  void answer(std::optional<bool> now) {
    input = now;
    // Iterating over a copy lets an observer unsubscribe during its call without invalidating the
    // loop.
    auto current = observers;
    for (auto& o : current) (*o)();
  }
};

}  // namespace quill::testing
