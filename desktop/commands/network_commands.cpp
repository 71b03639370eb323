#include "desktop/commands/network_commands.hpp"

#include <string>

namespace vuru::desktop::commands::network_commands {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed || parsed->is_nil()) {
    return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效的 UUID");
  }
  return *parsed;
}

}  // namespace vuru::desktop::commands::network_commands
