/*
 * Builds the ApiDocument errors, under the generic code or one the caller names; an owned message
 * is moved in, which spares a copy.
 */
#include "core/api_document/errors.hpp"

namespace vuru::core::api_document {

CoreError error_with_code(std::string_view code, std::string_view message) {
  return CoreError::api_document(std::string(code), std::string(message));
}

CoreError client_error(std::string_view message) { return error_with_code(kClientErrorCode, message); }

CoreError client_error_owned(std::string message) {
  return CoreError::api_document(std::string(kClientErrorCode), std::move(message));
}

}  // namespace vuru::core::api_document
