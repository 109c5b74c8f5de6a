#pragma once
// Errors are values: an operation that can fail returns Result<T>, holding either its value or the
// error. Exceptions never cross a module or thread boundary.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vyk {

class EngineError;

template <class T, class E = EngineError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}   // NOLINT: implicit by design

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(data_); }
  const E& error() const& { assert(!ok()); return std::get<1>(data_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> data_;
};

// Result<void>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & { assert(!ok()); return *error_; }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace vyk

// Evaluates a Result-returning expression; on failure returns its error from the enclosing
// function, otherwise yields the value (a GNU statement expression, fine under g++ and clang).
#define VYK_TRY(expr)                                              \
  ({                                                               \
    auto vyk_try_result_ = (expr);                                 \
    if (!vyk_try_result_.ok()) return std::move(vyk_try_result_).error(); \
    std::move(vyk_try_result_).value();                            \
  })

// For Result<void> expressions.
#define VYK_TRY_VOID(expr)                                         \
  do {                                                             \
    auto vyk_try_result_ = (expr);                                 \
    if (!vyk_try_result_.ok()) return std::move(vyk_try_result_).error(); \
  } while (0)
