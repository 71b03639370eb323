/*
 * Runs the shared admission checks against both tunnels' protocol descriptors, so that one set of
 * expectations holds with each tunnel's schemes, error code and texts. The tests call the
 * functions with plain values and mostly pass a failure to refusal, which checks code and stage
 * and hands back the message to compare. Expected messages come from the descriptor where tunnels
 * may differ and are literals where the wording is shared. The local URL test repeats its calls in
 * a chosen order, because there one call must not affect the next.
 */
#include "core/tunnel_common/admission.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tunnel_http/admission.hpp"
#include "core/tunnel_ws/admission.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::tunnel_common {
namespace {

using namespace std::string_literals;

// Each shared check runs once per tunnel, with that tunnel's code and texts.
struct Tunnel {
  const char* name;
  // Bound by reference, so the table copies no descriptor and each test reads the tunnel's own
  // object.
  const AdmissionProtocol& protocol;
};
const Tunnel kTunnels[] = {{"http", tunnel_http::kHttpAdmission}, {"websocket", tunnel_ws::kWebSocketAdmission}};

// The failure's message, after checking that it carries the protocol's request code and stage.
template <class T>
std::string refusal(const AdmissionProtocol& protocol, const Admitted<T>& result) {
  // An unexpected success returns a text that matches no expected message, so the caller's
  // comparison fails readably and error() is not read on a success.
  if (result) return "(admitted)";
  // EXPECT rather than ASSERT: a fatal assertion needs a void function, and this one still has to
  // return the message.
  EXPECT_EQ(result.error().code, protocol.request_failed_code);
  EXPECT_EQ(result.error().stage, "request");
  return result.error().message;
}

TEST(SharedAdmissionTest, LocalAuthorityAndUrlUseEachTunnelsSchemeAndTexts) {
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    const auto& p = tunnel.protocol;
    // A bare IPv6 literal gains brackets, which keep its own colons apart from the one before the
    // port; IPv4 is joined as it stands.
    EXPECT_EQ(local_target_authority(p, "::1", 8080).value(), "[::1]:8080");
    EXPECT_EQ(local_target_authority(p, "127.0.0.1", 3000).value(), "127.0.0.1:3000");
    EXPECT_EQ(build_local_url(p, true, "[::1]:8080", "/a?b").value().serialization(),
              std::string(p.secure_scheme) + "://[::1]:8080/a?b");
    EXPECT_EQ(build_local_url(p, false, "127.0.0.1:3000", "/x").value().serialization(),
              std::string(p.plain_scheme) + "://127.0.0.1:3000/x");
    // Two different refusals: a missing leading slash, and then a path that starts correctly but
    // holds a raw space, which the URL grammar forbids.
    EXPECT_EQ(refusal(p, build_local_url(p, false, "127.0.0.1:3000", "x")),
              std::string(p.local_path_name) + "必须以/开头");
    EXPECT_EQ(refusal(p, build_local_url(p, false, "127.0.0.1:3000", "/a b")),
              std::string(p.local_path_name) + "格式无效");
  }
}

// Origins are parsed once per target: a change of scheme or authority between requests, a
// refused origin in between, must each give that request's own URL or refusal.
TEST(SharedAdmissionTest, LocalUrlFollowsEachRequestsTargetInTurn) {
  struct Case {
    bool secure;
    std::string_view authority;
    std::string_view path;
    std::string_view url;  // after the scheme and "://"; empty: refused
  };
  // The order of rows matters. Row 2 changes only the scheme, row 3 leaves the bracket open and is
  // refused, row 4 returns to row 2's origin after that refusal, row 5 changes the authority, row
  // 6 keeps the origin with a new path, and row 7 changes the scheme alone.
  constexpr Case kCases[] = {
      {true, "[::1]:8080", "/a", "[::1]:8080/a"},
      {false, "[::1]:8080", "/a", "[::1]:8080/a"},
      {false, "[::1", "/a", ""},
      {false, "[::1]:8080", "/b?c", "[::1]:8080/b?c"},
      {false, "127.0.0.1:3000", "/c", "127.0.0.1:3000/c"},
      {false, "127.0.0.1:3000", "/d", "127.0.0.1:3000/d"},
      {true, "127.0.0.1:3000", "/d", "127.0.0.1:3000/d"},
  };
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    const auto& p = tunnel.protocol;
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.authority) + std::string(c.path));
        auto url = build_local_url(p, c.secure, c.authority, c.path);
        if (c.url.empty()) {
          EXPECT_EQ(refusal(p, url), std::string(p.local_url_failed));
        } else {
          ASSERT_TRUE(url);
          EXPECT_EQ(url->serialization(),
                    std::string(c.secure ? p.secure_scheme : p.plain_scheme) + "://" + std::string(c.url));
        }
      }
    }
  }
}

TEST(SharedAdmissionTest, UpstreamHostFollowsTheDomainsHostMode) {
  constexpr std::string_view kNotPlain = "";  // stands for the tunnel's own "not plain host text" message
  struct Case {
    std::uint32_t mode;
    // Unset and empty differ: in mode 3 no value is reported as missing configuration, an empty
    // string as text that is not plain host text.
    std::optional<std::string> custom;
    std::string public_host;
    std::optional<std::string> host;  // the Host sent, or none when refused
    std::string_view refusal = {};
  };
  // Mode 1 sends the local authority passed in below, mode 2 the public host, mode 3 the custom
  // value; the neighbours 0 and 4 are refused. Bad text gets one of two messages: whitespace,
  // bytes outside ASCII or an @ count as not plain, while a ?x or a bad port fails as an
  // authority.
  const std::vector<Case> cases = {
      {1, std::nullopt, "x.test", "127.0.0.1:3000"},
      {2, std::nullopt, "x.test:8443", "x.test:8443"},
      {3, "api.local:9"s, "x.test", "api.local:9"},
      {3, "api.internal.test:8443"s, "x.test", "api.internal.test:8443"},
      {3, "api.internal.test:65535"s, "x.test", "api.internal.test:65535"},
      {3, "[::1]:8080"s, "x.test", "[::1]:8080"},
      {3, ""s, "x.test", std::nullopt, kNotPlain},
      {3, "api.local "s, "x.test", std::nullopt, kNotPlain},
      {3, "api local"s, "x.test", std::nullopt, kNotPlain},
      {3, "api.local\xE3\x80\x80"s, "x.test", std::nullopt, kNotPlain},
      {3, "user@api.local"s, "x.test", std::nullopt, kNotPlain},
      {3, std::nullopt, "x.test", std::nullopt, "CUSTOM Host策略没有配置Host值"},
      {0, std::nullopt, "x.test", std::nullopt, "项目域名包含不支持的Host策略"},
      {4, std::nullopt, "x.test", std::nullopt, "项目域名包含不支持的Host策略"},
      {3, "api.internal.test?x"s, "x.test", std::nullopt, "上游Host不是合法HTTP Authority"},
      // The port of a Host is a decimal number of at most 65535.
      {3, "api.internal.test:99999"s, "x.test", std::nullopt, "上游Host不是合法HTTP Authority"},
      {3, "api.internal.test:"s, "x.test", std::nullopt, "上游Host不是合法HTTP Authority"},
      {2, std::nullopt, "x.test:65536", std::nullopt, "上游Host不是合法HTTP Authority"},
  };
  for (const auto& tunnel : kTunnels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tunnel.name) + " mode " + std::to_string(c.mode) + " " +
                   ::testing::PrintToString(c.custom.value_or(c.public_host)));
      const auto& p = tunnel.protocol;
      auto host = resolve_upstream_host(p, c.mode, c.custom, "127.0.0.1:3000", c.public_host);
      if (c.host) {
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(host) << host.error().message;
        EXPECT_EQ(*host, *c.host);
      } else {
        // An empty refusal is kNotPlain; its wording belongs to the tunnel, so it is looked up in
        // the descriptor here.
        EXPECT_EQ(refusal(p, host), c.refusal.empty() ? p.upstream_host_invalid : c.refusal);
      }
    }
  }
}

// The request paths the URL parser accepts, no more and no fewer: every byte in each place of a
// few target shapes, and every short target of the bytes that matter to the grammar.
TEST(SharedAdmissionTest, RequestPathsAreTheParsersOriginForms) {
  std::vector<std::string> paths;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string b(1, static_cast<char>(byte));
    // The byte lands after the slash, inside a segment, in a query and its value, and as the
    // second digit of an escape, where %41 is valid and %4g is not. The last shape ends in #,
    // which an origin form cannot hold, so it must be refused whatever the byte.
    for (const std::string& path : {"/" + b, "/a" + b + "b", "/a?" + b, "/a?b=" + b + "&c", "/%4" + b, "/" + b + "/?",
                                    "/a/" + b + "?q#"}) {
      paths.push_back(path);
    }
  }
  // 37 bytes in three free places give 50,653 targets, among them whole escapes such as /%aF and
  // ones cut short such as /0%a.
  constexpr std::string_view kGrammarBytes = "/?#%aF0-._~!$&'()*+,;=:@[]\"{}<>| \t\x7f\x80\xff";
  for (char a : kGrammarBytes) {
    for (char b : kGrammarBytes) {
      for (char c : kGrammarBytes) paths.push_back(std::string{'/', a, b, c});
    }
  }
  // Far longer than the shapes above, at 20,001 bytes before any query, to show that length does
  // not part the check from the parser.
  paths.push_back("/" + std::string(20000, 'a'));
  paths.push_back("/" + std::string(20000, 'a') + "?q");
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    for (const std::string& path : paths) {
      // The parser decides what is expected, so a change in its grammar shows up here as a
      // mismatch with validate_request_path.
      const bool parsed = static_cast<bool>(boost::urls::parse_origin_form(path));
      const auto checked = validate_request_path(tunnel.protocol, "路径", path);
      // Fatal, so that one wrong rule stops at its first target instead of reporting thousands;
      // PrintToString keeps control bytes legible.
      ASSERT_EQ(static_cast<bool>(checked), parsed) << ::testing::PrintToString(path);
      if (!parsed) {
        EXPECT_EQ(refusal(tunnel.protocol, checked), "路径格式无效");
      }
    }
  }
}

TEST(SharedAdmissionTest, TheWholeSourceAddressTextIsChecked) {
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    const auto& p = tunnel.protocol;
    for (const std::string& good : {"203.0.113.9"s, "2001:db8::1"s, "::ffff:203.0.113.9"s, "::1"s}) {
      EXPECT_TRUE(validate_source_ip(p, good)) << good;
    }
    // inet_pton stops at a NUL, so each of these would pass as the address before it.
    for (const std::string& bad : {"203.0.113.9\0<script>alert(1)</script>"s, "203.0.113.9\0"s, "2001:db8::1\0x"s,
                                   "203.0.113.9 "s, " 203.0.113.9"s, "203.0.113.9\n"s, "fe80::1%eth0"s, "0x1.2.3.4"s,
                                   "203.0.113"s, ""s}) {
      // The s literals carry their length, so the text after a NUL reaches the check, and
      // PrintToString makes the NUL, space or newline visible in the trace.
      SCOPED_TRACE(::testing::PrintToString(bad));
      EXPECT_EQ(refusal(p, validate_source_ip(p, bad)), "公网来源IP格式无效");
    }
  }
}

TEST(SharedAdmissionTest, DispatchTimesArePositiveAndInOrder) {
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    const auto& p = tunnel.protocol;
    // Equal times are in order: a request may be dispatched in the same tick it was received.
    EXPECT_TRUE(validate_dispatch_times(p, 1000, 1000));
    EXPECT_TRUE(validate_dispatch_times(p, 1000, 1001));
    EXPECT_EQ(refusal(p, validate_dispatch_times(p, 0, 1000)), "Server请求时间戳无效");
    // Read as signed numbers, times past 2^63 are negative.
    EXPECT_EQ(refusal(p, validate_dispatch_times(p, 1000, std::uint64_t{1} << 63)), "Server请求时间戳无效");
    // Both times are valid in themselves, so this reaches the order check: 999 lies before 1000.
    EXPECT_EQ(refusal(p, validate_dispatch_times(p, 1000, 999)), "Server派发时间早于请求接收时间");
  }
}

TEST(SharedAdmissionTest, PublicTargetIsRefused) {
  // A valid tree never holds one; the check still guards every request.
  auto target = project_tree::test::target("8.8.8.8", 80);
  for (const auto& tunnel : kTunnels) {
    SCOPED_TRACE(tunnel.name);
    const auto& p = tunnel.protocol;
    auto checked = validate_local_target(p, target);
    ASSERT_FALSE(checked);
    // The address refusal has its own code and stage, the same for both tunnels, so refusal() does
    // not fit here.
    EXPECT_EQ(checked.error().code, "TARGET_HOST_NOT_ALLOWED");
    EXPECT_EQ(checked.error().stage, "target");
    EXPECT_EQ(checked.error().message, "目标地址不属于允许的本机或私有局域网范围");
    // A private address passes the address rule, which leaves the scheme value 3 as the cause;
    // this failure carries the protocol's request code and stage again.
    auto unknown_scheme = project_tree::test::target("192.168.1.20", 80);
    unknown_scheme.target_scheme = 3;
    EXPECT_EQ(refusal(p, validate_local_target(p, unknown_scheme)), "目标协议不是HTTP或HTTPS");
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_common
