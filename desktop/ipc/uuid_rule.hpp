#pragma once
// The identifier arguments of the commands: a UUID in any standard text form (nothing trimmed),
// refused with VALIDATION / INVALID_UUID unless the rule names another code (no status, no details, not retryable). The command
// families word the refusal differently and differ on the nil UUID; each rule names one wording:
//
//   rule             text that is no UUID        the nil UUID              used by
//   resource         "<name> 不是有效 UUID"      "<name> 不能是 Nil UUID"  devices, webhooks, notifications, documents, document keys
//   nil_as_invalid   "<name> 不是有效的 UUID"    the same text             control plane, network, capture_delete
//   nil_named        "<name> 不是有效的 UUID"    "<name> 不能是 Nil UUID"  the other capture commands
//   sign_in          "<name>不是有效UUID"        the same text             sign-in and verification
//   account          "<name>不是有效UUID"        passes                    account, usage
//   routing_project  "项目 ID 无效"              "项目 ID 不能是 Nil UUID" local routing; code INVALID_PROJECT_ID
//
// The rules are named for their wording, not for the identifiers they check.
//
// Callers and the front end match these texts: they stay as they are.

#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"

namespace vuru::desktop::ipc {

enum class UuidRule { resource, nil_as_invalid, nil_named, sign_in, account, routing_project };

// `text` as a UUID, or the rule's refusal naming `name`.
core::Result<core::Uuid, core::CommandError> parse_uuid(std::string_view name, std::string_view text, UuidRule rule);
// The same for a text that may be absent: none stays none.
core::Result<std::optional<core::Uuid>, core::CommandError> parse_optional_uuid(std::string_view name,
                                                                              const std::optional<std::string>& text,
                                                                              UuidRule rule);

}  // namespace vuru::desktop::ipc
