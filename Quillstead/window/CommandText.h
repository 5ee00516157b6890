#pragma once

#include <string>

#include "window/BridgeCommand.h"

namespace quill::window {

// A readable form of a command and its payload for log lines: upload(folder: "x",
// session: <session>, consent: 2). A page's sign-in session is never written out.
std::string describe(const BridgeCommand& command);

}  // namespace quill::window
