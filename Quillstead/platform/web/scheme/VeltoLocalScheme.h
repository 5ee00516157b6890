#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace quill::window {
class MainWindow;
}

namespace quill::web {

// The velto-local scheme, shared by every view of the process: a request for
// velto-local://audio/<key> is answered from the local audio of the window that made it, and
// a request of a view that no window claims fails. Main thread only.
class VeltoLocalScheme {
 public:
  // Registers the scheme (secure, CORS-enabled) with WebKit's default context; later calls do
  // nothing. Must come before the first view loads a page.
  static void registerOnce();

  // While this lives, the scheme answers `view`'s requests from `owner`'s local audio.
  VeltoLocalScheme(WebKitWebView* view, window::MainWindow& owner);
  ~VeltoLocalScheme();
  VeltoLocalScheme(const VeltoLocalScheme&) = delete;
  VeltoLocalScheme& operator=(const VeltoLocalScheme&) = delete;

 private:
  WebKitWebView* view_;
};

}  // namespace quill::web
