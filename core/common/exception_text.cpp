/*
 * Rethrows the held exception so that the catch clauses can sort it by type and copy its text.
 */
#include "core/common/exception_text.hpp"

namespace vuru::core {

std::string exception_text(const std::exception_ptr& failure, std::string_view otherwise) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(otherwise);
  }
}

}  // namespace vuru::core
