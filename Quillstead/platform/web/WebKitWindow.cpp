#include "platform/web/WebKitWindow.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <coroutine>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "core/Log.h"
#include "core/LogText.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/web/FeedStream.h"
#include "platform/web/OtherHostFilter.h"
#include "window/LocalAudioHandler.h"
#include "window/NativeBridge.h"
#include "window/PageScript.h"
#include "window/WebAddress.h"

namespace quill::web {

namespace {

using window::AudioTask;
using window::LocalAudioHandler;
using window::MainWindow;

const Logger& log() {
  static const Logger logger("MainWindow");
  return logger;
}

// The notes window keeps the light look its pages are made for, whatever the desktop's theme.
// WebKit tells a page that the desktop is dark when the display's settings prefer a dark theme
// or name one ("Adwaita-dark"), and GTK then draws the window dark too; so those settings stay
// light for as long as the app runs, later changes from the desktop included.
void lightenSettings(GtkSettings* settings) {
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  if (preferDark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  for (std::string_view dark : {"-dark", "-Dark", ":dark"}) {
    if (name.size() > dark.size() && name.ends_with(dark)) {
      name.erase(name.size() - dark.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
      break;
    }
  }
}

void keepLightAppearance(GdkDisplay* display) {
  GtkSettings* settings = gtk_settings_get_for_display(display);
  if (!g_object_get_data(G_OBJECT(settings), "quill-kept-light")) {
    g_object_set_data(G_OBJECT(settings), "quill-kept-light", GINT_TO_POINTER(1));
    const auto changed =
        G_CALLBACK(+[](GtkSettings* s, GParamSpec*, gpointer) { lightenSettings(s); });
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", changed, nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", changed, nullptr);
  }
  lightenSettings(settings);
}

// The window behind each view, for the scheme requests that all views share.
std::map<WebKitWebView*, MainWindow*>& registry() {
  static std::map<WebKitWebView*, MainWindow*> views;
  return views;
}

std::string randomToken() {
  std::random_device device;
  std::string token;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) token += digits[word & 15];
  }
  return token;  // 128 bits
}

// One per process: only the app's own pages learn it, through the bridge. Never logged.
const std::string& processToken() {
  static const std::string token = randomToken();
  return token;
}

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// scheme://host[:port] of a page's URL.
std::optional<std::string> pageOrigin(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri || !g_uri_get_host(uri)) {
    if (uri) g_uri_unref(uri);
    return std::nullopt;
  }
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri);
  if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

// --- velto-local: the web view's scheme requests. ---

class SchemeTask final : public AudioTask, public std::enable_shared_from_this<SchemeTask> {
 public:
  SchemeTask(WebKitURISchemeRequest* request, LocalAudioHandler& handler)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), handler_(handler) {}
  ~SchemeTask() override {
    if (stream_) g_object_unref(stream_);
    g_object_unref(request_);
  }

  std::optional<std::string> url() const override {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  std::optional<std::string> rangeHeader() const override {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_);
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (!range) return std::nullopt;
    return std::string(range);
  }
  std::optional<std::string> mainDocument() const override {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  bool respond(int status, const std::map<std::string, std::string>& headers) override {
    std::weak_ptr<SchemeTask> weak = weak_from_this();
    LocalAudioHandler* handler = &handler_;
    const AudioTask* self = this;
    stream_ = feedStreamNew(
        [handler, self, weak] {
          if (weak.lock()) handler->stop(self);
        },
        [weak] {
          if (auto task = weak.lock()) task->drained();
        });
    gint64 length = -1;
    if (const auto it = headers.find("Content-Length"); it != headers.end())
      length = g_ascii_strtoll(it->second.c_str(), nullptr, 10);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream_, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, "audio/mp4");
    SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
      soup_message_headers_append(fields, name.c_str(), value.c_str());
    // The scheme is CORS-enabled: a page's fetch reads the answer only when it names the page.
    if (const auto page = mainDocument()) {
      if (const auto origin = pageOrigin(*page)) {
        soup_message_headers_append(fields, "Access-Control-Allow-Origin", origin->c_str());
        soup_message_headers_append(fields, "Access-Control-Expose-Headers",
                                    "Content-Range, Content-Length, Accept-Ranges");
      }
    }
    webkit_uri_scheme_response_set_http_headers(response, fields);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    return true;
  }
  void send(const char* data, std::size_t size) override { feedStreamPush(stream_, data, size); }
  void whenReady(std::function<void()> next) override {
    if (feedStreamDrained(stream_)) {
      AudioTask::whenReady(std::move(next));
    } else {
      next_ = std::move(next);
    }
  }
  void finish() override {
    if (stream_) feedStreamEnd(stream_);
  }
  void fail(const std::string& error) override {
    if (stream_) {
      feedStreamFail(stream_, error.c_str());
      return;
    }
    GError* failure =
        g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "bad URL");
    webkit_uri_scheme_request_finish_error(request_, failure);
    g_error_free(failure);
  }

 private:
  void drained() {
    if (next_) AudioTask::whenReady(std::exchange(next_, {}));
  }

  WebKitURISchemeRequest* request_;
  LocalAudioHandler& handler_;
  GInputStream* stream_ = nullptr;
  std::function<void()> next_;
};

// --- The loopback server that media elements play from. ---

class ServerTask final : public AudioTask, public std::enable_shared_from_this<ServerTask> {
 public:
  ServerTask(SoupServerMessage* message, std::string url, std::optional<std::string> page)
      : message_(SOUP_SERVER_MESSAGE(g_object_ref(message))),
        url_(std::move(url)),
        page_(std::move(page)) {}
  ~ServerTask() override {
    for (gulong id : signals_) g_signal_handler_disconnect(message_, id);
    g_object_unref(message_);
  }

  void watch(LocalAudioHandler& handler) {
    auto* context =
        new std::pair<std::weak_ptr<ServerTask>, LocalAudioHandler*>(weak_from_this(), &handler);
    auto ended = +[](SoupServerMessage*, gpointer data) {
      auto* c = static_cast<std::pair<std::weak_ptr<ServerTask>, LocalAudioHandler*>*>(data);
      if (auto task = c->first.lock()) {
        task->gone_ = true;
        c->second->stop(task.get());
      }
    };
    signals_.push_back(g_signal_connect_data(
        message_, "finished", G_CALLBACK(ended), context,
        +[](gpointer data, GClosure*) {
          delete static_cast<std::pair<std::weak_ptr<ServerTask>, LocalAudioHandler*>*>(data);
        },
        GConnectFlags(0)));
    signals_.push_back(g_signal_connect(message_, "disconnected", G_CALLBACK(ended), context));
    signals_.push_back(g_signal_connect(message_, "wrote-chunk",
                                        G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                          static_cast<ServerTask*>(self)->wrote();
                                        }),
                                        this));
  }

  std::optional<std::string> url() const override { return url_; }
  std::optional<std::string> rangeHeader() const override {
    const char* range =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message_), "Range");
    if (!range) return std::nullopt;
    return std::string(range);
  }
  std::optional<std::string> mainDocument() const override { return page_; }
  bool respond(int status, const std::map<std::string, std::string>& headers) override {
    soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message_);
    for (const auto& [name, value] : headers) {
      if (name == "Content-Length")
        soup_message_headers_set_content_length(out, g_ascii_strtoll(value.c_str(), nullptr, 10));
      else
        soup_message_headers_replace(out, name.c_str(), value.c_str());
    }
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message_), FALSE);
    responded_ = true;
    return true;
  }
  void send(const char* data, std::size_t size) override {
    if (gone_) return;
    ++unwritten_;
    soup_message_body_append(soup_server_message_get_response_body(message_), SOUP_MEMORY_COPY,
                             data, size);
    soup_server_message_unpause(message_);
  }
  void whenReady(std::function<void()> next) override {
    if (unwritten_ == 0) {
      AudioTask::whenReady(std::move(next));
    } else {
      next_ = std::move(next);
    }
  }
  void finish() override {
    if (gone_) return;
    soup_message_body_complete(soup_server_message_get_response_body(message_));
    soup_server_message_unpause(message_);
  }
  void fail(const std::string&) override {
    if (gone_) return;
    if (!responded_) {
      soup_server_message_set_status(message_, SOUP_STATUS_BAD_REQUEST, nullptr);
      soup_server_message_unpause(message_);
      return;
    }
    // Headers are out: the client learns of the failure from a connection that ends early.
    gone_ = true;
    GIOStream* connection = soup_server_message_steal_connection(message_);
    if (connection) {
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

 private:
  void wrote() {
    if (unwritten_ > 0) --unwritten_;
    if (unwritten_ == 0 && next_) AudioTask::whenReady(std::exchange(next_, {}));
  }

  SoupServerMessage* message_;
  std::string url_;
  std::optional<std::string> page_;
  std::vector<gulong> signals_;
  int unwritten_ = 0;
  bool responded_ = false;
  bool gone_ = false;
  std::function<void()> next_;
};

class AudioServer {
 public:
  AudioServer(LocalAudioHandler& handler, std::function<std::optional<std::string>()> page)
      : handler_(handler), page_(std::move(page)), token_(processToken()) {
    server_ = soup_server_new("server-header", "Velto", nullptr);
    soup_server_add_handler(server_, "/audio/", &AudioServer::serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      log().error("local audio server did not start: ", error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~AudioServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(const std::string& key) const {
    char* escaped = g_uri_escape_string(key.c_str(), nullptr, FALSE);
    std::string out =
        "http://127.0.0.1:" + std::to_string(port_) + "/audio/" + token_ + "/" + escaped;
    g_free(escaped);
    return out;
  }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<AudioServer*>(data);
    const std::string method = soup_server_message_get_method(message);
    if (method != "GET") {
      soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    // The path as sent, still percent-encoded: /audio/<token>/<key>.
    const std::string path = g_uri_get_path(soup_server_message_get_uri(message));
    const std::string prefix = "/audio/";
    const auto slash = path.find('/', prefix.size());
    if (const auto refusal = self->tokenRefusal(path, prefix, slash)) {
      soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    auto task = std::make_shared<ServerTask>(
        message, "velto-local://audio/" + path.substr(slash + 1), self->page_());
    task->watch(self->handler_);
    soup_server_message_pause(message);
    self->handler_.start(task);
  }

  // Why a request does not carry this run's token (an address from an earlier run, or made up),
  // logged without any token; none when it does.
  std::optional<std::string> tokenRefusal(const std::string& path, const std::string& prefix,
                                          std::size_t slash) const {
    std::optional<std::string> refusal;
    if (slash == std::string::npos)
      refusal = "no token";
    else if (!sameText(path.substr(prefix.size(), slash - prefix.size()), token_))
      refusal = "a token that is not this run's";
    if (refusal) {
      static const Logger audioLog("LocalAudio");
      const std::string key = slash == std::string::npos ? std::string() : path.substr(slash + 1);
      audioLog.error("local audio 403: refused a request with ", *refusal, " for key ",
                     boundedForLog(key));
    }
    return refusal;
  }

  LocalAudioHandler& handler_;
  std::function<std::optional<std::string>()> page_;
  std::string token_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// --- Awaiting a script's result. ---

class ScriptCall {
 public:
  ScriptCall(WebKitWebView* view, std::string body) : view_(view), body_(std::move(body)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    webkit_web_view_call_async_javascript_function(
        view_, body_.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<ScriptCall*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            if (jsc_value_is_object(value)) {
              char* text = jsc_value_to_json(value, 0);
              if (text) {
                auto parsed = nlohmann::json::parse(text, nullptr, false);
                if (!parsed.is_discarded()) self->result_ = std::move(parsed);
                g_free(text);
              }
            }
            g_object_unref(value);
          } else {
            log().debug("page call failed: ", error ? error->message : "?");
            g_clear_error(&error);
          }
          self->awaiting_.resume();
        },
        this);
  }
  std::optional<nlohmann::json> await_resume() { return std::move(result_); }

 private:
  WebKitWebView* view_;
  std::string body_;
  std::coroutine_handle<> awaiting_;
  std::optional<nlohmann::json> result_;
};

}  // namespace

// --- The window. ---

struct WebKitWindow::Impl {
  Impl(MainWindow& o, Options opts) : owner(o), options(std::move(opts)) {}

  MainWindow& owner;
  Options options;
  Gtk::Window window;
  WebKitWebView* view = nullptr;
  WebKitNetworkSession* session = nullptr;
  std::unique_ptr<AudioServer> audio;
  bool loadFailed = false;
  sigc::connection sizeSaver;
  std::vector<gulong> contentSignals;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<OtherHostFilter> otherHosts;

  // Where WebKit keeps the compiled content rules: beside the website data, or in the cache.
  std::string contentRulesFolder() const {
    if (options.dataDirectory) return *options.dataDirectory + "/content-rules";
    return std::string(g_get_user_cache_dir()) + "/Quillstead/content-rules";
  }

  // WebKit connects ahead of time to hosts a navigation or a page's hint may need; another host
  // must not hear from the window before its navigation is decided (and then it never does).
  static void withoutPreconnect(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (std::string_view(webkit_feature_get_identifier(feature)) == "LinkPreconnect")
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  // The hosts whose pages the main frame may request: the site's and the offline page's.
  std::set<std::string> pageHosts() const {
    std::set<std::string> hosts = owner.hosts();
    hosts.insert(window::NativeBridge::offlineHost());
    return hosts;
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI, GError* error,
                               gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->loadFailed = true;
    const std::string domain = g_quark_to_string(error->domain);
    if (OtherHostFilter::isOtherHostRefusal(domain, error->code)) {
      self->owner.mainFrameHeldBack(failingURI ? failingURI : "");
    } else {
      self->owner.loadFailed(window::LoadError{domain, error->code, error->message});
    }
    return TRUE;  // no built-in error page: the view keeps what it shows
  }

  static void registerScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context, "velto-local",
        +[](WebKitURISchemeRequest* request, gpointer) {
          WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
          const auto it = registry().find(view);
          if (it == registry().end()) {
            GError* error =
                g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "no window");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
          }
          LocalAudioHandler& handler = it->second->localAudio();
          handler.start(std::make_shared<SchemeTask>(request, handler));
        },
        nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velto-local");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velto-local");
  }
};

WebKitWindow::WebKitWindow(MainWindow& owner, Options options)
    : impl_(std::make_unique<Impl>(owner, std::move(options))) {
  Impl& d = *impl_;
  Impl::registerScheme();

  d.window.set_title("Velto");
  d.window.set_size_request(1000, 680);
  // GTK places windows itself; of the frame, the size is what can be kept between runs.
  UserDefaults& frames = d.options.frameStore ? *d.options.frameStore : standardDefaults();
  const auto width = frames.integer("VeltoMainWindow.width");
  const auto height = frames.integer("VeltoMainWindow.height");
  d.window.set_default_size(width && *width >= 1000 ? int(*width) : 1240,
                            height && *height >= 680 ? int(*height) : 800);
  // Written once a resize has settled, not at every step of it.
  const auto keepSize = [&d, &frames] {
    d.sizeSaver.disconnect();
    d.sizeSaver = Glib::signal_timeout().connect(
        [&d, &frames] {
          int w = 0, h = 0;
          d.window.get_default_size(w, h);
          if (w > 0 && h > 0) {
            frames.setInteger("VeltoMainWindow.width", w);
            frames.setInteger("VeltoMainWindow.height", h);
          }
          return false;  // once
        },
        500);
  };
  d.window.property_default_width().signal_changed().connect(keepSize);
  d.window.property_default_height().signal_changed().connect(keepSize);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("window.velto-notes { background-color: #EEF0F3; }");
  d.window.add_css_class("velto-notes");
  Gtk::StyleContext::add_provider_for_display(d.window.get_display(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  keepLightAppearance(d.window.get_display()->gobj());

  if (d.options.dataDirectory) {
    const std::string data = *d.options.dataDirectory + "/data";
    const std::string cache = *d.options.dataDirectory + "/cache";
    d.session = webkit_network_session_new(data.c_str(), cache.c_str());
  } else {
    d.session = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));
  }
  if (d.options.proxy) {
    const char* direct[] = {"127.0.0.1", "localhost", "::1", nullptr};
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(d.options.proxy->c_str(), direct);
    webkit_network_session_set_proxy_settings(d.session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  d.content = webkit_user_content_manager_new();
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      window::relayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, window::relayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(d.content, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* page =
      webkit_user_script_new(window::pageScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(d.content, page);
  webkit_user_script_unref(page);
  d.otherHosts = std::make_unique<OtherHostFilter>(d.content, d.contentRulesFolder());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      d.content, window::handlerName, window::relayWorld);
  g_signal_connect(
      d.content, "script-message-with-reply-received::velto",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        const std::string relayText = text ? text : "";
        g_free(text);
        webkit_script_message_reply_ref(reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        self->owner.receive(relayText, [reply, context](std::optional<std::string> json,
                                                        std::optional<std::string> error) {
          if (json) {
            JSCValue* answer = jsc_value_new_string(context, json->c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
          } else {
            webkit_script_message_reply_return_error_message(reply, error.value_or("").c_str());
          }
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
        return TRUE;
      }),
      &d);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
  if (d.options.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  Impl::withoutPreconnect(settings);
  webkit_settings_set_user_agent_with_application_details(settings, "VeltoMac",
                                                          d.owner.appVersion().c_str());

  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", d.session,
                                        "user-content-manager", d.content, "settings", settings,
                                        nullptr));
  g_object_unref(settings);
  registry()[d.view] = &d.owner;
  const GdkRGBA pageColor{238 / 255.0f, 240 / 255.0f, 243 / 255.0f, 1.0f};
  webkit_web_view_set_background_color(d.view, &pageColor);

  g_signal_connect(
      d.view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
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
        if (!uri) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
          self->owner.newWindowRequested(uri);
          return TRUE;
        }
        self->owner.navigationAction(uri) ? webkit_policy_decision_use(decision)
                                          : webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      &d);
  g_signal_connect(
      d.view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
          static_cast<Impl*>(data)->owner.newWindowRequested(uri);
        return nullptr;
      }),
      &d);
  g_signal_connect(d.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     const char* uri = webkit_web_view_get_uri(view);
                     const std::string url = uri ? uri : "";
                     switch (event) {
                       case WEBKIT_LOAD_STARTED:
                         self->loadFailed = false;
                         self->owner.mainFrameLoadStarted(url);
                         break;
                       case WEBKIT_LOAD_COMMITTED:
                         self->owner.mainFrameCommitted();
                         break;
                       case WEBKIT_LOAD_FINISHED:
                         if (!self->loadFailed) self->owner.loadFinished(url);
                         break;
                       default:
                         break;
                     }
                   }),
                   &d);
  g_signal_connect(d.view, "load-failed", G_CALLBACK(&Impl::onLoadFailed), &d);
  g_signal_connect(
      d.view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<Impl*>(data)->owner.webProcessEnded();
      }),
      &d);
  g_signal_connect(
      d.view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        bool allow = false;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
          auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
          allow =
              self->owner.mediaPermission(webkit_user_media_permission_is_for_audio_device(media),
                                          webkit_user_media_permission_is_for_video_device(media));
        } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
          allow = self->owner.mediaPermission(true, false);
        }
        allow ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
        return TRUE;
      }),
      &d);

  d.window.set_child(*Glib::wrap(GTK_WIDGET(d.view)));
  d.window.signal_close_request().connect([&d] { return d.owner.closeRequested(); }, false);
  desktop::ClickJudge::shared().watch(d.window, [&d](const UserEvent&) { d.owner.userEvent(); });

  d.audio =
      std::make_unique<AudioServer>(d.owner.localAudio(), [&d]() -> std::optional<std::string> {
        const char* uri = webkit_web_view_get_uri(d.view);
        if (!uri) return std::nullopt;
        return std::string(uri);
      });
}

WebKitWindow::~WebKitWindow() {
  impl_->sizeSaver.disconnect();
  registry().erase(impl_->view);
  impl_->otherHosts.reset();
  impl_->audio.reset();
  impl_->window.unset_child();
  g_object_unref(impl_->content);
  g_object_unref(impl_->session);
}

std::function<std::unique_ptr<window::WebView>(MainWindow&)> WebKitWindow::factory(
    Options options) {
  return [options](MainWindow& owner) { return std::make_unique<WebKitWindow>(owner, options); };
}

void WebKitWindow::load(const std::string& url) {
  WebKitWebView* view = impl_->view;
  impl_->otherHosts->whenReady(impl_->pageHosts(), [view, url] {
    WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
    webkit_web_view_load_request(view, request);
    g_object_unref(request);
  });
}

void WebKitWindow::loadHTML(const std::string& html, const std::string& baseURL) {
  // Through the same wait as load(), so that a later page never loses to an earlier one.
  WebKitWebView* view = impl_->view;
  impl_->otherHosts->whenReady(impl_->pageHosts(), [view, html, baseURL] {
    webkit_web_view_load_html(view, html.c_str(), baseURL.c_str());
  });
}

void WebKitWindow::reload() { webkit_web_view_reload(impl_->view); }

void WebKitWindow::goBack() { webkit_web_view_go_back(impl_->view); }

void WebKitWindow::stopLoading() { webkit_web_view_stop_loading(impl_->view); }

std::string WebKitWindow::currentURL() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

void WebKitWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          log().debug("emit failed: ", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void WebKitWindow::emitJSON(const std::string& json) {
  // One constant function body, compiled once by the page; only the argument changes, so a
  // status ten times a second costs the page a JSON.parse, not a new script.
  static constexpr const char* body = "if (window.velto) window.velto._emit(JSON.parse(record));";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "record", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          log().debug("emit failed: ", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

Task<std::optional<nlohmann::json>> WebKitWindow::callAsync(std::string functionBody) {
  ScriptCall call(impl_->view, functionBody);
  co_return co_await call;
}

void WebKitWindow::openInBrowser(const std::string& url) {
  if (impl_->options.openExternally) {
    impl_->options.openExternally(url);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    log().error("could not open ", window::WebAddress::loggable(url), ": ",
                error ? error->message : "?");
    g_clear_error(&error);
  }
}

std::string WebKitWindow::localAudioURL(const std::string& key) const {
  return impl_->audio->url(key);
}

void WebKitWindow::present() {
  impl_->window.set_visible(true);
  impl_->window.present();
}

void WebKitWindow::hide() { impl_->window.set_visible(false); }

bool WebKitWindow::isVisible() const { return impl_->window.get_visible(); }

bool WebKitWindow::isKey() const { return impl_->window.is_active(); }

bool WebKitWindow::appActive() const { return desktop::ClickJudge::shared().appActive(); }

Gtk::Window& WebKitWindow::gtkWindow() { return impl_->window; }

void WebKitWindow::terminateWebProcess() { webkit_web_view_terminate_web_process(impl_->view); }

void WebKitWindow::savePageSnapshot(const std::string& pngPath, std::function<void(bool)> done) {
  struct Request {
    std::string path;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        GdkTexture* texture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        g_clear_error(&error);
        const bool saved = texture && gdk_texture_save_to_png(texture, request->path.c_str());
        if (texture) g_object_unref(texture);
        request->done(saved);
      },
      new Request{pngPath, std::move(done)});
}

std::string WebKitWindow::userAgent() const {
  return webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->view));
}

}  // namespace quill::web
