#pragma once

#include <functional>

#include "core/Observable.h"

namespace quill {

// Calls `back` on the main context each time the desktop's network monitor reports the network
// available again after it was not, until the subscription ends. Main thread only.
Subscription watchNetworkReturn(std::function<void()> back);

}  // namespace quill
