#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/Observable.h"
#include "core/Task.h"
#include "permissions/PermissionScreen.h"

namespace quill {

// The live side of the permission window: takes snapshots from the flow, its centre and the
// session, hands each to `render` whenever one of them changes, turns the window's actions into
// calls, and refreshes the permissions every 2 s while it lives. Main loop only.
class PermissionLiveView {
 public:
  struct Hooks {
    std::function<void()> close;         // closes the window
    std::function<void()> bringToFront;  // brings the window forward
  };
  static constexpr auto refreshEvery = std::chrono::seconds(2);

  PermissionLiveView(std::shared_ptr<PermissionFlow> flow, Hooks hooks,
                     std::function<void(const PermissionScreen&)> render);
  ~PermissionLiveView();
  PermissionLiveView(const PermissionLiveView&) = delete;
  PermissionLiveView& operator=(const PermissionLiveView&) = delete;

  PermissionScreen screen() const;
  // Tasks started here are neither kept nor awaited: they run on after the window closed.
  void dispatch(const PermissionWindowAction& action);

 private:
  void changed();

  std::shared_ptr<PermissionFlow> flow_;
  Hooks hooks_;
  std::function<void(const PermissionScreen&)> render_;
  std::vector<Subscription> subscriptions_;
  TaskHandle refresh_;
};

}  // namespace quill
