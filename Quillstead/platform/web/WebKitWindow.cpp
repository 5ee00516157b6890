/*
 * Builds the Linux notes window and answers for it to a MainWindow. The constructor makes the GTK
 * frame with its kept size, then the network session, the content manager with the other-host
 * filter and the relay's reply handler, the view, the local scheme and the audio server. It
 * connects eight signals whose static handlers pass their news to the owner. Every page load waits
 * on the filter's rules. Pushes to the page go as user messages once the web process's module
 * reports this build's version, as script calls otherwise, and return to script calls when that
 * process ends.
 */
#include "platform/web/WebKitWindow.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <array>
#include <string>

#include "core/L10n.h"
#include "core/Log.h"
#include "platform/GObjectRef.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/web/LightAppearance.h"
#include "platform/web/OtherHostFilter.h"
#include "platform/web/PageMessages.h"
#include "platform/web/ScriptCall.h"
#include "platform/web/WebViewSetup.h"
#include "platform/web/audio/LocalAudioServer.h"
#include "platform/web/scheme/VeltoLocalScheme.h"
#include "window/NativeBridge.h"
#include "window/PageScript.h"
#include "window/WebAddress.h"

namespace quill::web {

namespace {

using window::MainWindow;

// A function-local static, so the logger is built on first use and shared by every caller in this
// file.
const Logger& log() {
  static const Logger logger("MainWindow");
  return logger;
}

// Where WebKit keeps the compiled content rules: beside the website data, or in the cache.
std::string contentRulesFolder(const std::optional<std::string>& dataDirectory) {
  // With a data folder "/d" the rules go to "/d/content-rules"; without one, they go under the
  // user's cache folder.
  if (dataDirectory) return *dataDirectory + "/content-rules";
  return std::string(g_get_user_cache_dir()) + "/Quillstead/content-rules";
}

// Empty while the view has no URI, as before its first load; the lambda given to the audio server
// reads the URL through this at each call.
std::optional<std::string> viewURL(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

// The end of a script sent to the page without waiting for its value: a failure is only worth
// a debug line, since the page may be between loads.
template <JSCValue* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void scriptSent(GObject* source, GAsyncResult* result, gpointer) {
  // Templated on the finish function, so one callback serves both evaluate and the async function
  // call; any value returned is unused and only released.
  GError* error = nullptr;
  if (JSCValue* value = finish(WEBKIT_WEB_VIEW(source), result, &error)) g_object_unref(value);
  if (error) {
    log().debug("emit failed: ", error->message);
    g_error_free(error);
  }
}

}  // namespace

// Members go in the reverse order of their declaration: the signal handlers and the servers before
// the view, the view before its content manager and session.
struct WebKitWindow::Impl {
  Impl(MainWindow& o, Options opts);
  ~Impl();

  // The hosts whose pages the main frame may request: the site's and the offline page's.
  std::set<std::string> pageHosts() const {
    // Copies the owner's hosts and adds the offline page's host, so the filter also lets the
    // offline page load in the main frame.
    std::set<std::string> hosts = owner.hosts();
    hosts.insert(window::NativeBridge::offlineHost());
    return hosts;
  }

  void setUpFrame();
  void connectSignals();
  void sizeChanged();
  bool saveSize();
  // Passed on to the owner: a true result stops GTK's close, so the window stays open.
  bool closeRequested() { return owner.closeRequested(); }
  // The event's details are dropped; the owner only learns that the user acted.
  void userEvent(const UserEvent&) { owner.userEvent(); }

  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI, GError* error,
                               gpointer data);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer data);
  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer data);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data);

  MainWindow& owner;
  Options options;
  // Bound to options.frameStore when set, else to the standard defaults; it is initialised from
  // options, so it must stay declared after options.
  UserDefaults& frames;
  Gtk::Window window;
  GRef<WebKitNetworkSession> session;
  GRef<WebKitUserContentManager> content;
  std::unique_ptr<OtherHostFilter> otherHosts;
  GRef<WebKitWebView> view;
  std::optional<VeltoLocalScheme> scheme;
  // One entry per handler connected in connectSignals; the array's size must match that list.
  std::array<SignalConnection, 8> signals;
  std::unique_ptr<LocalAudioServer> audio;
  // The pending save timer, replaced at each size change.
  sigc::connection sizeSaver;
  // Set by a load failure and cleared at the next load start, so one failed load does not also
  // report loadFinished.
  bool loadFailed = false;
  // The app's module in the current web process said it is there.
  bool pushByMessage = false;
};

// The steps run in dependency order: the content manager comes before the filter and the view that
// take it, and the view before the scheme, the signals and the audio server that take the view.
WebKitWindow::Impl::Impl(MainWindow& o, Options opts)
    : owner(o),
      options(std::move(opts)),
      frames(options.frameStore ? *options.frameStore : standardDefaults()) {
  VeltoLocalScheme::registerOnce();
  useWebProcessModules(options.webProcessModules.value_or(appWebProcessModules()));
  setUpFrame();
  session = makeNetworkSession(options.dataDirectory, options.proxy);
  content = makeContentManager();
  otherHosts =
      std::make_unique<OtherHostFilter>(content.get(), contentRulesFolder(options.dataDirectory));
  // Registers a script message handler that can reply, in the relay's world rather than the
  // page's.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), window::handlerName, window::relayWorld);
  view = makeWebView(session.get(), content.get(), owner.appVersion(), options.mockCaptureDevices);
  scheme.emplace(view.get(), owner);
  connectSignals();
  // A screen reader names the page area by what it shows, not by the widget's type.
  gtk_accessible_update_property(GTK_ACCESSIBLE(view.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 tr("Meetings and notes").c_str(), -1);
  window.set_child(*Glib::wrap(GTK_WIDGET(view.get())));
  // Each user event on the window reaches userEvent, which tells the owner.
  desktop::ClickJudge::shared().watch(window, sigc::mem_fun(*this, &Impl::userEvent));
  // The lambda holds the raw view pointer, so the destructor resets the server while the view
  // still exists.
  audio = std::make_unique<LocalAudioServer>(owner.localAudio(),
                                             [view = view.get()] { return viewURL(view); });
}

WebKitWindow::Impl::~Impl() {
  // A pending save would otherwise fire after this Impl is gone.
  sizeSaver.disconnect();
  // The scheme, the filter and the audio server go first, while the view and content manager they
  // were built with still exist.
  scheme.reset();
  otherHosts.reset();
  audio.reset();
  // Disconnected by hand so no handler runs with this Impl partly destroyed.
  for (SignalConnection& signal : signals) signal.disconnect();
  // Detaches the view from the window before the members unwind.
  window.unset_child();
}

void WebKitWindow::Impl::setUpFrame() {
  window.set_title("Velto");
  // The smallest size, which the kept size is also checked against.
  window.set_size_request(1000, 680);
  // GTK places windows itself; of the frame, the size is what can be kept between runs.
  const auto width = frames.integer("VeltoMainWindow.width");
  const auto height = frames.integer("VeltoMainWindow.height");
  // A kept size below the minimum, or none, falls back to 1240 by 800: a kept width of 900 gives
  // 1240, while 1100 stays 1100.
  window.set_default_size(width && *width >= 1000 ? int(*width) : 1240,
                          height && *height >= 680 ? int(*height) : 800);
  // Both default-size properties change as the user resizes; each change restarts the save timer.
  window.property_default_width().signal_changed().connect(
      sigc::mem_fun(*this, &Impl::sizeChanged));
  window.property_default_height().signal_changed().connect(
      sigc::mem_fun(*this, &Impl::sizeChanged));
  // Connected before the default handler (the after flag is false), so the owner's answer can stop
  // the close.
  window.signal_close_request().connect(sigc::mem_fun(*this, &Impl::closeRequested), false);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("window.velto-notes { background-color: #EEF0F3; }");
  window.add_css_class("velto-notes");
  // Added for the whole display at application priority so it outranks the theme; the velto-notes
  // class confines it to this window.
  Gtk::StyleContext::add_provider_for_display(window.get_display(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  keepLightAppearance(window.get_display()->gobj());
}

void WebKitWindow::Impl::connectSignals() {
  // Each connection passes this Impl as data, which the static handlers cast back; the content
  // signal's detail narrows it to one handler's messages.
  WebKitWebView* v = view.get();
  signals = {
      SignalConnection(content.get(), "script-message-with-reply-received::velto",
                       G_CALLBACK(&Impl::onScriptMessage), this),
      SignalConnection(v, "decide-policy", G_CALLBACK(&Impl::onDecidePolicy), this),
      SignalConnection(v, "create", G_CALLBACK(&Impl::onCreate), this),
      SignalConnection(v, "load-changed", G_CALLBACK(&Impl::onLoadChanged), this),
      SignalConnection(v, "load-failed", G_CALLBACK(&Impl::onLoadFailed), this),
      SignalConnection(v, "web-process-terminated", G_CALLBACK(&Impl::onWebProcessTerminated),
                       this),
      SignalConnection(v, "permission-request", G_CALLBACK(&Impl::onPermissionRequest), this),
      SignalConnection(v, "user-message-received", G_CALLBACK(&Impl::onUserMessage), this)};
}

// Written once a resize has settled, not at every step of it.
void WebKitWindow::Impl::sizeChanged() {
  // With size changes at 0, 200 and 400 ms, only the timer started at 400 ms survives, and it
  // saves at 900 ms.
  sizeSaver.disconnect();
  sizeSaver = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Impl::saveSize), 500);
}

bool WebKitWindow::Impl::saveSize() {
  int w = 0, h = 0;
  window.get_default_size(w, h);
  // A zero size is not stored.
  if (w > 0 && h > 0) {
    frames.setInteger("VeltoMainWindow.width", w);
    frames.setInteger("VeltoMainWindow.height", h);
  }
  // Returning false removes the timeout source, so the next size change must start a new one.
  return false;  // once
}

// The relay's message: the reply is kept until the bridge answers, however late.
gboolean WebKitWindow::Impl::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // A message that is not a string is relayed as empty text.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string relayText = text ? text : "";
  g_free(text);
  // The reply and the JS context are referenced so they outlive this handler; the callback drops
  // both after answering, so it is meant to run once.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  self->owner.receive(relayText, [reply, context](std::optional<std::string> json,
                                                  std::optional<std::string> error) {
    if (json) {
      // The answer is a JS string holding the JSON text, made in the message's own context.
      JSCValue* answer = jsc_value_new_string(context, json->c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
    } else {
      // Without JSON the page gets an error; with no error text either, an empty error message.
      webkit_script_message_reply_return_error_message(reply, error.value_or("").c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  // TRUE tells WebKit the reply is handled here, even though it is given later.
  return TRUE;
}

gboolean WebKitWindow::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Responses go to the owner with their URL (empty when absent), status and whether this is the
  // main frame's main resource.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
    const char* uri = webkit_uri_response_get_uri(r);
    const bool ok = self->owner.responsePolicy(
        uri ? uri : "", static_cast<int>(webkit_uri_response_get_status_code(r)),
        webkit_response_policy_decision_is_main_frame_main_resource(response));
    ok ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A navigation without a URL is refused.
  if (!uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A request for a new window never opens one here; the owner gets the URL instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    self->owner.newWindowRequested(uri);
    return TRUE;
  }
  // Every other navigation is used or ignored by the owner's answer; returning TRUE means the
  // decision has been made.
  self->owner.navigationAction(uri) ? webkit_policy_decision_use(decision)
                                    : webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* WebKitWindow::Impl::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                                        gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
    static_cast<Impl*>(data)->owner.newWindowRequested(uri);
  // Returning no widget means WebKit creates no new view; the URL, if there was one, went to the
  // owner.
  return nullptr;
}

void WebKitWindow::Impl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // A view with no URI reports an empty URL.
  const std::string url = viewURL(view).value_or("");
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Cleared at each start so an earlier load's failure does not hide this load's finish.
      self->loadFailed = false;
      self->owner.mainFrameLoadStarted(url);
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->owner.mainFrameCommitted();
      break;
    case WEBKIT_LOAD_FINISHED:
      // WebKit still sends FINISHED after a failure; the flag keeps the owner from hearing both
      // loadFailed and loadFinished for one load.
      if (!self->loadFailed) self->owner.loadFinished(url);
      break;
    default:
      break;
  }
}

gboolean WebKitWindow::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI,
                                          GError* error, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->loadFailed = true;
  const std::string domain = g_quark_to_string(error->domain);
  // A load the other-host rules refused is not reported as an error: the owner gets the held-back
  // URL instead.
  if (OtherHostFilter::isOtherHostRefusal(domain, error->code)) {
    self->owner.mainFrameHeldBack(failingURI ? failingURI : "");
  } else {
    self->owner.loadFailed(window::LoadError{domain, error->code, error->message});
  }
  return TRUE;  // no built-in error page: the view keeps what it shows
}

void WebKitWindow::Impl::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The next process's module says it is there again; until then pushes are script calls.
  self->pushByMessage = false;
  // The push mode is reset first, so any push the owner makes in reply goes by script call.
  self->owner.webProcessEnded();
}

gboolean WebKitWindow::Impl::onUserMessage(WebKitWebView*, WebKitUserMessage* message,
                                           gpointer data) {
  // Other messages return FALSE so WebKit treats them as not handled here.
  if (g_strcmp0(webkit_user_message_get_name(message), pageMessages::ready) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Only a uint32 equal to this build's version turns message pushes on; a missing parameter,
  // another type or another number turns them off, so a module saying 2 against version 1 leaves
  // script calls in use.
  const bool sameBuild = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32) &&
                         g_variant_get_uint32(parameters) == pageMessages::version;
  auto* self = static_cast<Impl*>(data);
  self->pushByMessage = sameBuild;
  if (!sameBuild) log().error("the web process's page module is of another build; not used");
  return TRUE;
}

gboolean WebKitWindow::Impl::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                                 gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Any other kind of request is denied.
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = self->owner.mediaPermission(webkit_user_media_permission_is_for_audio_device(media),
                                        webkit_user_media_permission_is_for_video_device(media));
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Listing the devices is judged as a request for audio only.
    allow = self->owner.mediaPermission(true, false);
  }
  allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
  return TRUE;
}

WebKitWindow::WebKitWindow(MainWindow& owner, Options options)
    : impl_(std::make_unique<Impl>(owner, std::move(options))) {}

WebKitWindow::~WebKitWindow() = default;

std::function<std::unique_ptr<window::WebView>(MainWindow&)> WebKitWindow::factory(
    Options options) {
  // The options are copied into the factory, so each window it makes gets its own copy.
  return [options](MainWindow& owner) { return std::make_unique<WebKitWindow>(owner, options); };
}

void WebKitWindow::load(const std::string& url) {
  WebKitWebView* view = impl_->view.get();
  // The hosts are read now, at the call, and the view pointer and URL are copied into the callback
  // that runs once the rules are ready.
  impl_->otherHosts->whenReady(impl_->pageHosts(), [view, url] {
    WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
    webkit_web_view_load_request(view, request);
    g_object_unref(request);
  });
}

void WebKitWindow::loadHTML(const std::string& html, const std::string& baseURL) {
  // Through the same wait as load(), so that a later page never loses to an earlier one.
  WebKitWebView* view = impl_->view.get();
  impl_->otherHosts->whenReady(impl_->pageHosts(), [view, html, baseURL] {
    webkit_web_view_load_html(view, html.c_str(), baseURL.c_str());
  });
}

// Unlike load, these go straight to the view without waiting for the filter's rules.
void WebKitWindow::reload() { webkit_web_view_reload(impl_->view.get()); }

void WebKitWindow::goBack() { webkit_web_view_go_back(impl_->view.get()); }

void WebKitWindow::stopLoading() { webkit_web_view_stop_loading(impl_->view.get()); }

std::string WebKitWindow::currentURL() const {
  const char* uri = webkit_web_view_get_uri(impl_->view.get());
  // Empty before any load.
  return uri ? uri : "";
}

void WebKitWindow::evaluate(const std::string& script) {
  // The script's value is discarded in scriptSent; a failure only reaches the debug log.
  webkit_web_view_evaluate_javascript(
      impl_->view.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
      scriptSent<webkit_web_view_evaluate_javascript_finish>, nullptr);
}

void WebKitWindow::emitJSON(const std::string& json) {
  if (impl_->pushByMessage) {
    // One message and no reply: about a third of what a script call costs the two processes
    // (bench/page-push), which at ten statuses a second is most of a showing page's cost.
    webkit_web_view_send_message_to_page(
        impl_->view.get(),
        webkit_user_message_new(pageMessages::emit, g_variant_new_string(json.c_str())), nullptr,
        nullptr, nullptr);
    return;
  }
  // One constant function body, compiled once by the page; only the argument changes.
  GVariantBuilder arguments;
  // The argument dictionary maps "record" to the JSON text, which receiverCall parses in the page.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "record", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(
      impl_->view.get(), pageMessages::receiverCall, -1, g_variant_builder_end(&arguments), nullptr,
      nullptr, nullptr, scriptSent<webkit_web_view_call_async_javascript_function_finish>, nullptr);
}

Task<std::optional<nlohmann::json>> WebKitWindow::callAsync(std::string functionBody) {
  // The body is copied into the awaiter, which lives in this coroutine's frame until the call
  // finishes and resumes it.
  ScriptCall call(impl_->view.get(), functionBody);
  co_return co_await call;
}

void WebKitWindow::openInBrowser(const std::string& url) {
  if (impl_->options.openExternally) {
    impl_->options.openExternally(url);
    return;
  }
  GError* error = nullptr;
  // On failure the URL is logged in its loggable form, not as given.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    log().error("could not open ", window::WebAddress::loggable(url), ": ",
                error ? error->message : "?");
    g_clear_error(&error);
  }
}

std::string WebKitWindow::localAudioURL(const std::string& key) const {
  // Calls the server created in the constructor, which lasts until the destructor.
  return impl_->audio->url(key);
}

void WebKitWindow::present() {
  // Made visible first, then raised and focused.
  impl_->window.set_visible(true);
  impl_->window.present();
}

void WebKitWindow::hide() { impl_->window.set_visible(false); }

bool WebKitWindow::isVisible() const { return impl_->window.get_visible(); }

bool WebKitWindow::isKey() const { return impl_->window.is_active(); }

// The app's activity as the shared ClickJudge sees it, not this window's focus.
bool WebKitWindow::appActive() const { return desktop::ClickJudge::shared().appActive(); }

Gtk::Window& WebKitWindow::gtkWindow() { return impl_->window; }

bool WebKitWindow::pushesByMessage() const { return impl_->pushByMessage; }

void WebKitWindow::terminateWebProcess() {
  // WebKit then emits web-process-terminated, whose handler resets pushByMessage and tells the
  // owner.
  webkit_web_view_terminate_web_process(impl_->view.get());
}

void WebKitWindow::savePageSnapshot(const std::string& pngPath, std::function<void(bool)> done) {
  struct Request {
    std::string path;
    std::function<void(bool)> done;
  };
  // The request is heap-allocated and handed to the callback as data; the callback takes it back
  // into a unique_ptr, so it is freed once done has run.
  webkit_web_view_get_snapshot(
      impl_->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        GdkTexture* texture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // The error's text is dropped; done only learns false.
        g_clear_error(&error);
        // A missing texture and a failed write both report false.
        const bool saved = texture && gdk_texture_save_to_png(texture, request->path.c_str());
        if (texture) g_object_unref(texture);
        request->done(saved);
      },
      new Request{pngPath, std::move(done)});
}

std::string WebKitWindow::userAgent() const {
  // Read from the view's current settings at each call.
  return webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->view.get()));
}

}  // namespace quill::web
