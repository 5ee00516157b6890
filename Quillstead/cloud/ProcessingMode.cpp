/*
 * Chooses cloud or local processing, reading the environment value first and the user default
 * second.
 */
#include "cloud/ProcessingMode.h"

#include <algorithm>
#include <cctype>

#include "core/UserDefaults.h"

namespace quill {

ProcessingMode currentProcessingMode(const std::map<std::string, std::string>& environment,
                                     const UserDefaults& defaults) {
  constexpr const char* key = "VELTO_LOCAL_PIPELINE";
  if (const auto it = environment.find(key); it != environment.end()) {
    std::string value = it->second;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The match ignores case, so "TRUE" or "On" turn local on; "0" or any other value does not
    // force cloud but falls through to the default.
    if (value == "1" || value == "true" || value == "yes" || value == "on")
      return ProcessingMode::local;
  }
  // With no default stored, the mode is cloud.
  return defaults.boolean(key).value_or(false) ? ProcessingMode::local : ProcessingMode::cloud;
}

}  // namespace quill
