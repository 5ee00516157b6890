#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtkmm/application.h>

namespace quill::desktop {

// Makes every window of the process, those made later included, a window of `app` from the
// moment it exists: the app's actions and shortcuts then work in each, and the desktop groups
// them under the app's id. Each shows the app's icon, looked up by `iconName` in the icon theme,
// which also searches `iconDir` (the icons installed beside the program, wherever its prefix
// is). Main thread only; create before the first window and keep for the life of the app.
class AppWindows {
 public:
  AppWindows(Glib::RefPtr<Gtk::Application> app, const std::string& iconName,
             const std::filesystem::path& iconDir);
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quill::desktop
