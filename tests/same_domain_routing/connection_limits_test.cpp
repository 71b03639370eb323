// How many connections the proxy holds and how long it waits for a browser: connections that
// send nothing, or too little, end without holding the proxy's descriptors, and the proxy keeps
// serving.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <variant>

#include "tests/common/held_connections.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace vuru::test::routing {
namespace {

constexpr std::string_view kConnect = "CONNECT app.example.test:443 HTTP/1.1\r\nHost: app.example.test:443\r\n\r\n";

void expect_alive(ProxyFixture& fx) {
  ProxyClient client{fx.port()};
  const Response answer = as_response(client.exchange(get("http://app.example.test/alive", "app.example.test")));
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(), "alive");
}

// Whether a new connection is served within the bound. Right after an answer, the connection
// that carried it still holds its slot as serving until the proxy has finished with it, so a
// connection that comes first may be refused.
bool is_served_soon(ProxyFixture& fx) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < give_up) {
    ProxyClient probe{fx.port()};
    // A refused connection may be closed before the request is written.
    const auto answer =
        probe.write_while_reading_response("GET http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\n\r\n");
    if (std::holds_alternative<Response>(answer) && std::get<Response>(answer).body() == "alive") return true;
  }
  return false;
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  explicit ConnectionLimitsTest(sdr::ConnectionLimits limits = {}) : fx{options(limits)} {
    fx.set_routes({fx.route({})});
    fx.target.rest().answer({"GET", "/alive"}, FakeAnswer::text("alive"));
  }
  static sdr::ControlledLocalProxyOptions options(sdr::ConnectionLimits limits) {
    sdr::ControlledLocalProxyOptions out;
    out.limits = limits;
    return out;
  }
  ProxyFixture fx;
};

// 3,000 connections held open (idle, with half a head, or in an admitted CONNECT that never sends
// its ClientHello), with a descriptor limit that leaves room for them and the proxy's cap but not
// for a second descriptor for each: the proxy still answers.
TEST_F(ConnectionLimitsTest, ThreeThousandHeldConnectionsLeaveTheProxyServing) {
  constexpr std::size_t kHeld = 3000;
  const std::size_t before = open_descriptors();
  const DescriptorLimit limit{before + kHeld + 1024};
  if (!limit.is_set()) GTEST_SKIP() << "the hard descriptor limit leaves no room for the connections";

  std::vector<RawConnection> held;
  held.reserve(kHeld);
  for (std::size_t i = 0; i < kHeld; ++i) {
    RawConnection connection{fx.port()};
    ASSERT_TRUE(connection.is_open()) << "connection " << i << ": " << std::strerror(errno);
    switch (i % 3) {
      case 0:
        break;
      case 1:
        ASSERT_TRUE(connection.send("GET http://app.example.test/alive HTTP/1.1\r\nHost: app"));
        break;
      case 2:
        ASSERT_TRUE(connection.send(kConnect));
        ASSERT_TRUE(connection.read_head().starts_with("HTTP/1.1 200")) << "connection " << i;
        break;
    }
    held.push_back(std::move(connection));
  }
  expect_alive(fx);
  // Every held connection was accepted before that request; the proxy keeps at most its cap of
  // them (and the few it is closing, and its connections to the target).
  EXPECT_LE(open_descriptors(), before + kHeld + sdr::ConnectionLimits{}.max_connections + 32);
  // A tunnel as well.
  ProxyClient tunnel{fx.port()};
  EXPECT_EQ(as_response(tunnel.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(tunnel.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  const Response answer = as_response(tunnel.exchange(get("/alive", "app.example.test")));
  EXPECT_EQ(answer.body(), "alive");
}

sdr::ConnectionLimits short_waits() {
  sdr::ConnectionLimits limits;
  limits.idle_timeout = 250ms;
  // Also the TLS handshake's bound: room for a slow machine.
  limits.head_timeout = 1000ms;
  limits.body_timeout = 250ms;
  return limits;
}

class ShortWaits : public ConnectionLimitsTest {
 protected:
  ShortWaits() : ConnectionLimitsTest{short_waits()} {}
};

// Every wait for the browser ends: the proxy closes the connection (with the body's 413 when a
// body was cut short) and serves the next one.
TEST_F(ShortWaits, EveryWaitForTheBrowserEnds) {
  struct Case {
    std::string label;
    std::function<void(ProxyClient&)> prepare;  // leaves the connection where the proxy waits
    unsigned status = 0;                        // the answer before the close; 0: none
  };
  const auto tunnel = [&](ProxyClient& c) {
    ASSERT_EQ(as_response(c.connect("app.example.test:443")).result_int(), 200u);
    ASSERT_FALSE(c.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  };
  const std::vector<Case> cases = {
      {"a connection that sends nothing", [](ProxyClient&) {}},
      {"half a request head", [](ProxyClient& c) { c.write_raw("GET http://app.example.test/alive HTTP/1.1\r\nHo"); }},
      {"keep-alive after one answer",
       [](ProxyClient& c) {
         EXPECT_EQ(as_response(c.exchange(get("http://app.example.test/alive", "app.example.test"))).result_int(), 200u);
       }},
      {"an admitted CONNECT without a ClientHello",
       [](ProxyClient& c) { ASSERT_EQ(as_response(c.connect("app.example.test:443")).result_int(), 200u); }},
      {"half a ClientHello",
       [](ProxyClient& c) {
         ASSERT_EQ(as_response(c.connect("app.example.test:443")).result_int(), 200u);
         c.write_raw(std::string("\x16\x03\x01\x02\x00\x01", 6));
       }},
      {"a tunnel that sends nothing", tunnel},
      {"half a head in a tunnel",
       [&](ProxyClient& c) {
         tunnel(c);
         c.write_raw("GET /alive HTTP/1.1\r\nHo");
       }},
      {"keep-alive in a tunnel",
       [&](ProxyClient& c) {
         tunnel(c);
         EXPECT_EQ(as_response(c.exchange(get("/alive", "app.example.test"))).result_int(), 200u);
       }},
      {"half a body",
       [](ProxyClient& c) {
         c.write_raw("POST http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\nContent-Length: 10\r\n\r\nabc");
       },
       413},
      {"half a body in a tunnel",
       [&](ProxyClient& c) {
         tunnel(c);
         c.write_raw("POST /alive HTTP/1.1\r\nHost: app.example.test\r\nContent-Length: 10\r\n\r\nabc");
       },
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProxyClient client{fx.port()};
    c.prepare(client);
    if (c.status != 0) {
      const Response answer = as_response(client.read_response());
      EXPECT_EQ(answer.result_int(), c.status);
      EXPECT_EQ(answer.body(), "读取浏览器请求正文失败");
    }
    EXPECT_TRUE(client.closed_by_peer());
    expect_alive(fx);
  }
}

sdr::ConnectionLimits two_connections() {
  sdr::ConnectionLimits limits;
  limits.max_connections = 2;
  return limits;
}

class TwoConnections : public ConnectionLimitsTest {
 protected:
  TwoConnections() : ConnectionLimitsTest{two_connections()} {}
};

// Past the count, a new connection closes the one that has waited longest for a request; one
// that serves a request (here: its body is still coming) is never closed for it, and when every
// connection serves one, the new connection is closed instead.
TEST_F(TwoConnections, ANewConnectionClosesTheOldestIdleOneOrIsRefused) {
  fx.target.rest().answer({"POST", "/upload"}, FakeAnswer::text("stored"));
  // The proxy's 100 Continue says it has read the head and waits for the body.
  static constexpr std::string_view kUploadHead =
      "POST http://app.example.test/upload HTTP/1.1\r\nHost: app.example.test\r\n"
      "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n";
  const auto start_upload = [](ProxyClient& client) {
    client.write_raw(kUploadHead);
    EXPECT_EQ(as_response(client.read_response()).result_int(), 100u);
  };
  const auto finish_upload = [](ProxyClient& client) {
    client.write_raw("0123456789");
    EXPECT_EQ(as_response(client.read_response()).body(), "stored");
  };
  ProxyClient oldest{fx.port()};
  ProxyClient busy{fx.port()};
  start_upload(busy);
  expect_alive(fx);
  EXPECT_TRUE(oldest.closed_by_peer());

  // The probe's connection may still hold its slot as serving (see is_served_soon).
  std::optional<ProxyClient> second_busy;
  bool is_admitted = false;
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (!is_admitted && std::chrono::steady_clock::now() < give_up) {
    second_busy.emplace(fx.port());
    const auto answer = second_busy->write_while_reading_response(kUploadHead);
    is_admitted = std::holds_alternative<Response>(answer);
    if (is_admitted) {
      EXPECT_EQ(std::get<Response>(answer).result_int(), 100u);
    }
  }
  ASSERT_TRUE(is_admitted);
  ProxyClient refused{fx.port()};
  EXPECT_TRUE(refused.closed_by_peer());

  finish_upload(busy);
  finish_upload(*second_busy);
  EXPECT_TRUE(is_served_soon(fx));
}

sdr::ConnectionLimits one_connection() {
  sdr::ConnectionLimits limits;
  limits.max_connections = 1;
  limits.answer_timeout = 250ms;
  return limits;
}

class OneConnection : public ConnectionLimitsTest {
 protected:
  OneConnection() : ConnectionLimitsTest{one_connection()} {}
};

// A browser that stops reading an answer holds its connection only until the answer's write
// time is over: the one slot is then free, and a new connection is served again.
TEST_F(OneConnection, AnAnswerThatIsNotReadEndsTheConnection) {
  // Far more than the loopback socket buffers take in, so the write waits for the reader.
  fx.target.rest().answer({"POST", "/large"}, FakeAnswer::text(std::string(15 * 1024 * 1024, 'l')));
  ProxyClient stalled{fx.port()};
  stalled.write_raw("POST http://app.example.test/large HTTP/1.1\r\nHost: app.example.test\r\n"
                    "Expect: 100-continue\r\nContent-Length: 1\r\n\r\n");
  // The 100 Continue says the proxy serves the request; the connection cannot be evicted now.
  ASSERT_EQ(as_response(stalled.read_response()).result_int(), 100u);
  stalled.write_raw("x");

  // New connections are refused while the stalled one holds the slot, and served once it ends.
  // A further connection right after the served one could find the slot still held by it: the
  // served probe is the proof.
  EXPECT_TRUE(is_served_soon(fx));
}

}  // namespace
}  // namespace vuru::test::routing
