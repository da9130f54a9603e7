// A value or the message that says why there is none.  The host library
// reports every failure this way: a viewer shows the message, it does not
// unwind.
#ifndef VWHOST_EXPECTED_H
#define VWHOST_EXPECTED_H

#include <cassert>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace vwhost {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  explicit operator bool() const { return v_.index() == 0; }
  // The value; only when there is one.
  T &operator*() { return *std::get_if<0>(&checked(0)); }
  const T &operator*() const { return *std::get_if<0>(&checked(0)); }
  T *operator->() { return std::get_if<0>(&checked(0)); }
  const T *operator->() const { return std::get_if<0>(&checked(0)); }
  // The message; only when there is no value.
  const std::string &error() const { return std::get_if<1>(&checked(1))->message; }

 private:
  // The variant, asserted to hold the alternative asked for.
  std::variant<T, Error> &checked([[maybe_unused]] size_t index) {
    assert(v_.index() == index);
    return v_;
  }
  const std::variant<T, Error> &checked([[maybe_unused]] size_t index) const {
    assert(v_.index() == index);
    return v_;
  }
  std::variant<T, Error> v_;
};

// Success, or the message of a failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.message)), failed_(true) {}  // NOLINT
  explicit operator bool() const { return !failed_; }
  // The message; "" on success.
  const std::string &error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace vwhost

#endif  // VWHOST_EXPECTED_H
