#pragma once

#include <gtkmm/window.h>
#include <gtkmm/windowgroup.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/Clock.h"
#include "core/Observable.h"
#include "permissions/PermissionFlow.h"
#include "permissions/PermissionLiveView.h"
#include "shell/MenuServices.h"

namespace quill {
class UserDefaults;
}

namespace quill::desktop {

class FixedWidth;
class PermissionWindowView;

// The permission window: both permissions, the live meters and the self-test, as a sheet (a
// window transient for the parent and modal to it alone) or free-standing. One per process; each opening makes
// a new flow, and closing by any route cancels a running test. Main thread only.
class PermissionWindow final : public MenuPermissionWindow {
 public:
  struct Services {
    Clock& clock;
    UserDefaults& defaults;
    AppActivation* activation = nullptr;
    // Trash, settings and relaunch for the flows, by default the Trash, the sound settings and
    // the app's relaunch; `offerUpload` comes with each `show`.
    PermissionFlow::Hooks hooks;
    // What `show()` without arguments opens the window over: the centre, the session and the
    // account service's upload offer.
    PermissionCenter* center = nullptr;
    RecordingSession* session = nullptr;
    CloudService* cloud = nullptr;
  };

  // The fixed size of the window's content below its title bar, in every language.
  static constexpr int width = 440;
  static constexpr int height = 580;

  explicit PermissionWindow(Services services);
  ~PermissionWindow() override;
  PermissionWindow(const PermissionWindow&) = delete;
  PermissionWindow& operator=(const PermissionWindow&) = delete;

  // The window to show the permission window on as a sheet; none opens it free-standing. Set
  // once by the composition root.
  std::function<Gtk::Window*()> parent;

  // Opens the window with a new flow, or, when open, clears a shown result (a running test
  // goes on), refreshes and brings it forward. `offerUpload` is the cloud's upload offer.
  void show(PermissionCenter& permissions, RecordingSession& session,
            std::function<Task<void>(std::filesystem::path)> offerUpload);
  // The same over the centre, the session and the account service given with the services.
  void show() override;
  void bringToFront();

  // Gives `window` the permission window's title, fixed size, title bar and `view`, held in
  // the returned frame, which the caller keeps as long as the window.
  static std::unique_ptr<FixedWidth> frame(Gtk::Window& window, PermissionWindowView& view);

  bool isOpen() const { return window_ != nullptr; }
  Gtk::Window* window() const { return window_.get(); }
  PermissionFlow* flow() const { return flow_.get(); }
  PermissionWindowView* view() const { return view_; }

 private:
  void close();
  void tearDown();

  Services services_;
  std::unique_ptr<Gtk::Window> window_;
  // The sheet's and its parent's, while the sheet is open.
  Glib::RefPtr<Gtk::WindowGroup> group_;
  std::shared_ptr<PermissionFlow> flow_;
  std::unique_ptr<PermissionLiveView> live_;
  PermissionWindowView* view_ = nullptr;
  std::unique_ptr<FixedWidth> frame_;
  Subscription activeObserver_;
  // The view's hooks hold this weakly and do nothing once the window holder is gone.
  std::shared_ptr<PermissionWindow*> self_ = std::make_shared<PermissionWindow*>(this);
};

}  // namespace quill::desktop
