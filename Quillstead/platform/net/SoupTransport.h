#pragma once

#include <memory>

#include "cloud/HTTPTransport.h"

namespace quill {

// HTTP over libsoup on the main context: TLS certificates checked against the system's store,
// file bodies streamed, one idle time-out per request class. Main thread only.
std::shared_ptr<HTTPTransport> makeSoupTransport();

}  // namespace quill
