/*
 * Lets a coroutine await a script function run in the page. The suspend step starts WebKit's async
 * call with this object as callback data. The callback keeps an object result as parsed JSON and
 * resumes the coroutine, which then takes that result.
 */
#include "platform/web/ScriptCall.h"

#include <webkit/webkit.h>

#include "core/Log.h"

namespace quill::web {

void ScriptCall::await_suspend(std::coroutine_handle<> awaiting) {
  awaiting_ = awaiting;
  webkit_web_view_call_async_javascript_function(view_, body_.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, &ScriptCall::finished, this);
}

void ScriptCall::finished(GObject* source, GAsyncResult* result, void* data) {
  auto* self = static_cast<ScriptCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) {
    if (jsc_value_is_object(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text) {
        // Parses without exceptions: text that is not valid JSON is discarded and leaves the
        // result empty.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) self->result_ = std::move(parsed);
        g_free(text);
      }
    }
    g_object_unref(value);
  } else {
    static const Logger log("MainWindow");
    log.debug("page call failed: ", error ? error->message : "?");
    g_clear_error(&error);
  }
  // Resumes on every outcome, so a failed or non-object call still ends the wait, with no value.
  self->awaiting_.resume();
}

}  // namespace quill::web
