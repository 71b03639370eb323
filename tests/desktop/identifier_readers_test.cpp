// Every identifier rule keeps its family's wording and its nil rule: callers and the front end
// match these texts.

#include "desktop/ipc/uuid_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::ipc {
namespace {

struct IdentifierRuleCase {
  std::string families;
  UuidRule rule;
  std::string not_a_uuid;  // message for "x-id" and the text "zz"
  std::string nil;         // message for the nil UUID; empty where the nil UUID passes
  std::string code = "INVALID_UUID";
};

constexpr std::string_view kNilIdentifierText = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kSomeIdentifierText = "{6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11}";

TEST(IdentifierReaders, EveryRuleKeepsItsWordingAndNilRule) {
  const std::vector<IdentifierRuleCase> cases{
      {"sign-in", UuidRule::sign_in, "x-id不是有效UUID", "x-id不是有效UUID"},
      {"account, usage", UuidRule::account, "x-id不是有效UUID", ""},
      {"device, webhook, notification, document, document key", UuidRule::resource, "x-id 不是有效 UUID",
       "x-id 不能是 Nil UUID"},
      {"network, control plane", UuidRule::nil_as_invalid, "x-id 不是有效的 UUID", "x-id 不是有效的 UUID"},
      {"capture", UuidRule::nil_named, "x-id 不是有效的 UUID", "x-id 不能是 Nil UUID"},
      {"local routing", UuidRule::routing_project, "项目 ID 无效", "项目 ID 不能是 Nil UUID", "INVALID_PROJECT_ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.families);
    auto read = parse_uuid("x-id", kSomeIdentifierText, c.rule);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->to_string(), "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11");

    auto junk = parse_uuid("x-id", "zz", c.rule);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().category, "VALIDATION");
    EXPECT_EQ(junk.error().code, c.code);
    EXPECT_EQ(junk.error().message, c.not_a_uuid);
    EXPECT_FALSE(junk.error().retryable);
    EXPECT_FALSE(junk.error().status);

    auto nil = parse_uuid("x-id", kNilIdentifierText, c.rule);
    if (c.nil.empty()) {
      ASSERT_TRUE(nil);
      EXPECT_TRUE(nil->is_nil());
    } else {
      ASSERT_FALSE(nil);
      EXPECT_EQ(nil.error().code, c.code);
      EXPECT_EQ(nil.error().message, c.nil);
    }
  }
}

TEST(IdentifierReaders, AnOptionalIdentifierIsNoneWhenAbsentAndCheckedByItsRuleWhenGiven) {
  auto absent = parse_optional_uuid("x-id", std::nullopt, UuidRule::resource);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  auto given = parse_optional_uuid("x-id", std::string(kSomeIdentifierText), UuidRule::resource);
  ASSERT_TRUE(given);
  ASSERT_TRUE(*given);
  EXPECT_EQ((*given)->to_string(), "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11");

  // An empty text is given, not absent, and refused like any text that is no UUID.
  auto empty = parse_optional_uuid("x-id", std::string(), UuidRule::nil_as_invalid);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "x-id 不是有效的 UUID");

  auto nil = parse_optional_uuid("x-id", std::string(kNilIdentifierText), UuidRule::resource);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message, "x-id 不能是 Nil UUID");
}

}  // namespace
}  // namespace vuru::desktop::ipc
