// Errors are values: a text, returned beside a result. No error is std::nullopt,
// which stays distinct from an error whose text is empty.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace chanvet {

struct Error {
  std::string Message;

  Error() = default;
  explicit Error(std::string message) : Message(std::move(message)) {}
  const std::string& message() const noexcept { return Message; }
  bool operator==(const Error&) const = default;
};

using MaybeError = std::optional<Error>;

}  // namespace chanvet
