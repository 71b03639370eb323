// A forwarded path as the request target: Url::with_request_target keeps it byte for byte on the
// origin's host and port, and the HTTP client puts it on the request line unchanged.

#include "core/net/url.hpp"

#include <gtest/gtest.h>

#include "tests/common/request_line_recorder.hpp"
#include "tests/net/http_test_support.hpp"

namespace vuru::test {
namespace {

using core::net::Url;

TEST(RequestTargetTest, PathIsKeptByteForByteOnTheOriginsHostAndPort) {
  const Url origin = *Url::parse("http://127.0.0.1:8080");
  for (const auto& c : kForwardedPaths) {
    SCOPED_TRACE(c.path);
    auto url = origin.with_request_target(c.path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->request_target(), c.path);
    EXPECT_EQ(url->serialization(), "http://127.0.0.1:8080" + std::string(c.path));
    EXPECT_EQ(url->host(), "127.0.0.1");
    EXPECT_EQ(url->port_or_default(), 8080);
    // Read back, the text still names the same host and port.
    auto reread = Url::parse(url->serialization());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->host(), "127.0.0.1");
    EXPECT_EQ(reread->port_or_default(), 8080);
  }
  EXPECT_EQ(origin.with_request_target("/a?b=1")->query(), std::optional<std::string>("b=1"));
  EXPECT_EQ(origin.with_request_target("/a")->query(), std::nullopt);

  const Url ipv6 = *Url::parse("wss://[::1]:9443/ignored?x#y");
  EXPECT_EQ(ipv6.with_request_target("/..//x")->serialization(), "wss://[::1]:9443/..//x");
  EXPECT_FALSE(ipv6.with_request_target("/..//x")->has_fragment());

  // The user information stays with the host; the old path, query and fragment all go.
  const Url with_user = *Url::parse("https://user:pw@Example.test:8443/old?q=1#f");
  auto moved = with_user.with_request_target("/n%zz?m=2?");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->serialization(), "https://user:pw@example.test:8443/n%zz?m=2?");
  EXPECT_EQ(moved->scheme(), "https");
  EXPECT_EQ(moved->host(), "example.test");
  EXPECT_EQ(moved->port(), 8443);
  EXPECT_EQ(moved->username(), "user");
  EXPECT_TRUE(moved->has_password());
  EXPECT_EQ(moved->path(), "/n%zz");
  EXPECT_EQ(moved->query(), std::optional<std::string>("m=2?"));
  EXPECT_FALSE(moved->has_fragment());
}

TEST(RequestTargetTest, BytesNoRequestLineCanCarryAreEncodedAndTheRestRefused) {
  const Url origin = *Url::parse("http://127.0.0.1:8080");
  EXPECT_EQ(origin.with_request_target(std::string("/a b\t\x7f\xC3\xA9", 8))->request_target(), "/a%20b%09%7F%C3%A9");
  for (std::string_view bad : {"", "x", "http://evil/x", "@evil/x", "/a#b"}) {
    EXPECT_FALSE(origin.with_request_target(bad)) << bad;
  }
}

TEST(RequestTargetTest, HttpClientSendsThePathAsWritten) {
  RequestLineRecorder target;
  auto client = make_client(HttpClientOptions{});
  ASSERT_TRUE(client);
  const Url origin = *Url::parse("http://127.0.0.1:" + std::to_string(target.port()));
  std::size_t sent = 0;
  for (const auto& c : kForwardedPaths) {
    SCOPED_TRACE(c.path);
    auto result = run_awaitable(client->send(get(origin.with_request_target(c.path)->serialization())));
    ASSERT_TRUE(result) << describe(result);
    EXPECT_EQ(result->body, "ok");
    const auto lines = target.wait_for_lines(++sent);
    ASSERT_EQ(lines.size(), sent);
    EXPECT_EQ(lines.back(), "GET " + std::string(c.path) + " HTTP/1.1");
  }
}

}  // namespace
}  // namespace vuru::test
