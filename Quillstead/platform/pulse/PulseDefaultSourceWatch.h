#pragma once

#include <memory>
#include <string>

#include "permissions/SystemPermissions.h"

namespace quill {

// Follows the sound server's default source through its events on a connection of its own,
// and keeps the last answer in memory. Waits up to one second for the first answer; after
// that nothing here waits on the server, so a stalled server never stalls a reader. Connects
// again by itself after the server went away.
std::shared_ptr<DefaultSourceWatch> makePulseDefaultSourceWatch(std::string clientName);

}  // namespace quill
