// The error of the index side and of the tool services; its text is the message alone.
#pragma once

#include <stdexcept>
#include <string>

namespace velto {

class StoreError : public std::runtime_error {
 public:
  enum class Kind { Index, Lookup, Value };

  StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  static StoreError index(const std::string& m) { return {Kind::Index, m}; }
  static StoreError lookup(const std::string& m) { return {Kind::Lookup, m}; }
  static StoreError value(const std::string& m) { return {Kind::Value, m}; }

  Kind kind() const { return kind_; }
  std::string message() const { return what(); }

 private:
  Kind kind_;
};

}  // namespace velto
