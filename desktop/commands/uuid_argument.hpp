#pragma once
// The identifier argument readers of the command modules, one namespace per rule: the modules'
// replies differ in wording and in whether the nil UUID passes, and each keeps its own.

#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"

// The device, webhook, notification, document and document-key commands' rule.
namespace vuru::desktop::commands::identifier_args {

// A UUID in any standard text form (nothing trimmed). Text that is no UUID fails with
// INVALID_UUID "<name> 不是有效 UUID", the nil UUID with INVALID_UUID "<name> 不能是 Nil UUID";
// both VALIDATION, not retryable.
core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::identifier_args

// The project and network commands' rule: text that is no UUID and the nil UUID alike fail with
// VALIDATION / INVALID_UUID "<name> 不是有效的 UUID"; nothing trimmed.
namespace vuru::desktop::commands::project_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::project_identifier_args

// The sign-in commands' rule: text that is no UUID and the nil UUID alike fail with VALIDATION /
// INVALID_UUID "<name>不是有效UUID" (no status, no details, not retryable); nothing trimmed.
namespace vuru::desktop::commands::sign_in_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::sign_in_identifier_args

// The account and usage commands' rule: the nil UUID passes; text that is no UUID fails with
// VALIDATION / INVALID_UUID "<name>不是有效UUID"; nothing trimmed.
namespace vuru::desktop::commands::account_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::account_identifier_args
