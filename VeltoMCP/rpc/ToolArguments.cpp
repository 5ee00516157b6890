/*
 * Turns a tool call's JSON arguments into typed values, accepting text as another form for
 * integers, numbers and booleans. The tool's declared argument list supplies defaults and the
 * TextDefault form. A null member is treated the same as an absent one. A value of the wrong type
 * throws the StoreError from argumentTypeMessage, which shows the received value written as JSON.
 */
#include "rpc/ToolArguments.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/TextNorm.h"

namespace velto {

namespace {

// Null counts as absent, so {"limit": null} takes the default.
const JSON* present(const std::string& name, const JSONObject& args) {
  const JSON* v = args.get(name);
  return (v && !v->isNull()) ? v : nullptr;
}

// For example, " +42 " gives 42 and "-0" gives 0, while "4.0", "+-5" and "9223372036854775808"
// (out of range) give nullopt.
std::optional<int64_t> integerText(const std::string& raw) {
  std::string t = trimWhitespace(raw);
  std::string_view digits = t;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The sign is written back because std::from_chars does not accept a leading '+'.
  std::string signedText = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [p, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (ec != std::errc() || p != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::optional<double> numberText(const std::string& raw) {
  std::string t = trimWhitespace(raw);
  if (t.empty()) return std::nullopt;
  // strtod would silently skip a leading line break that trimming kept; refuse it.
  if (std::string_view(" \t\n\v\f\r").find(t[0]) != std::string_view::npos) {
    return std::nullopt;
  }
  // strtod_l uses the C locale, so '.' is the decimal point whatever locale the process runs in.
  // The locale is created once.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  errno = 0;
  double d = strtod_l(t.c_str(), &end, cLocale);
  // The whole text must be consumed; "1.5s", for example, is refused.
  if (end != t.c_str() + t.size()) return std::nullopt;
  // NaN and infinities have no JSON form and no meaning as seconds.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

// Returns the error rather than throwing it, so callers throw it. For example, {"limit":"ten"}
// asked for "an integer" gives a message ending in got "ten", and an absent name gives got
// nothing.
StoreError argumentTypeMessage(const std::string& name, const std::string& kind,
                               const JSONObject& args) {
  const JSON* v = args.get(name);
  std::string shown = v ? writeJSON(*v) : "nothing";
  return StoreError::value("argument " + name + " must be " + kind + ", got " + shown);
}

namespace {

std::string requiredStringArgument(const std::string& name, const JSONObject& args) {
  const JSON* v = present(name, args);
  if (!v) throw StoreError::value("argument " + name + " is required");
  if (!v->isString()) throw argumentTypeMessage(name, "a string", args);
  return *v->asString();
}

std::optional<std::string> optionalStringArgument(const std::string& name, const JSONObject& args) {
  const JSON* v = present(name, args);
  if (!v) return std::nullopt;
  if (!v->isString()) throw argumentTypeMessage(name, "a string", args);
  return *v->asString();
}

}  // namespace

ToolCallArguments::ToolCallArguments(const JSONObject& given,
                                     const std::vector<ToolArgument>& declared)
    : given_(given), declared_(declared) {}

// A name the tool does not declare is a programming error. It throws logic_error, not a
// StoreError.
const ToolArgument& ToolCallArguments::declared(const std::string& name) const {
  for (const ToolArgument& argument : declared_) {
    if (argument.name == name) return argument;
  }
  throw std::logic_error("the tool declares no argument " + name);
}

// Arguments of the TextDefault form fall back to their declared default. Every other form is
// required.
std::string ToolCallArguments::text(const std::string& name) const {
  const ToolArgument& argument = declared(name);
  if (argument.form != ArgumentForm::TextDefault) return requiredStringArgument(name, given_);
  return optionalStringArgument(name, given_).value_or(*argument.defaultValue.asString());
}

std::optional<std::string> ToolCallArguments::optionalText(const std::string& name) const {
  return optionalStringArgument(name, given_);
}

// Absent takes the declared default. A string goes through integerText, so "25" gives 25.
int64_t ToolCallArguments::integer(const std::string& name) const {
  const JSON* v = present(name, given_);
  if (!v) return *declared(name).defaultValue.asInt();
  if (v->isNumber()) {
    if (auto i = v->intValue()) return *i;
  } else if (v->isString()) {
    if (auto i = integerText(*v->asString())) return *i;
  }
  throw argumentTypeMessage(name, "an integer", given_);
}

// Unlike integer and boolean, this has no declared default: absent gives nullopt. A double must be
// finite.
std::optional<double> ToolCallArguments::number(const std::string& name) const {
  const JSON* v = present(name, given_);
  if (!v) return std::nullopt;
  if (v->isDouble() && std::isfinite(*v->asDouble())) return *v->asDouble();
  if (v->isInt()) return static_cast<double>(*v->asInt());
  if (v->isString()) {
    if (auto d = numberText(*v->asString())) return d;
  }
  throw argumentTypeMessage(name, "a number", given_);
}

// Only 0 and 1 are accepted as numbers, so 2 throws. Strings are matched case-insensitively, so
// "YES" gives true.
bool ToolCallArguments::boolean(const std::string& name) const {
  const JSON* v = present(name, given_);
  if (!v) return *declared(name).defaultValue.asBool();
  if (v->isBool()) return *v->asBool();
  if (v->isNumber()) {
    auto i = v->intValue();
    if (i == 0) return false;
    if (i == 1) return true;
  } else if (v->isString()) {
    std::string t = unicodeLowercased(*v->asString());
    if (t == "true" || t == "1" || t == "yes" || t == "on") return true;
    if (t == "false" || t == "0" || t == "no" || t == "off") return false;
  }
  throw argumentTypeMessage(name, "a boolean", given_);
}

// A single non-string item rejects the whole list. An empty array gives an empty list.
std::optional<std::vector<std::string>> ToolCallArguments::textList(const std::string& name) const {
  const JSON* v = present(name, given_);
  if (!v) return std::nullopt;
  if (const JSONArray* a = v->asArray()) {
    std::vector<std::string> out;
    bool allTexts = true;
    for (const JSON& item : *a) {
      if (!item.isString()) {
        allTexts = false;
        break;
      }
      out.push_back(*item.asString());
    }
    if (allTexts) return out;
  }
  throw argumentTypeMessage(name, "a list of strings", given_);
}

}  // namespace velto
