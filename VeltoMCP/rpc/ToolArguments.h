// The arguments of one tool call, read by name with the defaults of the tool's row and fixed
// error texts. Each failure is a StoreError (Value). A member holding null counts as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"
#include "services/StoreError.h"

namespace velto {

// How one argument is read, and how the listing shows it.
enum class ArgumentForm {
  Text,         // a required text
  TextDefault,  // a text with a default
  IntDefault,   // an integer with a default
  BoolDefault,  // a boolean with a default
  OptText,      // a text or null
  OptNumber,    // a number or null
  OptTextList,  // a list of texts or null
};

struct ToolArgument {
  std::string name;
  ArgumentForm form;
  JSON defaultValue = JSON(nullptr);
  bool required() const { return form == ArgumentForm::Text; }
};

StoreError argumentTypeMessage(const std::string& name, const std::string& kind,
                               const JSONObject& args);

class ToolCallArguments {
 public:
  // `given` is the call's "arguments" object; `declared` the row's arguments.
  ToolCallArguments(const JSONObject& given, const std::vector<ToolArgument>& declared);

  const JSONObject& given() const { return given_; }

  // A required text, or for a text with a default the given text or that default.
  std::string text(const std::string& name) const;
  std::optional<std::string> optionalText(const std::string& name) const;
  int64_t integer(const std::string& name) const;
  // Finite numbers only: "nan" and "inf" are refused.
  std::optional<double> number(const std::string& name) const;
  bool boolean(const std::string& name) const;
  std::optional<std::vector<std::string>> textList(const std::string& name) const;

 private:
  const ToolArgument& declared(const std::string& name) const;

  const JSONObject& given_;
  const std::vector<ToolArgument>& declared_;
};

}  // namespace velto
