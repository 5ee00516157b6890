#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quill::web {

// Keeps the main frame from requesting a page of any host but the app's own. WebKit's navigation
// policy does not say which frame navigates, but its content rules do, and they act before a
// request leaves the web process: such a load fails with `isOtherHostRefusal`, and the window
// hands the URL to the browser instead. Frames of other hosts still load. Main thread only.
class OtherHostFilter {
 public:
  // `storePath`: the folder where WebKit keeps the compiled rules.
  OtherHostFilter(WebKitUserContentManager* content, std::string storePath);
  ~OtherHostFilter();
  OtherHostFilter(const OtherHostFilter&) = delete;
  OtherHostFilter& operator=(const OtherHostFilter&) = delete;

  // Runs `load` once the rules for `hosts` are in place: at once when they already are, else when
  // they are compiled. A later call replaces a load that is still waiting.
  void whenReady(const std::set<std::string>& hosts, std::function<void()> load);

  // The content rules that block top-frame documents of every http(s) host but `hosts`.
  static std::string rules(const std::set<std::string>& hosts);
  // The load failure that these rules cause.
  static bool isOtherHostRefusal(const std::string& domain, int code);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quill::web
