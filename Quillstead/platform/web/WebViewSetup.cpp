/*
 * Builds the parts of a web view: a network session with optional private storage and a proxy, a
 * content manager holding two document-start scripts, and the view itself with its settings. It
 * also finds the folder of the web-process module and registers that folder once with the default
 * context. Callers make the session and content manager first and pass both to makeWebView.
 * useWebProcessModules must run before WebKit starts its first web process.
 */
#include "platform/web/WebViewSetup.h"

#include <webkit/webkit.h>

#include <string_view>

#include "core/Paths.h"
#include "window/PageScript.h"

namespace quill::web {

namespace {

// WebKit connects ahead of time to hosts a navigation or a page's hint may need; another host
// must not hear from the window before its navigation is decided (and then it never does).
void withoutPreconnect(WebKitSettings* settings) {
  // The caller owns the list of every known feature and releases it after the loop. Features are
  // matched by identifier, so if none is "LinkPreconnect" the settings are left as they are.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "LinkPreconnect")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

std::string appWebProcessModules() {
  if (paths::installedLayout()) {
    // Installed, the folder sits beside the executable's folder: an executable in /usr/bin gives
    // /usr/lib/quillstead/web-process.
    return (paths::executableDir().parent_path() / "lib" / "quillstead" / "web-process").string();
  }
  // Otherwise it is a path fixed when the program is built.
  return QUILL_WEB_PROCESS_MODULES;
}

void useWebProcessModules(const std::string& folder) {
  // A function-local static is initialised only on the first call, so a later call with another
  // folder changes nothing.
  static const bool once = [&] {
    webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(),
                                                            folder.c_str());
    return true;
  }();
  (void)once;
}

GRef<WebKitNetworkSession> makeNetworkSession(const std::optional<std::string>& dataDirectory,
                                              const std::optional<std::string>& proxy) {
  GRef<WebKitNetworkSession> session;
  if (dataDirectory) {
    // For example "/tmp/x" keeps website data in /tmp/x/data and the cache in /tmp/x/cache.
    const std::string data = *dataDirectory + "/data";
    const std::string cache = *dataDirectory + "/cache";
    session.reset(webkit_network_session_new(data.c_str(), cache.c_str()));
  } else {
    // The default session belongs to WebKit, so shareRef takes a reference of its own for the
    // returned GRef.
    session = shareRef(webkit_network_session_get_default());
  }
  if (proxy) {
    // Loopback hosts bypass the proxy. The API needs this array to end in a null entry.
    const char* direct[] = {"127.0.0.1", "localhost", "::1", nullptr};
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy->c_str(), direct);
    webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                              settings);
    webkit_network_proxy_settings_free(settings);
  }
  return session;
}

GRef<WebKitUserContentManager> makeContentManager() {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      window::relayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, window::relayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), relay);
  // The content manager holds its own reference once the script is added, so the local one is
  // dropped.
  webkit_user_script_unref(relay);
  WebKitUserScript* page =
      webkit_user_script_new(window::pageScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), page);
  webkit_user_script_unref(page);
  return content;
}

GRef<WebKitWebView> makeWebView(WebKitNetworkSession* session, WebKitUserContentManager* content,
                                const std::string& appVersion, bool mockCaptureDevices) {
  GRef<WebKitSettings> settings(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_enable_developer_extras(s, TRUE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, TRUE);
  // Fake capture devices are used only when asked for; otherwise media streams use the real
  // devices.
  if (mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
  withoutPreconnect(s);
  webkit_settings_set_user_agent_with_application_details(s, "VeltoMac", appVersion.c_str());

  // A WebKitWebView is a widget whose first reference is floating; sinkRef takes that reference
  // into the returned GRef.
  auto view = sinkRef(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                   "user-content-manager", content, "settings", s, nullptr)));
  // The 8-bit channel values are divided by 255 into GdkRGBA's 0 to 1 range, with full opacity.
  const GdkRGBA pageColor{238 / 255.0f, 240 / 255.0f, 243 / 255.0f, 1.0f};
  webkit_web_view_set_background_color(view.get(), &pageColor);
  return view;
}

}  // namespace quill::web
