#pragma once

#include <coroutine>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace quill::web {

// Awaits an async function body run in the page's world of the main frame: its result as JSON,
// none when the call fails or gives no object. The view must outlive the wait. Main thread only.
class ScriptCall {
 public:
  ScriptCall(WebKitWebView* view, std::string body) : view_(view), body_(std::move(body)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting);
  std::optional<nlohmann::json> await_resume() { return std::move(result_); }

 private:
  static void finished(GObject* source, GAsyncResult* result, void* data);

  WebKitWebView* view_;
  std::string body_;
  std::coroutine_handle<> awaiting_;
  std::optional<nlohmann::json> result_;
};

}  // namespace quill::web
