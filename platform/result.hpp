#pragma once
// platform::Result<T, E>: a value or an error, the return type of the fallible platform calls.
// The shared vuru::Result (base/result.hpp), the same type core uses; core turns the platform
// errors it meets into its own.

#include "base/result.hpp"

namespace vuru::platform {

template <class T, class E>
using Result = ::vuru::Result<T, E>;

}  // namespace vuru::platform
