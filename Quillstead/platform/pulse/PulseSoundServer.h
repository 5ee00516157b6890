#pragma once

#include <memory>
#include <string>

#include "recording/SoundServer.h"

namespace quill {

// The sound server behind PULSE_SERVER (or the user's session server), reached
// through libpulse. Connects on first use and again after the server went away;
// `clientName` is how the server lists this program.
std::shared_ptr<SoundServer> makePulseSoundServer(std::string clientName);

}  // namespace quill
