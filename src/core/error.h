// Errors as values: a message and, for wrapped errors, the cause it was built from.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace core {

struct Error {
  std::string message;
  // The error this one wraps ("lead: cause"), or null for an original error.
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  // "lead: cause.message", keeping the cause reachable.
  static Error wrap(std::string_view lead, Error cause);

  const std::string& what() const { return message; }
  // True when any error of the chain has exactly this message.
  bool chainHas(std::string_view msg) const;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> failWrap(std::string_view lead, Error cause) {
  return std::unexpected<Error>(Error::wrap(lead, std::move(cause)));
}

}  // namespace core
