// Error values and Result<T>.
//
// Operations that can fail return a Result<T>: either a value or an Error.
// An Error carries its full message text (already including the texts of the
// causes it wraps, as "context: cause") plus the wrapped cause itself, so
// callers can still ask "is this, somewhere down the chain, a no-rows error?".
//
// Invariants:
//   1. message() is the complete text shown to users and written to logs.
//   2. Wrap() never loses the cause: Is(code) walks the whole chain.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace korvant {

// Codes callers test for. Most errors are kGeneric; only errors that some
// caller branches on get a code of their own.
enum class ErrorCode {
  kGeneric,
  kNoRows,   // a read found no row (the store's "not found")
  kBusy,     // the database stayed locked past the busy timeout
  kNotFound, // a file that does not exist
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kGeneric)
      : message_(std::move(message)), code_(code) {}

  // "context: cause" — the cause stays attached (Go's "%w").
  static Error Wrap(const std::string& context, const Error& cause) {
    Error e(context + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // A new message that still carries the cause, for formats where the cause's
  // text is placed differently than "context: cause".
  static Error WithCause(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  bool Is(ErrorCode code) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->code_ == code) return true;
    }
    return false;
  }
  bool IsNoRows() const { return Is(ErrorCode::kNoRows); }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kGeneric;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation with no value: success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  static Status Ok() { return Status(); }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace korvant
