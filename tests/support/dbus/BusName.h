#pragma once

#include <chrono>
#include <string>

namespace quill::test {

// Waits until `name` has an owner on the session bus (or, with `owned` false, has none), asking
// the bus every 50 ms for at most `timeout`. True when it got there.
bool waitForBusName(const std::string& name, bool owned = true,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quill::test
