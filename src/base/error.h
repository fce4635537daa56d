#pragma once
// Error values and the one run-stopping exception.
//
// Expected failures travel as values that carry the text the user will see.
// The few conditions that end the whole run (an unreadable configuration, a
// failed write of the signature data file) throw `Stop`, which main() turns
// into "panic: <message>" on standard error and exit status 2 after the
// stack has unwound, so every open file is closed by its owner first.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qm {

// One error: the message text shown to the user.
struct Error {
  std::string text;
};

// The result of an operation that yields nothing: empty on success.
using Status = std::optional<Error>;

// A value or the error that prevented it.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Ends the run: "panic: " + what() on standard error, then the exit status
// (2 for every stop but an interrupted signing batch).
class Stop : public std::runtime_error {
 public:
  explicit Stop(const std::string& message, int exit_status = 2)
      : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

}  // namespace qm
