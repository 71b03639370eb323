#pragma once
// The network command module's shared argument reader, used by the capture, inspector and request
// commands.

#include <string_view>

#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"

namespace vuru::desktop::commands::network_commands {

// INVALID_UUID "<name> 不是有效的 UUID" for text that is no UUID and for the nil UUID alike; the
// text is not trimmed.
core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

}  // namespace vuru::desktop::commands::network_commands
