// Readers of tool arguments with fixed defaults and fixed error texts. Each failure is a
// StoreError (Value). A member holding null counts as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"
#include "services/StoreError.h"

namespace velto {

StoreError argumentTypeMessage(const std::string& name, const std::string& kind,
                               const JSONObject& args);

std::string requiredStringArgument(const std::string& name, const JSONObject& args);
std::optional<std::string> optionalStringArgument(const std::string& name, const JSONObject& args);
int64_t intArgument(const std::string& name, int64_t fallback, const JSONObject& args);
// Finite numbers only: "nan" and "inf" are refused.
std::optional<double> numberArgument(const std::string& name, const JSONObject& args);
bool boolArgument(const std::string& name, bool fallback, const JSONObject& args);
std::optional<std::vector<std::string>> stringListArgument(const std::string& name,
                                                           const JSONObject& args);

}  // namespace velto
