// The checks of the change requests and their exact messages.
#include "core/control_plane/control_plane.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error/command_error.hpp"

namespace vuru::core::control_plane {
namespace {

// Runs the change-request validators over tables of inputs, each paired with the exact message
// expected. verdict reduces a result to ok, to the message of an InvalidConfig error, or to a
// marked text for another kind of error, so each table entry is a string comparison. Many inputs
// break several rules at once, and the expected message then fixes which rule is checked first.
// Reordering the checks inside a validator can therefore fail a case even when the same inputs are
// still refused.
std::string verdict(const CoreResult<void>& result) {
  if (result) return "ok";
  const auto* invalid = result.error().get_if<errors::InvalidConfig>();
  return invalid ? invalid->message : "not an invalid-config error: " + result.error().display();
}

// Repeats a whole unit and not a single char, so a character of several bytes stays intact and
// count is a number of characters.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

struct Case {
  std::string value;
  std::string expected;
};

// The limit counts characters, not bytes. The empty text gets the length message, not the blank
// one, so length comes first. Blank covers Unicode spaces such as U+3000 and U+00A0, and control
// characters include DEL and U+0085 as well as tab. A leading space is accepted as long as
// something else follows.
TEST(ControlPlaneValidationTest, DisplayText) {
  const Case cases[] = {
      {repeat("项", 100), "ok"},  // 300 bytes, 100 characters
      {repeat("项", 101), "项目名称长度必须在1到100个字符之间"},
      {"", "项目名称长度必须在1到100个字符之间"},
      {"   ", "项目名称不能只包含空白字符"},
      {"\u3000\u00a0", "项目名称不能只包含空白字符"},
      {"a\u0085b", "项目名称不能包含控制字符"},
      {"a\tb", "项目名称不能包含控制字符"},
      {"a\x7f", "项目名称不能包含控制字符"},
      {" a", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_display_text("项目名称", c.value, 100)), c.expected) << c.value;
  // The label and the limit are both parameters: 129 characters is one over this limit, and the
  // message carries 128 and the device label.
  EXPECT_EQ(verdict(validate_display_text("设备名称", repeat("a", 129), kMaxDeviceNameChars)),
            "设备名称长度必须在1到128个字符之间");
}

// Pins the order of the steps. ASCII comes first: 30 letters plus é is also too long, yet gets the
// ASCII message. Length follows, then the first character, so Ab is refused for its start and not
// for its character set, while aBc reaches the character check. Repeated hyphens inside a slug are
// allowed.
TEST(ControlPlaneValidationTest, Slug) {
  const Case cases[] = {
      {"ab", "ok"},
      {"a1", "ok"},
      {"a--b", "ok"},
      {repeat("a", 24), "ok"},
      {"a", "项目Slug长度必须在2到24个ASCII字符之间"},
      {repeat("a", 25), "项目Slug长度必须在2到24个ASCII字符之间"},
      {"-ab", "项目Slug必须以小写字母或数字开头"},
      {"ab-", "项目Slug必须以小写字母或数字结尾"},
      {"a_b", "项目Slug只能包含小写字母、数字和连字符"},
      {"a.b", "项目Slug只能包含小写字母、数字和连字符"},
      {"aBc", "项目Slug只能包含小写字母、数字和连字符"},
      {"Ab", "项目Slug必须以小写字母或数字开头"},
      {"aé", "项目Slug只能包含ASCII字符"},
      {"é", "项目Slug只能包含ASCII字符"},
      {repeat("a", 30) + "é", "项目Slug只能包含ASCII字符"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_slug("项目Slug", c.value)), c.expected) << c.value;
}

TEST(ControlPlaneValidationTest, CustomHost) {
  // Three messages for three kinds of refusal. Spaces, slashes, an @ and control characters give
  // the format message before the authority syntax is looked at, which is why a host with a space
  // never reports a bad authority.
  const std::string format = "自定义Host格式无效";
  const std::string authority = "自定义Host不是合法HTTP Authority";
  const std::string length = "自定义Host长度必须在1到261个字符之间";
  // A port may appear once, so 80:81 fails. An IPv6 address needs its brackets closed and at most
  // eight groups, which ten groups exceed. A percent sign passes only as the zone part inside
  // brackets, and upper-case letters are accepted.
  const Case cases[] = {
      {repeat("a", 261), "ok"},
      {repeat("a", 262), length},
      {"", length},
      {" api.internal", format},
      {"api internal", format},
      {"api/internal", format},
      {"user@api.internal", format},
      {"api.internal\r\n", format},
      {"api.internal:8443", "ok"},
      {"API.Internal", "ok"},
      {"api.internal:80:81", authority},
      {"[fd00::1]:8443", "ok"},
      {"[fe80::1%25eth0]", "ok"},
      {"api%internal", authority},
      {"api?x", authority},
      {"api#x", authority},
      {"apï.internal", authority},
      {"api\".internal", authority},
      {"]api[", authority},
      {"[::1", authority},
      {"[1:2:3:4:5:6:7:8:9:0]", authority},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_custom_host(c.value)), c.expected) << c.value;
}

TEST(ControlPlaneValidationTest, PathPrefix) {
  // Empty means no prefix, and the root / is exempt from the rule against a trailing slash. Double
  // slashes, spaces and a broken percent escape all pass, so the prefix is not normalised or
  // decoded here. The slash plus 1023 letters is exactly 1024 characters; the last case has 1025
  // and also lacks the leading slash.
  const Case cases[] = {
      {"", "ok"},
      {"/", "ok"},
      {"/api", "ok"},
      {"/a//b c/%zz/é", "ok"},
      {"api", "路径前缀必须以/开头"},
      {"/api/v1/", "非根路径前缀不能以/结尾"},
      {"/api?x=1", "路径前缀不能包含Query或Fragment"},
      {"/api#top", "路径前缀不能包含Query或Fragment"},
      // The query step comes before the control-character step.
      {"/api?\x01", "路径前缀不能包含Query或Fragment"},
      {"/a\nb", "路径前缀不能包含控制字符"},
      {"/" + repeat("a", 1023), "ok"},
      // Too long fails before any other step.
      {"a" + repeat("?", 1024), "路径前缀不能超过1024个字符"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_path_prefix(c.value)), c.expected) << c.value;
}

TEST(ControlPlaneValidationTest, ProjectRequests) {
  ProjectCreateBody create{1, std::nullopt, "项目", "p1", true, 0};
  EXPECT_EQ(verdict(validate_project_create(create)), "ok");
  // Name and slug are now both wrong, and only the name is reported. Once the name is repaired,
  // the slug shows its own error: a lone hyphen is one character, so length is reported before the
  // rule about the first character.
  create.name = "";
  create.slug = "-";
  EXPECT_EQ(verdict(validate_project_create(create)), "项目名称长度必须在1到100个字符之间");
  create.name = "ok";
  EXPECT_EQ(verdict(validate_project_create(create)), "项目Slug长度必须在2到24个ASCII字符之间");

  using S = PatchInput<std::string>;
  using B = PatchInput<bool>;
  using N = PatchInput<std::uint32_t>;
  using G = PatchInput<Uuid>;
  struct UpdateCase {
    ProjectUpdateBody body;
    std::string expected;
  };
  // A request must carry at least one field that is not unset. A null group counts as a change and
  // is accepted, while null is refused for the name, the enabled flag and the sort order. With
  // both flag and sort order null, the flag is reported. The values false and 0 count as supplied,
  // not as missing.
  const UpdateCase cases[] = {
      {{9, G::unset(), S::unset(), B::unset(), N::unset()}, "项目修改请求至少需要提供一个修改字段"},
      {{9, G::null(), S::unset(), B::unset(), N::unset()}, "ok"},
      {{9, G::unset(), S::null(), B::unset(), N::unset()}, "项目名称不能显式设置为null"},
      {{9, G::unset(), S::of("  "), B::unset(), N::unset()}, "项目名称不能只包含空白字符"},
      {{9, G::unset(), S::of("n"), B::null(), N::null()}, "项目启用状态不能显式设置为null"},
      {{9, G::unset(), S::unset(), B::of(false), N::null()}, "项目排序值不能显式设置为null"},
      {{9, G::unset(), S::unset(), B::unset(), N::of(0)}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_project_update(c.body)), c.expected);
}

TEST(ControlPlaneValidationTest, GroupRequests) {
  // Revision 0 and sort order 0 pass: only the name is judged by this check.
  EXPECT_EQ(verdict(validate_group_name({0, std::nullopt, "分组", 0})), "ok");
  EXPECT_EQ(verdict(validate_group_name({0, std::nullopt, std::string(101, 'g'), 0})),
            "分组名称长度必须在1到100个字符之间");

  using S = PatchInput<std::string>;
  using N = PatchInput<std::uint32_t>;
  using G = PatchInput<Uuid>;
  struct UpdateCase {
    GroupUpdateBody body;
    std::string expected;
  };
  // Same rules as for a project update, with the group's own label in the messages: a null parent
  // is a real change, a null name or sort order is not allowed.
  const UpdateCase cases[] = {
      {{1, G::unset(), S::unset(), N::unset()}, "分组修改请求至少需要提供一个修改字段"},
      {{1, G::null(), S::unset(), N::unset()}, "ok"},
      {{1, G::unset(), S::null(), N::unset()}, "分组名称不能显式设置为null"},
      {{1, G::unset(), S::of("a\x1f"), N::unset()}, "分组名称不能包含控制字符"},
      {{1, G::unset(), S::of("g"), N::null()}, "分组排序值不能显式设置为null"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_group_update(c.body)), c.expected);
}

TEST(ControlPlaneValidationTest, DomainCreate) {
  struct DomainCase {
    std::string slug;
    std::string prefix;
    std::uint32_t mode;
    // Optional, so that a host that was not given stays distinct from one given as an empty text.
    std::optional<std::string> host;
    std::string expected;
  };
  // Mode 3 is the custom mode, and a host must be present exactly when it is chosen. An empty host
  // with mode 3 therefore passes the presence step and fails on length, while the same empty host
  // with mode 2 is refused for being there at all. Modes 0 and 4 lie just outside the allowed
  // range.
  const DomainCase cases[] = {
      {"web", "", 2, std::nullopt, "ok"},
      {"web", "/api", 3, "api.internal:8080", "ok"},
      {"w", "", 2, std::nullopt, "平台域名Slug长度必须在2到24个ASCII字符之间"},
      {"web", "api", 2, std::nullopt, "路径前缀必须以/开头"},
      {"web", "", 0, std::nullopt, "Host策略必须是1、2或3"},
      {"web", "", 4, std::nullopt, "Host策略必须是1、2或3"},
      {"web", "", 3, std::nullopt, "CUSTOM Host策略必须提供upstream_host_value"},
      // Presence counts, not content.
      {"web", "", 2, "", "非CUSTOM Host策略不能提供upstream_host_value"},
      {"web", "", 1, "api.internal", "非CUSTOM Host策略不能提供upstream_host_value"},
      {"web", "", 3, "", "自定义Host长度必须在1到261个字符之间"},
      {"web", "", 3, "a b", "自定义Host格式无效"},
  };
  for (const auto& c : cases) {
    DomainCreateBody body{1, c.slug, false, c.prefix, c.mode, c.host};
    EXPECT_EQ(verdict(validate_domain_create(body)), c.expected) << c.slug << " " << c.mode;
  }
}

TEST(ControlPlaneValidationTest, DomainRoutingUpdate) {
  using S = PatchInput<std::string>;
  using N = PatchInput<std::uint32_t>;
  using B = PatchInput<bool>;
  struct RoutingCase {
    std::string name;
    DomainRoutingUpdateBody body;
    std::string expected;
  };
  // Fields are judged alone before they are judged together. Mode 1 with host "a b" reports the
  // bad host, and mode 1 with a good host but a null primary flag reports the flag, so the
  // combination check comes last. It refuses only what the request itself contradicts. Mode 3
  // without a host passes, because the validator sees the request alone and cannot tell which host
  // is already stored.
  const RoutingCase cases[] = {
      {"nothing set", {1, S::unset(), N::unset(), S::unset(), B::unset()}, "域名路由修改请求至少需要提供一个修改字段"},
      {"prefix null", {1, S::null(), N::unset(), S::unset(), B::unset()}, "路径前缀不能设置为null；清空前缀请使用空字符串"},
      {"prefix cleared", {1, S::of(""), N::unset(), S::unset(), B::unset()}, "ok"},
      {"prefix bad", {1, S::of("/a/"), N::unset(), S::unset(), B::unset()}, "非根路径前缀不能以/结尾"},
      {"mode null", {1, S::unset(), N::null(), S::unset(), B::unset()}, "Host策略不能显式设置为null"},
      {"mode 4", {1, S::unset(), N::of(4), S::unset(), B::unset()}, "Host策略必须是1、2或3"},
      {"host checked before combination", {1, S::unset(), N::of(1), S::of("a b"), B::unset()}, "自定义Host格式无效"},
      {"host with non-custom mode", {1, S::unset(), N::of(1), S::of("api.internal"), B::unset()},
       "切换到非CUSTOM Host策略时不能同时设置自定义Host"},
      {"custom mode clearing host", {1, S::unset(), N::of(3), S::null(), B::unset()},
       "切换到CUSTOM Host策略时不能同时清空自定义Host"},
      {"primary null", {1, S::unset(), N::unset(), S::unset(), B::null()}, "主域名状态不能显式设置为null"},
      {"primary null after mode", {1, S::unset(), N::of(1), S::of("api"), B::null()}, "主域名状态不能显式设置为null"},
      {"host cleared, mode unset", {1, S::unset(), N::unset(), S::null(), B::unset()}, "ok"},
      {"host cleared, mode 2", {1, S::unset(), N::of(2), S::null(), B::unset()}, "ok"},
      {"host set, mode unset", {1, S::unset(), N::unset(), S::of("api"), B::unset()}, "ok"},
      {"custom mode, host unset", {1, S::unset(), N::of(3), S::unset(), B::unset()}, "ok"},
      {"custom mode with host", {1, S::unset(), N::of(3), S::of("api:1"), B::of(true)}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_domain_routing_update(c.body)), c.expected) << c.name;
}

TEST(ControlPlaneValidationTest, TargetUpsert) {
  struct TargetCase {
    std::uint32_t scheme;
    std::string host;
    std::uint16_t port;
    std::string expected;
  };
  const std::string host_refused = "目标Host只允许localhost或明确的本机/私有网络IP";
  // Scheme is checked before host, as 3 with example.com shows. The port type already stops at
  // 65535, so 0 is the one value left to refuse. The host must match as written: a leading space
  // is not trimmed, and an IPv6 address with a zone suffix is refused although the custom Host
  // check accepts one inside brackets.
  const TargetCase cases[] = {
      {1, "localhost", 8080, "ok"},
      {2, "192.168.0.5", 443, "ok"},
      {3, "example.com", 80, "目标协议只能是HTTP或HTTPS"},
      {0, "localhost", 80, "目标协议只能是HTTP或HTTPS"},
      {1, "localhost", 0, "目标端口必须在1到65535之间"},
      {1, "8.8.8.8", 80, host_refused},
      {1, "", 80, host_refused},
      {1, "fe80::1%1", 80, host_refused},
      {1, " localhost", 80, host_refused},
  };
  for (const auto& c : cases) {
    ProjectTargetUpsertBody body{1, c.scheme, c.host, c.port, true, true};
    EXPECT_EQ(verdict(validate_target_upsert(body)), c.expected) << c.scheme << " " << c.host << " " << c.port;
  }
}

// The validator's message must reach the command error unchanged, under a fixed category and code.
// A refused input is not retryable, since sending the same value again would fail the same way,
// and it carries no status or details.
TEST(ControlPlaneValidationTest, RefusalMapsToInvalidConfigCommandError) {
  auto refused = validate_slug("项目Slug", "A");
  ASSERT_FALSE(refused);
  const CommandError command = CommandError::from_core(refused.error());
  EXPECT_EQ(command.category, "VALIDATION");
  EXPECT_EQ(command.code, "INVALID_CONFIG");
  EXPECT_EQ(command.message, "项目Slug长度必须在2到24个ASCII字符之间");
  EXPECT_FALSE(command.status);
  EXPECT_FALSE(command.details);
  EXPECT_FALSE(command.retryable);
}

}  // namespace
}  // namespace vuru::core::control_plane
