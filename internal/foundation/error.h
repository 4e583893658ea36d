// Errors as values: an Error is a message with an optional cause, and a
// Result<T> holds either a value or an Error. Nothing in this program throws.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kiv {

/// What kind of failure an Error is, where a caller must tell kinds apart:
/// the text is for people and may change, the code is for the program.
enum class ErrorCode {
  none,
  /// The file could not be opened or created (writeFile, replaceFile).
  notOpened,
  /// The file holds more than the reader takes (readFile with a limit).
  tooLarge,
};

class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::none)
      : message_(std::move(message)), code_(code) {}

  /// An error that reads "context: <cause's message>" and keeps `cause`
  /// inspectable through cause().
  static Error wrap(std::string_view context, Error cause) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  /// The full text, causes included.
  const std::string& message() const { return message_; }
  /// The wrapped error, or null.
  const Error* cause() const { return cause_.get(); }
  /// ErrorCode::none unless the failure was marked as one of a kind; a
  /// wrapping error has its own (none), its cause keeps the cause's.
  ErrorCode code() const { return code_; }
  /// This error, marked with `code`.
  Error withCode(ErrorCode code) && {
    code_ = code;
    return std::move(*this);
  }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::none;
  std::shared_ptr<const Error> cause_;
};

/// An Error reading "<call>: <the system's message for err>", as the other
/// OS errors read ("<call>: <system message>"; lastWindowsError on Windows).
inline Error errnoError(std::string_view call, int err = errno) {
  return Error(std::string(call) + ": " + std::strerror(err));
}

namespace detail {
[[noreturn]] inline void badResultAccess(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}
}  // namespace detail

/// A value or an Error. Reading the side that is not there aborts.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }

  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  T&& value() && { check(); return std::get<0>(std::move(v_)); }

  const Error& error() const {
    if (ok()) detail::badResultAccess("Result::error() on a value");
    return std::get<1>(v_);
  }

 private:
  void check() const {
    if (!ok()) detail::badResultAccess("Result::value() on an error");
  }
  std::variant<T, Error> v_;
};

/// Success or an Error, for operations that produce nothing else.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    if (ok()) detail::badResultAccess("Result::error() on success");
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

}  // namespace kiv
