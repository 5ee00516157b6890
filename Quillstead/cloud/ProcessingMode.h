#pragma once

#include <map>
#include <string>

namespace quill {

class UserDefaults;

// Who turns a finished recording into notes: the web service or the local
// processing script.
enum class ProcessingMode { cloud, local };

// The environment's VELTO_LOCAL_PIPELINE can only switch local processing on;
// the user default of the same key is asked next.
ProcessingMode currentProcessingMode(const std::map<std::string, std::string>& environment,
                                     const UserDefaults& defaults);

}  // namespace quill
