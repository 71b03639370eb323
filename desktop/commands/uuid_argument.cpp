/*
 * Parses a UUID argument under four sets of rules, one per namespace, so the caller's choice of
 * namespace decides the behaviour. All fail with INVALID_UUID and a message that starts with the
 * argument's name; they differ in wording and in whether the nil UUID is refused.
 */
#include "desktop/commands/uuid_argument.hpp"

#include <string>

namespace vuru::desktop::commands::identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed) return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效 UUID");
  // Nil has its own message here, so it can be told from malformed text although the code is the
  // same.
  if (parsed->is_nil()) return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不能是 Nil UUID");
  return *parsed;
}

}  // namespace vuru::desktop::commands::identifier_args

namespace vuru::desktop::commands::project_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  // The order matters: parsed may be dereferenced only once it is known to hold a value.
  if (!parsed || parsed->is_nil()) {
    return core::CommandError::validation("INVALID_UUID", std::string(name) + " 不是有效的 UUID");
  }
  return *parsed;
}

}  // namespace vuru::desktop::commands::project_identifier_args

namespace vuru::desktop::commands::sign_in_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed || parsed->is_nil()) {
    // No space follows the name here: "id" gives "id不是有效UUID", where the project form gives "id
    // 不是有效的 UUID".
    return core::CommandError::validation("INVALID_UUID", std::string(name) + "不是有效UUID");
  }
  return *parsed;
}

}  // namespace vuru::desktop::commands::sign_in_identifier_args

namespace vuru::desktop::commands::account_identifier_args {

core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  // Only malformed text fails; the nil UUID is returned like any other.
  if (!parsed) return core::CommandError::validation("INVALID_UUID", std::string(name) + "不是有效UUID");
  return *parsed;
}

}  // namespace vuru::desktop::commands::account_identifier_args
