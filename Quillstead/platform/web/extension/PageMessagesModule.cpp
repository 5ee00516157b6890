// The app's module in the notes window's web process. It hands the statuses and events that the
// window sends as user messages to the page's receiver. A user message is one message with no
// answer; a script call from the window also costs both processes its reply and the conversion
// of its result, which at ten statuses a second while a recording runs is most of what a
// showing page costs (bench/page-push).
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "platform/web/PageMessages.h"

namespace {

namespace messages = quill::web::pageMessages;

constexpr const char* kReceiverKey = "quillstead-receiver";

// Each new document of the main frame gets its own receiver function, kept on the page.
void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const std::string source = std::string("(record => { ") + messages::receiverCall + " })";
  JSCValue* receiver = jsc_context_evaluate(context, source.c_str(), -1);
  if (receiver && !jsc_value_is_function(receiver)) g_clear_object(&receiver);
  jsc_context_clear_exception(context);
  // None (a document that could not take it): its pushes are dropped, as a script call's are.
  g_object_set_data_full(G_OBJECT(page), kReceiverKey, receiver, g_object_unref);
  g_object_unref(context);
}

gboolean messageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), messages::emit) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* receiver = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kReceiverKey));
  if (receiver && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    JSCValue* result = jsc_value_function_call(
        receiver, G_TYPE_STRING, g_variant_get_string(parameters, nullptr), G_TYPE_NONE);
    if (result) g_object_unref(result);
    // A receiver that throws affects that event only, as with a script call.
    jsc_context_clear_exception(jsc_value_get_context(receiver));
  }
  return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(messageReceived), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(messages::ready, g_variant_new_uint32(messages::version)),
      nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
}
