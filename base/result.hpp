#pragma once
// vuru::Result<T, E>: a value or an error. The one definition below both the platform layer and
// core, which name it as platform::Result and core::Result (core's defaults the error to
// CoreError). Depends on the standard library only.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vuru {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, E>,
                                          int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}          // NOLINT: implicit on purpose
  // The value made in place from `args`: a value filled in after it is made is never moved.
  template <class... A>
  explicit Result(std::in_place_t, A&&... args) : state_(std::in_place_index<0>, std::forward<A>(args)...) {}
  // Anything that converts to the error (a platform error into CoreError, say) becomes the error.
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&> && !std::is_constructible_v<T, G&&> &&
                                          !std::is_same_v<std::decay_t<G>, E> &&
                                          !std::is_same_v<std::decay_t<G>, Result>,
                                      int> = 0>
  Result(G&& error) : state_(std::in_place_index<1>, E(std::forward<G>(error))) {}  // NOLINT

  bool has_value() const noexcept { return state_.index() == 0; }
  bool has_error() const noexcept { return state_.index() == 1; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(has_error()); return std::get<1>(state_); }
  const E& error() const& { assert(has_error()); return std::get<1>(state_); }
  E&& error() && { assert(has_error()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&> && !std::is_same_v<std::decay_t<G>, E> &&
                                          !std::is_same_v<std::decay_t<G>, Result>,
                                      int> = 0>
  Result(G&& error) : error_(E(std::forward<G>(error))) {}  // NOLINT

  bool has_value() const noexcept { return !error_.has_value(); }
  bool has_error() const noexcept { return error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { assert(has_error()); return *error_; }
  const E& error() const& { assert(has_error()); return *error_; }
  E&& error() && { assert(has_error()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace vuru
