#pragma once
// The text of a failure that escaped a task (the exception_ptr of a co_spawn completion), for a
// log line.

#include <exception>
#include <string>
#include <string_view>

namespace vuru::core {

// The what() of the exception `failure` holds, or `otherwise` when it is no std::exception.
// `failure` must hold an exception.
std::string exception_text(const std::exception_ptr& failure, std::string_view otherwise);

}  // namespace vuru::core
