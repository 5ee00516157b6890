#pragma once

#include <string>

namespace quill::window {

// The script that gives a page of the notes window its `window.velto` object. The window injects
// it at document start into the top frame's page world. It posts each message as JSON text in a
// DOM event to the relay, and reads the reply from another DOM event.
const std::string& pageScript();

// The relay: injected at document start into the top frame only, in a script world of its own
// (relayWorld) where the "velto" message handler is registered. It hands each message to the
// handler as a sender record, {"top":…,"scheme":…,"host":…,"body":…}, with the frame and the
// location as its world sees them, so page code and sub-frames can neither reach the handler
// nor forge where a message came from.
const std::string& relayScript();

inline constexpr const char* relayWorld = "velto-relay";
inline constexpr const char* handlerName = "velto";

}  // namespace quill::window
