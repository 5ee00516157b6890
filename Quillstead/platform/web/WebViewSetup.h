#pragma once

#include <optional>
#include <string>

#include "platform/GObjectRef.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace quill::web {

// The parts the notes window's web view is made of. Main thread only.

// Website data and cache under `dataDirectory` (none: the user's default, kept across runs),
// through `proxy` for every host but the loopback ones when one is given.
GRef<WebKitNetworkSession> makeNetworkSession(const std::optional<std::string>& dataDirectory,
                                              const std::optional<std::string>& proxy);

// The folder of the app's module for the web process (PageMessages.h): installed,
// <prefix>/lib/quillstead/web-process; run from the build tree, the build's own.
std::string appWebProcessModules();

// Has WebKit's web processes load the modules of `folder`. WebKit reads it as it starts a web
// process, so the first call, before the first view, is the one that counts.
void useWebProcessModules(const std::string& folder);

// The page script and its relay, both at document start in the top frame, and the relay's
// message handler.
GRef<WebKitUserContentManager> makeContentManager();

// The view over `session` and `content`, with the settings the app's pages need.
GRef<WebKitWebView> makeWebView(WebKitNetworkSession* session, WebKitUserContentManager* content,
                                const std::string& appVersion, bool mockCaptureDevices);

}  // namespace quill::web
