/*
 * Registers the velto-local URI scheme with WebKit's default context. Each request is answered by
 * looking up the view's MainWindow in a process-wide registry and starting a SchemeTask on that
 * window's LocalAudioHandler. The task's body flows through a feed stream: respond creates the
 * stream and finishes the request with a response that carries the status, headers and a CORS
 * origin for the page. send then pushes bytes, whenReady waits until WebKit has drained the
 * stream, and finish or fail ends it. Each VeltoLocalScheme object keeps its view in the registry
 * for as long as the object lives.
 */
#include "platform/web/scheme/VeltoLocalScheme.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/GObjectRef.h"
#include "platform/web/FeedStream.h"
#include "window/LocalAudioHandler.h"
#include "window/MainWindow.h"

namespace quill::web {

namespace {

using window::AudioTask;
using window::LocalAudioHandler;
using window::MainWindow;

constexpr const char* schemeName = "velto-local";

// The window behind each view: WebKit hands every view's requests to the one scheme callback.
std::map<WebKitWebView*, MainWindow*>& registry() {
  // Entries are added by the constructor and erased by the destructor. A request from a view with
  // no entry fails.
  static std::map<WebKitWebView*, MainWindow*> views;
  return views;
}

// scheme://host[:port] of a page's URL.
std::optional<std::string> pageOrigin(const std::string& url) {
  // A URL without a host, such as "about:blank", gives no origin.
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

void failRequest(WebKitURISchemeRequest* request, const char* why) {
  GError* failure = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, why);
  webkit_uri_scheme_request_finish_error(request, failure);
  g_error_free(failure);
}

// One scheme request: its body goes out through a stream that WebKit reads at its own pace.
class SchemeTask final : public AudioTask, public std::enable_shared_from_this<SchemeTask> {
 public:
  // The extra reference keeps the request alive until the task has finished it.
  SchemeTask(WebKitURISchemeRequest* request, LocalAudioHandler& handler)
      : request_(shareRef(request)), handler_(handler) {}

  std::optional<std::string> url() const override {
    const char* uri = webkit_uri_scheme_request_get_uri(request_.get());
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  std::optional<std::string> rangeHeader() const override {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_.get());
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (!range) return std::nullopt;
    return std::string(range);
  }
  std::optional<std::string> mainDocument() const override {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_.get());
    // The page the view shows now, which is what the handler checks the request against.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  bool respond(int status, const std::map<std::string, std::string>& headers) override {
    // The stream's callbacks reach the task only through a weak pointer, so they do nothing once
    // the task is gone and do not keep it alive.
    std::weak_ptr<SchemeTask> weak = weak_from_this();
    LocalAudioHandler* handler = &handler_;
    stream_.reset(feedStreamNew(
        [handler, weak] {
          if (auto task = weak.lock()) handler->stop(task.get());
        },
        [weak] {
          if (auto task = weak.lock()) task->drained();
        }));
    // -1 tells WebKit the length is unknown when the handler gives no Content-Length.
    gint64 length = -1;
    if (const auto it = headers.find("Content-Length"); it != headers.end())
      length = g_ascii_strtoll(it->second.c_str(), nullptr, 10);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream_.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    // Every answer of the scheme is typed audio/mp4.
    webkit_uri_scheme_response_set_content_type(response.get(), "audio/mp4");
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
    webkit_uri_scheme_response_set_http_headers(response.get(), fields);  // takes the headers
    // WebKit then reads the body from stream_ as the page consumes it.
    webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
    return true;
  }
  void send(const char* data, std::size_t size) override {
    feedStreamPush(stream_.get(), data, size);
  }
  void whenReady(std::function<void()> next) override {
    // The stream is empty, so the next step runs now. Otherwise drained() runs it once WebKit has
    // read everything.
    if (feedStreamDrained(stream_.get())) {
      AudioTask::whenReady(std::move(next));
    } else {
      next_ = std::move(next);
    }
  }
  void finish() override {
    // stream_ is empty when respond never ran, and then there is nothing to end.
    if (stream_) feedStreamEnd(stream_.get());
  }
  void fail(const std::string& error) override {
    if (stream_) {
      // After respond, the failure travels through the stream carrying the handler's message.
      feedStreamFail(stream_.get(), error.c_str());
      return;
    }
    // Before any response, the request fails with a fixed message whatever the error text.
    failRequest(request_.get(), "bad URL");
  }

 private:
  void drained() {
    // Clearing next_ before the call lets the step queue a new one.
    if (next_) AudioTask::whenReady(std::exchange(next_, {}));
  }

  GRef<WebKitURISchemeRequest> request_;
  LocalAudioHandler& handler_;
  GRef<GInputStream> stream_;
  std::function<void()> next_;
};

void answer(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto it = registry().find(view);
  // The request fails at once when no VeltoLocalScheme object holds this view.
  if (it == registry().end()) return failRequest(request, "no window");
  LocalAudioHandler& handler = it->second->localAudio();
  // From here the handler's shared_ptr keeps the task alive.
  handler.start(std::make_shared<SchemeTask>(request, handler));
}

}  // namespace

void VeltoLocalScheme::registerOnce() {
  // A plain static flag makes later calls return early; it is not guarded against other threads.
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, schemeName, &answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure lets secure pages load the scheme without mixed-content blocking. CORS-enabled lets a
  // page's fetch read the answer under the headers respond adds.
  webkit_security_manager_register_uri_scheme_as_secure(security, schemeName);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, schemeName);
}

VeltoLocalScheme::VeltoLocalScheme(WebKitWebView* view, MainWindow& owner) : view_(view) {
  // A later object for the same view replaces the owner in the entry.
  registry()[view_] = &owner;
}

VeltoLocalScheme::~VeltoLocalScheme() { registry().erase(view_); }

}  // namespace quill::web
