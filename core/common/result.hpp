#pragma once
// Result<T, E>: a value or an error, the return type of every fallible operation at an area boundary.
// The shared vuru::Result (base/result.hpp) with CoreError as the default error.

#include "base/result.hpp"

namespace vuru::core {

class CoreError;

template <class T, class E = CoreError>
using Result = ::vuru::Result<T, E>;

}  // namespace vuru::core

// Propagates the error of a Result-returning expression, or binds its value to `name`.
#define VURU_TRY(name, expr)                                          \
  auto name##_vuru_result_ = (expr);                                  \
  if (!name##_vuru_result_) return std::move(name##_vuru_result_).error(); \
  auto name = std::move(name##_vuru_result_).value()

// The same inside a coroutine.
#define VURU_CO_TRY(name, expr)                                          \
  auto name##_vuru_result_ = (expr);                                     \
  if (!name##_vuru_result_) co_return std::move(name##_vuru_result_).error(); \
  auto name = std::move(name##_vuru_result_).value()
