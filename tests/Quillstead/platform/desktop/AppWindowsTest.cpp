#include "platform/desktop/AppWindows.h"

#include <gtest/gtest.h>

#include <gtkmm/button.h>

#include "ui/UiTest.h"

#include <gdk/x11/gdkx.h>

namespace quill::desktop {
namespace {

using namespace uitest;

constexpr const char* appId = "ai.kelmorand.velto.windows-test";

unsigned long xidOf(Gtk::Window& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

// A window class of the app's own, as the panel's is.
class OwnWindow : public Gtk::Window {
 public:
  OwnWindow() { set_child(button); }
  Gtk::Button button{"Press"};
};

class AppWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) {
      if (std::getenv("CI")) FAIL() << "no display to reach (DISPLAY is unset or refused)";
      GTEST_SKIP() << "no display";
    }
    app_ = Gtk::Application::create(appId, Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app_->register_application());
    app_->add_action("count", [this] { ++pressed_; });
    app_->set_accel_for_action("app.count", "<Control>n");
  }

  Glib::RefPtr<Gtk::Application> app_;
  int pressed_ = 0;
};

// Windows made before and after, plain or of the app's own classes, belong to the app before
// they are first shown, so the desktop reads the app's id and icon off each; the app's keyboard
// commands work in every one of them, also after it was hidden and shown again.
TEST_F(AppWindowsTest, EveryWindowBelongsToTheAppFromItsFirstShowing) {
  Gtk::Window before;
  AppWindows windows(app_, "ai.kelmorand.velto", QUILL_BINARY_DIR "/Quillstead/shell/icons");
  Gtk::Window plain;
  OwnWindow own;
  struct Case {
    const char* name;
    Gtk::Window& window;
  };
  for (const Case& c :
       {Case{"made before", before}, Case{"plain", plain}, Case{"own class", own}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.window.get_application(), app_);
    c.window.set_title(c.name);
    ASSERT_TRUE(showAndWait(c.window));
    const unsigned long xid = xidOf(c.window);
    EXPECT_EQ(textProperty(xid, "_GTK_APPLICATION_ID"), appId);
    auto icon = cardinalProperty(xid, "_NET_WM_ICON");
    EXPECT_TRUE(icon && icon->size() > 2) << "the icon from the theme";

    const int before = pressed_;
    ASSERT_TRUE(pressKey(c.window, "ctrl+n"));
    EXPECT_TRUE(pumpUntil([&] { return pressed_ == before + 1; })) << "the keys of the app";
    c.window.set_visible(false);
    ASSERT_TRUE(showAndWait(c.window));
    ASSERT_TRUE(pressKey(c.window, "ctrl+n"));
    EXPECT_TRUE(pumpUntil([&] { return pressed_ == before + 2; })) << "shown again";
    c.window.set_visible(false);
  }
}

}  // namespace
}  // namespace quill::desktop
