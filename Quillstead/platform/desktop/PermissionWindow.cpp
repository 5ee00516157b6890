#include "platform/desktop/PermissionWindow.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/windowgroup.h>

#include "core/L10n.h"
#include "core/Runtime.h"
#include "permissions/AppRelaunch.h"
#include "permissions/SoundSettings.h"
#include "platform/desktop/MenuPanel.h"
#include "platform/desktop/PermissionWindowView.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/Trash.h"

namespace quill::desktop {

PermissionWindow::PermissionWindow(Services services) : services_(std::move(services)) {
  PermissionFlow::Hooks& hooks = services_.hooks;
  if (!hooks.trash) hooks.trash = [](const std::filesystem::path& folder) { moveToTrash(folder); };
  if (!hooks.openSettings) hooks.openSettings = &SoundSettings::open;
  if (!hooks.relaunch)
    hooks.relaunch = [](RecordingSession& session) { AppRelaunch::relaunch(&session); };
}

PermissionWindow::~PermissionWindow() {
  *self_ = nullptr;
  tearDown();
}

void PermissionWindow::show() {
  CloudService* cloud = services_.cloud;
  show(*services_.center, *services_.session,
       [cloud](std::filesystem::path folder) { return cloud->offerUpload(std::move(folder)); });
}

void PermissionWindow::show(PermissionCenter& permissions, RecordingSession& session,
                            std::function<Task<void>(std::filesystem::path)> offerUpload) {
  if (window_ && flow_) {
    if (!std::holds_alternative<PermissionFlow::Testing>(*flow_->phase))
      flow_->phase = PermissionFlow::Ready{};
    flow_->permissions().refresh();
    bringToFront();
    return;
  }
  PermissionFlow::Hooks hooks = services_.hooks;
  hooks.offerUpload = std::move(offerUpload);
  flow_ = PermissionFlow::make(
      {permissions, session, services_.clock, services_.defaults, std::move(hooks)});
  permissions.refresh();

  window_ = std::make_unique<Gtk::Window>();
  window_->set_hide_on_close(false);

  std::weak_ptr<PermissionWindow*> weak = self_;
  const auto act = [weak](const PermissionWindowAction& action) {
    if (auto self = weak.lock(); self && *self && (*self)->live_) (*self)->live_->dispatch(action);
  };
  auto* view = Gtk::make_managed<PermissionWindowView>(act);
  view_ = view;
  frame_ = frame(*window_, *view);

  PermissionLiveView::Hooks liveHooks{[weak] {
                                        if (auto self = weak.lock(); self && *self)
                                          (*self)->close();
                                      },
                                      [weak] {
                                        if (auto self = weak.lock(); self && *self)
                                          (*self)->bringToFront();
                                      }};
  live_ = std::make_unique<PermissionLiveView>(
      flow_, std::move(liveHooks),
      [view](const PermissionScreen& screen) { view->render(permissionView(screen)); });
  view->render(permissionView(live_->screen()));

  // Every route out goes through the close procedure; the system never closes it by itself.
  window_->signal_close_request().connect(
      [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->close();
        return true;
      },
      false);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [act](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Escape) return false;
        act(PermissionWindowAction::done());
        return true;
      },
      false);
  window_->add_controller(keys);
  // Shown again (mapped): the permissions may have changed meanwhile.
  window_->signal_map().connect([weak] {
    if (auto self = weak.lock(); self && *self && (*self)->flow_)
      (*self)->flow_->permissions().refresh();
  });

  if (Gtk::Window* sheetParent = parent ? parent() : nullptr) {
    window_->set_transient_for(*sheetParent);
    // A modal window holds every window of its group. In a group of their own the sheet holds
    // its parent alone: the tray's panel and the app's other windows go on answering.
    group_ = Gtk::WindowGroup::create();
    group_->add_window(*sheetParent);
    group_->add_window(*window_);
    window_->set_modal(true);
  }
  if (services_.activation) {
    activeObserver_ = services_.activation->onBecameActive([weak] {
      if (auto self = weak.lock(); self && *self && (*self)->flow_)
        (*self)->flow_->permissions().refresh();
    });
  }
  bringToFront();
}

std::unique_ptr<FixedWidth> PermissionWindow::frame(Gtk::Window& window,
                                                    PermissionWindowView& view) {
  window.set_title(tr("Velto Permissions"));
  window.set_resizable(false);
  window.set_titlebar(view.header());
  // The width holds whatever the texts would like: they wrap instead. A phase whose texts run
  // longer than the window (two problem cards in a wordy language) scrolls.
  auto held = std::make_unique<FixedWidth>(view, width);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller->set_size_request(width, height);
  // GTK names its scroll bars by their type; a screen reader scrolls by the focus anyway.
  hideFromScreenReaders(*scroller->get_vscrollbar());
  hideFromScreenReaders(*scroller->get_hscrollbar());
  scroller->set_child(*held);
  window.set_child(*scroller);
  return held;
}

void PermissionWindow::bringToFront() {
  if (!window_) return;
  // A sheet's parent comes forward with it: present the parent first, then the sheet.
  if (Gtk::Window* sheetParent = window_->get_transient_for()) sheetParent->present();
  window_->present();
}

void PermissionWindow::close() {
  if (!window_) return;
  window_->set_visible(false);
  tearDown();
}

void PermissionWindow::tearDown() {
  if (flow_) flow_->close();
  // The parent goes back to the app's own group, where an alert holds it as it holds the rest.
  if (Gtk::Window* sheetParent = window_ ? window_->get_transient_for() : nullptr;
      group_ && sheetParent && sheetParent->get_group() == group_)
    group_->remove_window(*sheetParent);
  group_.reset();
  activeObserver_.reset();
  live_.reset();
  view_ = nullptr;
  // The window may be in the middle of delivering the press that closed it: let it go once
  // that is done.
  if (window_) {
    std::shared_ptr<Gtk::Window> leaving(window_.release());
    std::shared_ptr<FixedWidth> frame(frame_.release());
    postToMain([leaving, frame] {});
  }
  flow_.reset();
}

}  // namespace quill::desktop
