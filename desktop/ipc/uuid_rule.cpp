/*
 * Parses the UUID arguments of commands and words each refusal by the chosen rule, all driven by
 * one constant table. parse_uuid looks up the rule's row, parses the text, then checks for the nil
 * UUID. parse_optional_uuid wraps it for arguments that may be absent.
 */
#include "desktop/ipc/uuid_rule.hpp"

#include <optional>
#include <string>

namespace vuru::desktop::ipc {
namespace {

struct RuleTexts {
  UuidRule rule;
  std::string_view not_a_uuid;          // follows the name
  std::optional<std::string_view> nil;  // follows the name; none: the nil UUID passes
  std::string_view code = "INVALID_UUID";
  bool names_argument = true;  // false: the texts stand alone
};

// The rows view string literals, so texts_of can hand out references that stay good for the whole
// run. Only routing_project replaces the defaults for code and names_argument.
constexpr RuleTexts kRuleTexts[] = {
    {UuidRule::resource, " 不是有效 UUID", " 不能是 Nil UUID"},
    {UuidRule::nil_as_invalid, " 不是有效的 UUID", " 不是有效的 UUID"},
    {UuidRule::nil_named, " 不是有效的 UUID", " 不能是 Nil UUID"},
    {UuidRule::sign_in, "不是有效UUID", "不是有效UUID"},
    {UuidRule::account, "不是有效UUID", std::nullopt},
    {UuidRule::routing_project, "项目 ID 无效", "项目 ID 不能是 Nil UUID", "INVALID_PROJECT_ID", false},
};

const RuleTexts& texts_of(UuidRule rule) {
  for (const auto& texts : kRuleTexts)
    if (texts.rule == rule) return texts;
  // Every enumerator has a row above.
  return kRuleTexts[0];
}

}  // namespace

// Under nil_named, the name "id" with a text that does not parse gives "id 不是有效的 UUID"; a nil UUID
// gives "id 不能是 Nil UUID".
core::Result<core::Uuid, core::CommandError> parse_uuid(std::string_view name, std::string_view text, UuidRule rule) {
  const RuleTexts& texts = texts_of(rule);
  auto refused = [&](std::string_view suffix) {
    return core::CommandError::validation(std::string(texts.code),
                                          texts.names_argument ? std::string(name) + std::string(suffix) : std::string(suffix));
  };
  auto parsed = core::Uuid::parse(text);
  if (!parsed) return refused(texts.not_a_uuid);
  if (parsed->is_nil() && texts.nil) return refused(*texts.nil);
  return *parsed;
}

core::Result<std::optional<core::Uuid>, core::CommandError> parse_optional_uuid(std::string_view name,
                                                                              const std::optional<std::string>& text,
                                                                              UuidRule rule) {
  // Only a missing optional counts as absent; an empty string is present and goes through
  // parse_uuid.
  if (!text) return std::optional<core::Uuid>{};
  auto id = parse_uuid(name, *text, rule);
  if (!id) return std::move(id).error();
  return std::optional<core::Uuid>{*id};
}

}  // namespace vuru::desktop::ipc
