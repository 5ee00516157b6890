#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/UserDefaults.h"
#include "window/MainWindow.h"
#include "window/WebView.h"

namespace Gtk {
class Window;
}

namespace quill::web {

// The notes window on Linux: a GTK window holding one WebKitGTK view, with the page script and
// its relay, the velto-local scheme, a loopback server for the audio of media elements, and the
// window's reports wired to a MainWindow. Main thread only.
class WebKitWindow final : public window::WebView {
 public:
  struct Options {
    // Website data (cookies, storage) and cache; none: the user's default, kept across runs.
    std::optional<std::string> dataDirectory;
    // Opens a URL outside the app; none: the desktop's default handler.
    std::function<void(const std::string&)> openExternally;
    // WebKit's stand-in camera and microphone instead of the machine's (for tests).
    bool mockCaptureDevices = false;
    // Where the window's size is kept between runs ("VeltoMainWindow.width" and ".height");
    // none: the app's standard settings.
    UserDefaults* frameStore = nullptr;
    // An HTTP proxy for every host but the loopback ones (for tests that need other host names).
    std::optional<std::string> proxy;
    // The folder of the app's module for the web process; none: the app's own. Taken by the
    // process's first window only.
    std::optional<std::string> webProcessModules;
  };

  WebKitWindow(window::MainWindow& owner, Options options);
  ~WebKitWindow() override;

  // The factory MainWindow's configuration takes.
  static std::function<std::unique_ptr<window::WebView>(window::MainWindow&)> factory(
      Options options);

  void load(const std::string& url) override;
  void loadHTML(const std::string& html, const std::string& baseURL) override;
  void reload() override;
  void goBack() override;
  void stopLoading() override;
  std::string currentURL() const override;
  void evaluate(const std::string& script) override;
  void emitJSON(const std::string& json) override;
  Task<std::optional<nlohmann::json>> callAsync(std::string functionBody) override;
  void openInBrowser(const std::string& url) override;
  std::string localAudioURL(const std::string& key) const override;
  void present() override;
  void hide() override;
  bool isVisible() const override;
  bool isKey() const override;
  bool appActive() const override;

  Gtk::Window& gtkWindow();
  // Whether pushes go to the page as user messages to the app's module (its web process said
  // it is there), not as script calls.
  bool pushesByMessage() const;
  // For tests and the inspector: ends the web content process as a crash would.
  void terminateWebProcess();
  // Renders what the page shows now into a PNG file; `done` gets whether it was written.
  void savePageSnapshot(const std::string& pngPath, std::function<void(bool)> done);
  // The user agent the view sends.
  std::string userAgent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::web
