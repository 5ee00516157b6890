#pragma once

#include <memory>
#include <string>

#include "recording/CaptionNetwork.h"

namespace quill {

// A caption WebSocket over libsoup on the main context. A failed handshake is reported as a
// dropped connection. Main thread only.
std::shared_ptr<CaptionSocket> openSoupCaptionSocket(std::string url,
                                                     CaptionSocketListener listener);

}  // namespace quill
