/*
 * Keeps top-frame page loads in a WebKit view to a set of allowed hosts with WebKit content rules.
 * rules builds JSON that blocks every http(s) document and lifts that block per host; whenReady
 * compiles it into a WebKitUserContentFilterStore, installs the filter on the content manager and
 * then runs the load. Only the latest request counts: a compile for rules asked for earlier is
 * thrown away when it finishes, and State is held weakly by each compile, so one finishing after
 * the filter is destroyed is ignored.
 */
#include "platform/web/OtherHostFilter.h"

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include "core/Log.h"

namespace quill::web {

namespace {

const Logger& log() {
  static const Logger logger("MainWindow");
  return logger;
}

// The code WebKit gives a load that a content rule blocked (its policy errors name no constant
// for it).
constexpr int blockedByContentRule = 104;

// Backslash-escapes the regular-expression metacharacters of content rules: "a.b" becomes "a\.b".
std::string escapedForRule(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json topDocuments(const std::string& urlFilter) {
  return {
      {"url-filter", urlFilter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
}

}  // namespace

struct OtherHostFilter::State : std::enable_shared_from_this<State> {
  WebKitUserContentManager* content = nullptr;
  WebKitUserContentFilterStore* store = nullptr;
  WebKitUserContentFilter* installed = nullptr;
  std::string installedRules;
  std::string compiling;
  std::function<void()> waiting;
  // Cancelled in the destructor, so saves still in flight end.
  GCancellable* cancel = g_cancellable_new();

  ~State() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (installed) webkit_user_content_filter_unref(installed);
    if (store) g_object_unref(store);
    if (content) g_object_unref(content);
  }

  void compile(const std::string& rules);
  void install(WebKitUserContentFilter* filter);
  static void saved(GObject* source, GAsyncResult* result, gpointer data);

  struct PendingCompile {
    std::weak_ptr<State> state;
    std::string rules;
  };
};

OtherHostFilter::OtherHostFilter(WebKitUserContentManager* content, std::string storePath)
    : state_(std::make_shared<State>()) {
  state_->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  state_->store = webkit_user_content_filter_store_new(storePath.c_str());
}

OtherHostFilter::~OtherHostFilter() = default;

std::string OtherHostFilter::rules(const std::set<std::string>& hosts) {
  // Content rules know no alternation: each allowed host lifts the catch-all in a rule of its own.
  nlohmann::json list = nlohmann::json::array();
  // The catch-all comes first; each later ignore-previous-rules rule lifts it for one host.
  list.push_back({{"trigger", topDocuments("^https?://")}, {"action", {{"type", "block"}}}});
  for (const std::string& host : hosts) {
    const bool literalV6 = host.find(':') != std::string::npos;
    const std::string name = literalV6 ? "[" + host + "]" : host;
    list.push_back({{"trigger", topDocuments("^https?://" + escapedForRule(name) + "[:/]")},
                    {"action", {{"type", "ignore-previous-rules"}}}});
  }
  // std::set iterates in order, so the same hosts always give the same text, which whenReady
  // compares.
  return list.dump();
}

bool OtherHostFilter::isOtherHostRefusal(const std::string& domain, int code) {
  return domain == g_quark_to_string(WEBKIT_POLICY_ERROR) && code == blockedByContentRule;
}

void OtherHostFilter::whenReady(const std::set<std::string>& hosts, std::function<void()> load) {
  const std::string wanted = rules(hosts);
  // The load runs at once only when these rules are installed and nothing is compiling; otherwise
  // it replaces any load already waiting, which then never runs.
  if (state_->installedRules == wanted && state_->compiling.empty()) {
    load();
    return;
  }
  state_->waiting = std::move(load);
  // Rules already compiling are not compiled twice.
  if (state_->compiling != wanted) state_->compile(wanted);
}

void OtherHostFilter::State::compile(const std::string& rules) {
  compiling = rules;
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // The identifier comes from the rules' hash, so the same rules map to the same entry in the
  // store.
  const std::string identifier = "other-hosts-" + std::to_string(std::hash<std::string>{}(rules));
  webkit_user_content_filter_store_save(store, identifier.c_str(), source, cancel, &State::saved,
                                        new PendingCompile{weak_from_this(), rules});
  g_bytes_unref(source);
}

void OtherHostFilter::State::saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCompile> pending(static_cast<PendingCompile*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  const auto self = pending->state.lock();
  if (!self || self->compiling != pending->rules) {
    // Gone, or rules for other hosts were asked for meanwhile.
    if (filter) webkit_user_content_filter_unref(filter);
    g_clear_error(&error);
    return;
  }
  // From here the load runs whether or not the rules compiled; on failure installedRules stays as
  // it was.
  self->compiling.clear();
  if (!filter) {
    // Better the page than a blank window: navigations to other hosts then reach the browser
    // only after their request.
    log().error("the rules that keep other hosts out of the window did not compile: ",
                error ? error->message : "?");
    g_clear_error(&error);
  } else {
    self->install(filter);
    self->installedRules = pending->rules;
  }
  // waiting is cleared before the call, so the load may call whenReady again.
  if (auto load = std::exchange(self->waiting, {})) load();
}

void OtherHostFilter::State::install(WebKitUserContentFilter* filter) {
  // The filter's reference passes to installed, replacing and releasing the previous one.
  if (installed) {
    webkit_user_content_manager_remove_filter(content, installed);
    webkit_user_content_filter_unref(installed);
  }
  installed = filter;
  webkit_user_content_manager_add_filter(content, filter);
}

}  // namespace quill::web
