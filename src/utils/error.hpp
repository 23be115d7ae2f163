// Errors are values: a text, returned beside a result. No error is std::nullopt,
// which stays distinct from an error whose text is empty.
//
// One shape for every function that gives a value and may fail: Result<T>.
// The value is always there, also beside an error, because several callers
// need both at once (the part of a body that arrived, a record read up to the
// member that failed). A function that gives nothing but a possible error
// returns MaybeError. Result is an aggregate, so `auto [value, err] = f();`
// works.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>

namespace chanvet {

struct Error {
  std::string Message;

  Error() = default;
  explicit Error(std::string message) : Message(std::move(message)) {}
  bool operator==(const Error&) const = default;
};

using MaybeError = std::optional<Error>;

template <class T>
struct Result {
  T Value{};
  MaybeError Err;

  bool ok() const noexcept { return !Err; }
};

// Memory ran out where the run cannot go on without what was being made:
// `Doing` says what that was ("writing the JSON report"). A std::bad_alloc,
// so it ends the run where running out of memory does, which then says it.
struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(const char* doing) noexcept : Doing(doing) {}
  const char* what() const noexcept override { return "out of memory"; }
  const char* Doing;
};

}  // namespace chanvet
