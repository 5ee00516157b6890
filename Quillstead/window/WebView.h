#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Task.h"

namespace quill::window {

// The notes window as the platform builds it: one window whose only content is one web view.
// MainWindow drives it; the platform reports back through MainWindow's callbacks. Main thread.
class WebView {
 public:
  virtual ~WebView() = default;

  // Loads a page; the window keeps its own time-out for the site request.
  virtual void load(const std::string& url) = 0;
  virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void reload() = 0;
  virtual void goBack() = 0;
  virtual void stopLoading() = 0;
  // The main frame's URL, empty when none.
  virtual std::string currentURL() const = 0;
  // Runs `script` in the page's own world of the main frame; a failure is logged at debug level.
  virtual void evaluate(const std::string& script) = 0;
  // Hands one event record, as JSON text, to the page object's `_emit`.
  virtual void emitJSON(const std::string& json) {
    evaluate("window.velto && window.velto._emit(" + json + ");");
  }
  // Runs an async function body in the page's world of the main frame and gives its result as
  // JSON; none when it fails. The body is taken by value: the task starts only when awaited.
  virtual Task<std::optional<nlohmann::json>> callAsync(std::string functionBody) = 0;
  // Hands a URL to the user's default browser or mail program.
  virtual void openInBrowser(const std::string& url) = 0;
  // The address at which media elements of the page can play local audio for `key`.
  virtual std::string localAudioURL(const std::string& key) const = 0;

  virtual void present() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // The window has the keyboard focus.
  virtual bool isKey() const = 0;
  // One of the app's windows has the keyboard focus.
  virtual bool appActive() const = 0;
};

}  // namespace quill::window
