// The IP/CIDR and rule type checks of the domain rule commands, the policy mode, the page bounds
// and the history records.
#include "core/network_control/network_control.hpp"
#include "core/network_control/rule_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error/command_error.hpp"

namespace vuru::core::network_control {
namespace {

constexpr std::string_view kPassed = "";

// Goes through CommandError, so the tests compare the message a command's error carries and not
// the CoreError itself.
std::string check_message(const CoreError& error) { return CommandError::from_core(error).message; }

// Folds success and failure into one string, which lets a single table list accepted and refused
// texts side by side.
std::string cidr_outcome(std::string_view text) {
  auto checked = validate_ip_rule_cidr(text);
  return checked ? std::string(kPassed) : check_message(checked.error());
}

TEST(RuleChecksTest, CidrTable) {
  struct Case {
    // Must be a std::string: one case holds a NUL inside its 9 bytes, and as a C string it would
    // end early and read as the valid 1.2.3.4.
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"10.0.0.0/8", kPassed},
      {"10.1.2.3/8", kPassed},
      {"0.0.0.0/0", kPassed},
      {"192.168.1.1", kPassed},
      {"2001:db8::/32", kPassed},
      {"::/0", kPassed},
      {"fe80::1", kPassed},
      {"::ffff:10.0.0.0/104", kPassed},
      {"10.0.0.0/+8", kPassed},
      {"10.0.0.0/008", kPassed},
      {" 10.0.0.0/8 ", kPassed},
      {"10.0.0.0/33", "CIDR 前缀长度超出范围"},
      {"2001:db8::/129", "CIDR 前缀长度超出范围"},
      {"10.0.0.0/256", "CIDR 前缀长度无效"},
      {"10.0.0.0/", "CIDR 前缀长度无效"},
      {"10.0.0.0/+", "CIDR 前缀长度无效"},
      {"10.0.0.0/-", "CIDR 前缀长度无效"},
      {"10.0.0.0/-8", "CIDR 前缀长度无效"},
      {"10.0.0.0/ 8", "CIDR 前缀长度无效"},
      {"10.0.0.0/8/9", "CIDR 前缀长度无效"},
      {"/8", "CIDR IP 地址无效"},
      {"10.0.0.0 /8", "CIDR IP 地址无效"},
      {"10.0.0/8", "CIDR IP 地址无效"},
      {"01.2.3.4", "IP 地址格式无效"},
      {"1.2.3.256", "IP 地址格式无效"},
      {"fe80::1%eth0", "IP 地址格式无效"},
      {"[::1]", "IP 地址格式无效"},
      {"localhost", "IP 地址格式无效"},
      {"1.2.3.4:80", "IP 地址格式无效"},
      {std::string("1.2.3.4\0x", 9), "IP 地址格式无效"},
      {"", "IP 地址或 CIDR 格式无效"},
      {"   ", "IP 地址或 CIDR 格式无效"},
      // 64 bytes get past the length check (and then fail as no address); 65 do not.
      {std::string(64, '1'), "IP 地址格式无效"},
      {std::string(65, '1'), "IP 地址或 CIDR 格式无效"},
  };
  // The brackets make leading and trailing spaces of a failing case visible.
  for (const auto& c : cases) EXPECT_EQ(cidr_outcome(c.text), c.message) << "[" << c.text << "]";
}

TEST(RuleChecksTest, CheckedTextIsTrimmed) {
  // Trimming covers the ideographic space U+3000 and the tab as well as the plain space.
  EXPECT_EQ(checked_ip_rule_cidr("\u3000 10.0.0.0/8\t").value(), "10.0.0.0/8");
  // A bare address comes back as it is, with no prefix length added.
  EXPECT_EQ(checked_ip_rule_cidr("fd00::1").value(), "fd00::1");
}

TEST(RuleChecksTest, RuleTypeAndModeCodes) {
  for (std::uint32_t code : {1u, 2u}) EXPECT_TRUE(validate_ip_rule_type(code));
  for (std::uint32_t code : {0u, 3u, 4294967295u})
    EXPECT_EQ(check_message(validate_ip_rule_type(code).error()), "IP 规则类型无效");
  // Casting the parsed mode back to its number proves that each code maps to the enumerator of the
  // same value.
  for (std::uint32_t code : {1u, 2u, 3u}) EXPECT_EQ(static_cast<std::uint32_t>(parse_domain_ip_mode(code).value()), code);
  for (std::uint32_t code : {0u, 4u}) EXPECT_EQ(check_message(parse_domain_ip_mode(code).error()), "域名 IP 策略模式无效");
}

TEST(RuleChecksTest, PageAndTimeoutBounds) {
  // Both ends are clamped instead of refused: 0 becomes 1, and 101 becomes 100.
  const std::pair<std::uint32_t, std::uint32_t> pages[] = {{0, 1}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {4294967295u, 100}};
  for (const auto& [asked, sent] : pages) EXPECT_EQ(bounded_page_limit(asked), sent) << asked;
  // The last pair guards the order of clamping and narrowing. ~0ull has to give 10000; turned into
  // a signed 64-bit value first, it would be -1 and end up at the lower bound of 250.
  const std::pair<std::uint64_t, std::int64_t> timeouts[] = {{0, 250}, {1, 250}, {250, 250}, {251, 251},
                                                              {9999, 9999}, {10000, 10000}, {~0ull, 10000}};
  for (const auto& [asked, used] : timeouts) EXPECT_EQ(clamped_probe_timeout(asked).count(), used) << asked;
}

// The good item leaves out device_id and platform, which may be absent, but has revoked_at and
// purged_at as explicit nulls, which are needed as keys.
TEST(RuleChecksTest, DeviceHistoryPageNeedsItsNullableKeysAndRefusesABadItem) {
  const std::string good =
      R"({"id":"00000000-0000-0000-0000-00000000000a","project_id":"00000000-0000-0000-0000-00000000000b",)"
      R"("device_name":"dev","first_activated_at":"2024-01-02T03:04:05.120Z","last_activated_at":"2024-01-02T03:04:05+08:00",)"
      R"("activation_count":1,"takeover_in_count":0,"takeover_out_count":0,"stop_count":2,"last_generation":3,)"
      R"("device_state":1,"revoked_at":null,"purged_at":null,"extra":1})";
  auto page = json::from_text<ProjectDeviceHistoryListResponse>(R"({"items":[)" + good + "]}");
  ASSERT_TRUE(page) << page.error().text();
  // Writing the page back shows what reading did: the unknown "extra" is dropped, absent optional
  // members and next_cursor come out as null, .120 is shortened to .12, and the +08:00 offset is
  // kept instead of being converted to UTC.
  EXPECT_EQ(json::to_text(*page).value(),
            R"({"items":[{"id":"00000000-0000-0000-0000-00000000000a","project_id":"00000000-0000-0000-0000-00000000000b",)"
            R"("device_id":null,"device_name":"dev","platform":null,"first_activated_at":"2024-01-02T03:04:05.12Z",)"
            R"("last_activated_at":"2024-01-02T03:04:05+08:00","activation_count":1,"takeover_in_count":0,)"
            R"("takeover_out_count":0,"stop_count":2,"last_generation":3,"device_state":1,"revoked_at":null,)"
            R"("purged_at":null}],"next_cursor":null})");

  std::string no_revoked = good;
  // The erased text includes its trailing comma, so what remains is well-formed JSON and can only
  // be refused for the absent key.
  no_revoked.erase(no_revoked.find(R"("revoked_at":null,)"), std::string_view(R"("revoked_at":null,)").size());
  std::string negative = good;
  // 14 is the length of "stop_count":2 with its quotes, so exactly that member is replaced.
  negative.replace(negative.find(R"("stop_count":2)"), 14, R"("stop_count":-1)");
  for (const auto& bad : {no_revoked, negative}) {
    // The good item stands first, which shows that one bad item fails the whole page and is not
    // skipped.
    EXPECT_FALSE(json::from_text<ProjectDeviceHistoryListResponse>(R"({"items":[)" + good + "," + bad + "]}")) << bad;
  }
}

}  // namespace
}  // namespace vuru::core::network_control

namespace vuru::core::network_control {
namespace {

TEST(AccessAnswersTest, NullableTimesMustBePresentAsKeys) {
  const std::string ids = R"("id":"00000000-0000-0000-0000-00000000000a","policy_id":"00000000-0000-0000-0000-00000000000b",)";
  const std::string tail = R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
  // This rule lacks expires_at altogether. The error text has to name the key, so that the refusal
  // is known to come from it and not from another member.
  const auto rule = json::from_text<DomainIpRuleResponse>("{" + ids +
                                                          R"("rule_type":1,"ip_version":4,"cidr":"10.0.0.0/8","enabled":true,)" + tail);
  ASSERT_FALSE(rule);
  EXPECT_NE(rule.error().text().find("expires_at"), std::string::npos) << rule.error().text();
  const auto with_null = json::from_text<DomainIpRuleResponse>(
      "{" + ids + R"("rule_type":1,"ip_version":4,"cidr":"10.0.0.0/8","enabled":true,"expires_at":null,)" + tail);
  ASSERT_TRUE(with_null) << with_null.error().text();
  // description, unlike expires_at, may be left out as a key.
  EXPECT_FALSE(with_null->description);
  const std::string full = "{" + ids +
                           R"("rule_type":2,"ip_version":6,"cidr":"fd00::/8","description":"办公室","enabled":false,)"
                           R"("expires_at":"2025-01-01T00:00:00.5+08:00",)" + tail;
  // With every member present, reading and writing must give back the same text, including member
  // order, the half second and the offset.
  EXPECT_EQ(json::to_text(json::from_text<DomainIpRuleResponse>(full).value()).value(), full);

  const std::string policy_head =
      R"({"project_id":"00000000-0000-0000-0000-00000000000a","domain_id":"00000000-0000-0000-0000-00000000000b",)"
      R"("enabled":true,"ip_mode":7,"revision":11,)";
  // Only updated_at is given here, so created_at is the absent key that causes the refusal. The id
  // is absent too, but the next check shows that this is allowed and is written back as null.
  EXPECT_FALSE(json::from_text<DomainIpPolicyResponse>(policy_head + R"("updated_at":null})"));
  // An ip_mode of 7 passes through unchanged: reading this answer does not limit the number to the
  // modes 1 to 3.
  EXPECT_EQ(json::to_text(json::from_text<DomainIpPolicyResponse>(policy_head + R"("created_at":null,"updated_at":null,"x":1})").value())
                .value(),
            R"({"id":null,"project_id":"00000000-0000-0000-0000-00000000000a","domain_id":"00000000-0000-0000-0000-00000000000b",)"
            R"("enabled":true,"ip_mode":7,"revision":11,"created_at":null,"updated_at":null})");
}

}  // namespace
}  // namespace vuru::core::network_control
