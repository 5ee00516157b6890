// The web-process end of the user-message channel: each "status" message's text is handed to
// the page's receiver, as the notes window's pushes are.
#include <webkit/webkit-web-process-extension.h>

namespace {

// The main frame's receiver, made again each time a new document gets its window object.
void windowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* emit = jsc_context_evaluate(
      context, "(s => { if (window.velto) window.velto._emit(JSON.parse(s)); })", -1);
  g_object_set_data_full(G_OBJECT(page), "emit", emit, g_object_unref);
  g_object_unref(context);
}

gboolean received(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "status") != 0) return FALSE;
  auto* emit = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), "emit"));
  if (!emit) return TRUE;
  const char* json = g_variant_get_string(webkit_user_message_get_parameters(message), nullptr);
  g_object_unref(jsc_value_function_call(emit, G_TYPE_STRING, json, G_TYPE_NONE));
  return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(received), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowCleared), nullptr);
}
