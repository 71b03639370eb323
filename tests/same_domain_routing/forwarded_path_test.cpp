// The proxy forwards the path a browser sent byte for byte, behind the route's prefix: plain
// proxy requests (origin form and absolute form), requests inside a CONNECT tunnel, and the
// WebSocket upgrade inside one.

#include <gtest/gtest.h>

#include "tests/common/proxy_fixture.hpp"
#include "tests/common/request_line_recorder.hpp"

namespace vuru::test::routing {
namespace {

class ProxyForwardedPath : public ::testing::Test {
 protected:
  // The next request line the target saw; empty when none arrived.
  std::string next_line() {
    const auto lines = target_.wait_for_lines(++arrived_);
    EXPECT_EQ(lines.size(), arrived_);
    return lines.size() >= arrived_ ? lines[arrived_ - 1] : std::string();
  }

  RequestLineRecorder target_;
  ProxyFixture fx_;
  std::size_t arrived_ = 0;
};

TEST_F(ProxyForwardedPath, PlainRequestsKeepThePathBehindThePrefix) {
  fx_.set_routes({fx_.route({.port = target_.port(), .prefix = "/base"})});
  for (const auto& c : kForwardedPaths) {
    SCOPED_TRACE(c.path);
    const std::string expected = "GET /base" + std::string(c.path) + " HTTP/1.1";
    {
      ProxyClient client{fx_.port()};
      const Response answer = as_response(client.exchange(get(c.path, "app.example.test")));
      EXPECT_EQ(answer.result_int(), 200u);
      EXPECT_EQ(answer.body(), "ok");
      EXPECT_EQ(next_line(), expected);
    }
    // The absolute form's parser admits only what the URI grammar does.
    if (!c.is_origin_form) continue;
    ProxyClient client{fx_.port()};
    const Response answer =
        as_response(client.exchange(get("http://app.example.test:8080" + std::string(c.path), "ignored.example")));
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(next_line(), expected);
  }
}

TEST_F(ProxyForwardedPath, TunnelledRequestsAndUpgradesKeepThePath) {
  fx_.set_routes({fx_.route({.port = target_.port()})});
  for (const auto& c : kForwardedPaths) {
    SCOPED_TRACE(c.path);
    {
      ProxyClient client{fx_.port()};
      ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
      ASSERT_FALSE(client.start_tls(fx_.authority->certificate_pem(), "app.example.test"));
      const Response answer = as_response(client.exchange(get(c.path, "app.example.test")));
      EXPECT_EQ(answer.result_int(), 200u);
      EXPECT_EQ(next_line(), "GET " + std::string(c.path) + " HTTP/1.1");
    }
    ProxyClient client{fx_.port()};
    ASSERT_EQ(as_response(client.connect("app.example.test:443")).result_int(), 200u);
    ASSERT_FALSE(client.start_tls(fx_.authority->certificate_pem(), "app.example.test"));
    auto upgrade = get(c.path, "app.example.test");
    upgrade.set(http::field::upgrade, "websocket");
    upgrade.set(http::field::connection, "Upgrade");
    upgrade.set(http::field::sec_websocket_version, "13");
    upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    const Response answer = as_response(client.exchange(std::move(upgrade)));
    EXPECT_EQ(answer.result_int(), 101u) << answer.body();
    EXPECT_EQ(next_line(), "GET " + std::string(c.path) + " HTTP/1.1");
  }
}

}  // namespace
}  // namespace vuru::test::routing
