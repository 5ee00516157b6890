#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quill {

// What went wrong, in three audiences: `kind` for code that branches on it ("io", "parse",
// "http", "cancelled" ...), `message` for the user (already localised), `detail` for the log.
struct Error {
  std::string kind;
  std::string message;
  std::string detail;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string kind, std::string message, std::string detail = {}) {
  return tl::unexpected<Error>(Error{std::move(kind), std::move(message), std::move(detail)});
}

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace quill
