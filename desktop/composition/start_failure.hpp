#pragma once
// What the window that ends a failed start tells the user: why the client cannot go on and what
// they can do about it. A start that fails (the secure storage unreachable or left locked, a
// device identity that cannot be used...) shows it before the process ends.

#include <string>

#include "core/error/core_error.hpp"

namespace vuru::desktop::composition {

struct StartFailureNotice {
  std::string title;   // the window's main line
  std::string reason;  // the error, as the log has it
  std::string advice;  // what to do
};

StartFailureNotice start_failure_notice(const core::CoreError& error);

}  // namespace vuru::desktop::composition
