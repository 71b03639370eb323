// The composer's request-shape rules: path, method, body Base64, path join and target URL, the
// upstream Host, the caller header rules and bounds, the ticket header, time-outs, transport
// failure classes and where a redirect may lead.

#include "core/request_execution/composer.hpp"

#include <gtest/gtest.h>

#include "core/common/base64.hpp"
#include "core/error/command_error.hpp"

namespace vuru::core::request_execution {
namespace {

// The message the front end sees.
std::string message_of(const CoreError& error) { return CommandError::from_core(error).message; }

// The expectation does not end the test, so an unexpected success returns an empty string here
// instead of reading an error that is not there.
template <class T>
std::string refusal(const CoreResult<T>& result) {
  EXPECT_FALSE(result);
  return result ? std::string() : message_of(result.error());
}

TEST(ComposerRulesTest, PathAndQueryShape) {
  // One slash and 4095 letters make 4096 characters, the longest accepted; one more is refused.
  const std::string longest = "/" + std::string(4095, 'a');
  // The NUL case passes its length, since the literal would otherwise end at the NUL. Broken
  // percent escapes and a leading double slash are accepted, because this check is about shape and
  // the target is fixed elsewhere.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{longest, true},          {longest + "a", false}, {"", false},      {"users", false},
               {"/a#frag", false},       {"/a\nb", false},       {"/a\rb", false}, {std::string("/a\0b", 4), false},
               {"/a?b=%zz&c", true},     {"//evil.example/x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(static_cast<bool>(validate_request_path_and_query(c.path)), c.ok);
    EXPECT_EQ(static_cast<bool>(validate_path_and_query(c.path)), c.ok);
  }
  // Both validators agree on every row, but they report differently: one with a text for the user,
  // the other as a configuration error.
  EXPECT_EQ(refusal(validate_request_path_and_query("x")), "请求 Path 和 Query 格式无效");
  EXPECT_EQ(validate_path_and_query("x").error().kind(), CoreError::Kind::InvalidConfig);
}

TEST(ComposerRulesTest, MethodsAreCaseSensitiveAndLimitedToTheComposerSet) {
  EXPECT_EQ(parse_composer_method(" GET\t").value(), "GET");
  for (const char* method : {"OPTIONS", "GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"}) {
    EXPECT_TRUE(parse_composer_method(method)) << method;
  }
  // These are well-formed names outside the supported set and get a different message from the
  // malformed ones below. Lower-case get belongs here too, as case is not folded.
  for (const char* method : {"get", "TRACE", "CONNECT", "QUERY", "PURGE"}) {
    EXPECT_EQ(refusal(parse_composer_method(method)), "当前 Composer 不支持该 HTTP Method") << method;
  }
  for (const char* method : {"", "GE T", "G(ET"}) {
    EXPECT_EQ(refusal(parse_composer_method(method)), "HTTP Method 格式无效") << method;
  }
  // This validator is looser than the composer's: it takes a lower-case name with blanks around
  // it, but no digit and at most 16 letters.
  EXPECT_TRUE(validate_method(" patch "));
  EXPECT_FALSE(validate_method("GET1"));
  EXPECT_FALSE(validate_method(std::string(17, 'A')));
  EXPECT_TRUE(validate_method(std::string(16, 'A')));
}

TEST(ComposerRulesTest, BodyIsStrictStandardBase64) {
  EXPECT_EQ(decode_body_base64("").value(), "");
  EXPECT_EQ(decode_body_base64(" \n\t").value(), "");
  EXPECT_EQ(decode_body_base64("  aGk=\n").value(), "hi");
  EXPECT_EQ(decode_body_base64("+/8=").value(), std::string("\xfb\xff", 2));
  // In order: missing padding, the URL alphabet, leftover bits that are not zero, a lone
  // character, and a blank inside the text. In aGl= the l is 37, binary 100101, and its last two
  // bits belong to no byte; in aGk= the k is 36 and they are zero.
  for (const char* text : {"aGk", "-_8=", "aGl=", "a===", "aG k="}) {
    EXPECT_EQ(refusal(decode_body_base64(text)), "请求 Body 不是有效 Base64") << text;
  }
  // Lengths 0 to 3 cover every padding form: one byte gives two signs, two bytes give one, three
  // give none.
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                  std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(decode_body_base64(base64_encode(bytes)).value(), bytes);
  }
}

TEST(ComposerRulesTest, PathJoinTargetUrlAndUpstreamHost) {
  // A request for the bare root keeps the base path as it is, trailing slash included. Otherwise
  // the slashes ending the base are dropped, so /api// and /users?x=1 give /api/users?x=1.
  EXPECT_EQ(join_target_path("/api/", "/"), "/api/");
  EXPECT_EQ(join_target_path("/api//", "/users?x=1"), "/api/users?x=1");
  EXPECT_EQ(join_target_path("", "/users"), "/users");
  EXPECT_EQ(join_target_path("/", "/users"), "/users");

  EXPECT_EQ(local_target_url(true, "::1", 8443, "/x").value().serialization(), "https://[::1]:8443/x");
  // A path that looks like an authority stays a path on the target.
  for (const char* path : {"//evil.example/x", "/\\evil.example/x", "/..//evil.example/x", "//evil.example:81/x"}) {
    // A parser resolving such a path as a relative reference could take its start as a new host,
    // so host, port and the start of the URL are checked separately.
    const auto kept = local_target_url(false, "127.0.0.1", 8080, path);
    ASSERT_TRUE(kept) << path;
    EXPECT_EQ(kept->host(), "127.0.0.1") << path;
    EXPECT_EQ(kept->port_or_default(), 8080) << path;
    EXPECT_EQ(kept->serialization().rfind("http://127.0.0.1:8080/", 0), 0u) << kept->serialization();
  }

  project_tree::ProjectDomain domain;
  domain.hostname = "app.vuru.test";
  // Mode 1 sends the target's own address, with brackets around IPv6 and the port even when it is
  // 80. Mode 2 sends the domain's hostname, mode 3 the custom value, which must be present, and
  // another number is refused.
  domain.upstream_host_mode = 1;
  EXPECT_EQ(resolve_upstream_host(domain, "::1", 8443).value(), "[::1]:8443");
  EXPECT_EQ(resolve_upstream_host(domain, "localhost", 80).value(), "localhost:80");
  domain.upstream_host_mode = 2;
  EXPECT_EQ(resolve_upstream_host(domain, "localhost", 80).value(), "app.vuru.test");
  domain.upstream_host_mode = 3;
  EXPECT_EQ(refusal(resolve_upstream_host(domain, "localhost", 80)), "自定义 Host 策略缺少 Host 值");
  domain.upstream_host_value = "backend:9000";
  EXPECT_EQ(resolve_upstream_host(domain, "localhost", 80).value(), "backend:9000");
  domain.upstream_host_mode = 4;
  EXPECT_EQ(refusal(resolve_upstream_host(domain, "localhost", 80)), "项目域名 Host 策略无效");
}

TEST(ComposerRulesTest, CallerHeadersAreFilteredCheckedAndBounded) {
  // Names are trimmed and lowered, repeated names stay in order, and tabs and UTF-8 bytes pass in
  // values. The caller's Host, framing, connection and ticket lines are dropped, and the given
  // host is added at the end.
  const std::vector<RequestHeaderInput> input = {
      {" Host ", "evil"},           {"Transfer-Encoding", "chunked"}, {"X-Vexlin-Public-Request-Ticket", "t"},
      {"accept", "a"},              {"Accept", "b"},                  {"X-Tab", "a\tb"},
      {"X-High", "caf\xc3\xa9"},    {"Content-Length", "5"},          {"CONNECTION", "close"}};
  const auto headers = build_request_headers(input, "app.vuru.test").value();
  const net::HttpHeaders expected = {{"accept", "a"},  {"accept", "b"}, {"x-tab", "a\tb"},
                                     {"x-high", "caf\xc3\xa9"}, {"host", "app.vuru.test"}};
  EXPECT_EQ(headers, expected);

  EXPECT_EQ(refusal(build_request_headers({{"X Bad", "v"}}, "h")), "请求 Header 名称无效");
  EXPECT_EQ(refusal(build_request_headers({{"X-Bad", "a\nb"}}, "h")), "请求 Header 值无效");
  EXPECT_EQ(refusal(build_request_headers({{"X-Bad", "a\x7f"}}, "h")), "请求 Header 值无效");
  EXPECT_EQ(refusal(build_request_headers({}, "h\r\nx: y")), "上游 Host 无效");

  // The tunnel's bounds: 256 lines and 64 KiB, checked before any line is looked at.
  std::vector<RequestHeaderInput> many(256, {"x-n", "v"});
  EXPECT_TRUE(build_request_headers(many, "h"));
  many.push_back({"x-n", "v"});
  EXPECT_EQ(refusal(build_request_headers(many, "h")), "请求 Header 数量或大小超过上限");
  // Name and value count together: x-big is 5 bytes, so 5 + 65531 = 65536 just fits, and one more
  // byte is refused.
  const std::vector<RequestHeaderInput> big = {{"x-big", std::string(65536 - 5, 'v')}};
  EXPECT_TRUE(build_request_headers(big, "h"));
  const std::vector<RequestHeaderInput> bigger = {{"x-big", std::string(65536 - 4, 'v')}, {"Host", ""}};
  EXPECT_EQ(refusal(build_request_headers(bigger, "h")), "请求 Header 数量或大小超过上限");

  // The content-length line is left out of the listing, so one of the two remains.
  EXPECT_EQ(request_header_lines({{"content-length", "3"}, {"a", "b"}}).size(), 1u);
  // The names stay as the target spelt them.
  const auto lines = response_header_lines({{"X-Bin", std::string("ok\xff", 3)}});
  EXPECT_EQ(lines.front().name, "X-Bin");
  EXPECT_EQ(capture_header_lines({{"X-Bin", "ok"}, {"set-COOKIE", "a=1"}}).back().name, "set-COOKIE");
  EXPECT_EQ(lines.front().value, "ok\xef\xbf\xbd");
}

// A response header's value is shown as well-formed text: each byte that starts no well-formed
// character becomes one U+FFFD, and the character after it stays.
TEST(ComposerRulesTest, ResponseHeaderValuesReplaceEachIllFormedByte) {
  const std::string r = "\xEF\xBF\xBD";
  // In the second row the literal is split before the b, because a hex escape would otherwise take
  // the b as another digit.
  const std::pair<std::string, std::string> values[] = {
      {"\xE4\xB8\xAD \xF0\x9F\x98\x80", "\xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"a\xE4\xB8" "b", "a" + r + r + "b"},  // cut short
      {"\x80\x80", r + r},                  // stray continuation bytes
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF8\x88", r + r},                  // no lead of five bytes
      {"\xC3\xA9\xC3", "\xC3\xA9" + r},
  };
  for (const auto& [value, shown] : values) {
    EXPECT_EQ(response_header_lines({{"X-V", value}}).front().value, shown) << ::testing::PrintToString(value);
  }
}

TEST(ComposerRulesTest, TicketHeaderReplacesEveryCallerValueAndRefusesReservedNames) {
  // The caller's values stand before and after another header, which shows that both are removed
  // and the real ticket goes to the end.
  net::HttpHeaders headers = {{"x-vuru-ticket", "mine"}, {"accept", "*/*"}, {"x-vuru-ticket", "again"}};
  ASSERT_TRUE(insert_ticket_header(headers, "X-Vuru-Ticket", "tkt-1"));
  const net::HttpHeaders expected = {{"accept", "*/*"}, {"x-vuru-ticket", "tkt-1"}};
  EXPECT_EQ(headers, expected);

  // The names are matched in any case, and proxy-anything shows that the whole proxy- prefix is
  // reserved. A refusal must leave the headers untouched.
  for (const char* name : {"Authorization", "host", "Cookie", "Content-Length", "Transfer-Encoding", "Connection",
                           "Upgrade", "TE", "Trailer", "Expect", "Keep-Alive", "Proxy-Authorization", "proxy-anything",
                           "bad name", ""}) {
    net::HttpHeaders h;
    EXPECT_EQ(refusal(insert_ticket_header(h, name, "t")), "Server 返回了无效 Ticket Header") << name;
    EXPECT_TRUE(h.empty());
  }
  net::HttpHeaders h;
  EXPECT_EQ(refusal(insert_ticket_header(h, "x-ticket", "a\nb")), "Server 返回了无效 Ticket");
}

TEST(ComposerRulesTest, TimeoutsAndTransportFailureClasses) {
  // A missing value means 60 seconds; a given one is held between 1 and 300, so 0 becomes 1 and
  // 301 becomes 300.
  EXPECT_EQ(effective_timeout(std::nullopt).count(), 60);
  EXPECT_EQ(effective_timeout(0).count(), 1);
  EXPECT_EQ(effective_timeout(300).count(), 300);
  EXPECT_EQ(effective_timeout(301).count(), 300);
  EXPECT_EQ(effective_timeout(100000).count(), 300);

  HttpError timed_out{HttpErrorKind::request, "x"};
  // The flag outweighs the kind: a general request failure that timed out is reported as a
  // time-out.
  timed_out.io_timed_out = true;
  EXPECT_EQ(transport_error_code(timed_out).first, "REQUEST_TIMEOUT");
  EXPECT_EQ(transport_error_code({HttpErrorKind::timeout, "x"}).second, "请求目标服务超时");
  EXPECT_EQ(transport_error_code({HttpErrorKind::connect, "x"}).first, "TARGET_CONNECT_FAILED");
  EXPECT_EQ(transport_error_code({HttpErrorKind::connect, "x"}).second, "无法连接目标服务");
  EXPECT_EQ(transport_error_code({HttpErrorKind::redirect, "x"}).first, "REQUEST_FAILED");
  EXPECT_EQ(transport_error_code({HttpErrorKind::request, "x"}).second, "请求执行失败");
}

TEST(ComposerRulesTest, RedirectsStayWhereTheRouteAllows) {
  // The local route may go to loopback, private addresses and localhost on any port, over http or
  // https. The public route may go to its own hostname, in any case, over https on the default
  // port. A URL with a user name is refused on the local route even for a loopback address.
  const RedirectPolicy local{CaptureExecutionRoute::LOCAL_DIRECT, {}};
  const RedirectPolicy public_route{CaptureExecutionRoute::VURU_PUBLIC, "app.vuru.test"};
  struct Case {
    const char* url;
    bool local_ok;
    bool public_ok;
  } cases[] = {{"http://127.0.0.1:9/x", true, false},       {"https://192.168.1.2/x", true, false},
               {"http://localhost:81/", true, false},        {"https://example.com/", false, false},
               {"http://8.8.8.8/", false, false},            {"ftp://127.0.0.1/", false, false},
               {"https://app.vuru.test/next", false, true},  {"https://APP.vuru.test/next", false, true},
               {"http://app.vuru.test/next", false, false},  {"https://app.vuru.test:8443/", false, false},
               {"https://other.vuru.test/", false, false},   {"http://user@127.0.0.1/", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = net::Url::parse(c.url).value();
    EXPECT_EQ(is_redirect_allowed(local, url), c.local_ok);
    EXPECT_EQ(is_redirect_allowed(public_route, url), c.public_ok);
  }
}

}  // namespace
}  // namespace vuru::core::request_execution
