#pragma once
// The document errors: the ApiDocument variant of CoreError with the generic code or one of its own.

#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::api_document {

inline constexpr std::string_view kClientErrorCode = "API_DOCUMENT_CLIENT_ERROR";

CoreError error_with_code(std::string_view code, std::string_view message);
// The error of every document check without a code of its own.
CoreError client_error(std::string_view message);
CoreError client_error_owned(std::string message);

}  // namespace vuru::core::api_document
