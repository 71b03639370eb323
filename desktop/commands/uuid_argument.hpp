#pragma once
// The identifier argument reader of the device and webhook commands.

#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"

// In a namespace of its own: the login commands keep a parser of another rule under the same name.
namespace vuru::desktop::commands::identifier_args {

// A UUID in any standard text form (nothing trimmed). Text that is no UUID fails with
// INVALID_UUID "<name> 不是有效 UUID", the nil UUID with INVALID_UUID "<name> 不能是 Nil UUID";
// both VALIDATION, not retryable.
core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::identifier_args
