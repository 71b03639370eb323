// How many connections the proxy holds and how long it waits for a browser: connections that
// send nothing, or too little, end without holding the proxy's descriptors, and the proxy keeps
// serving.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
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

// Whether the proxy holds `count` accepted connections, and has read what they sent, within the
// bound.
bool is_held_soon(ProxyFixture& fx, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < give_up) {
    const AcceptedSockets held = accepted_sockets(fx.port());
    if (held.count >= count && held.unread_bytes == 0) return true;
    std::this_thread::sleep_for(5ms);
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

sdr::ConnectionLimits long_grace() {
  sdr::ConnectionLimits limits;
  limits.receive_grace = 10min;
  return limits;
}

// The real cap, and no connection closed for its pace while a test runs.
class LongGrace : public ConnectionLimitsTest {
 protected:
  LongGrace() : ConnectionLimitsTest{long_grace()} {}
};

// Connections opened at once, faster than the proxy takes them in, each sending nothing, half a
// head, or a head whose body does not come: at no moment does the proxy hold more than its cap
// (and the one it is taking in while an evicted one closes), and once it has taken them all in, it
// holds its cap and serves.
TEST_F(LongGrace, ABurstOfConnectionsNeverHoldsMoreThanTheCap) {
  const std::size_t cap = sdr::ConnectionLimits{}.max_connections;
  const std::size_t before = open_descriptors();
  const DescriptorLimit limit{before + 3000 + 1024};
  if (!limit.is_set()) GTEST_SKIP() << "the hard descriptor limit leaves no room for the connections";
  for (const std::size_t burst : {std::size_t{600}, std::size_t{3000}}) {
    SCOPED_TRACE(burst);
    std::vector<RawConnection> opened;
    opened.reserve(burst);
    for (std::size_t i = 0; i < burst; ++i) {
      RawConnection connection{fx.port()};
      ASSERT_TRUE(connection.is_open()) << "connection " << i << ": " << std::strerror(errno);
      if (i % 3 == 1) (void)connection.send("GET http://app.example.test/alive HTTP/1.1\r\nHost: app");
      if (i % 3 == 2) {
        (void)connection.send("POST http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\n"
                              "Content-Length: 100000\r\n\r\nx");
      }
      opened.push_back(std::move(connection));
    }
    // Until every connection is taken in, all but the cap ended by the proxy. The table of sockets
    // is read while connections come and go, which may show a few more than are open together.
    constexpr std::size_t kReadingNoise = 16;
    std::size_t most_held = 0;
    std::size_t ended = 0;
    const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
    while (ended < burst - cap && std::chrono::steady_clock::now() < give_up) {
      most_held = std::max(most_held, accepted_connections(fx.port()));
      ended = static_cast<std::size_t>(
          std::count_if(opened.begin(), opened.end(), [](const RawConnection& c) { return c.is_ended_by_peer(); }));
    }
    EXPECT_LE(most_held, cap + 1 + kReadingNoise);
    EXPECT_EQ(ended, burst - cap);
    // Now nothing comes or goes: the proxy holds its cap exactly.
    EXPECT_EQ(accepted_connections(fx.port()), cap);
    expect_alive(fx);
  }
}

// Connections that each hold the proxy with as little as it takes: a request whose declared body
// comes a byte a second (four in five), or an admitted CONNECT whose ClientHello comes a byte a
// second. A thread keeps `count` of them open, at once reopening each
// one the proxy ends.
class Tricklers {
 public:
  Tricklers(std::uint16_t port, std::size_t count) : port_{port}, thread_{[this, count] { run(count); }} {}
  ~Tricklers() {
    stop_ = true;
    thread_.join();
  }
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;

  // Whether every one was opened once.
  bool all_opened() const { return all_opened_; }

 private:
  void run(std::size_t count) {
    std::vector<std::optional<RawConnection>> held(count);
    auto next_byte = std::chrono::steady_clock::now();
    while (!stop_) {
      for (std::size_t i = 0; i < count && !stop_; ++i) {
        if (!held[i] || held[i]->is_ended_by_peer()) open(held[i], i);
      }
      all_opened_ = true;
      if (std::chrono::steady_clock::now() >= next_byte) {
        for (auto& connection : held) (void)connection->send("x");
        next_byte += 1s;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  void open(std::optional<RawConnection>& slot, std::size_t i) {
    slot.emplace(port_, std::chrono::seconds{2});
    if (i % 5 != 4) {
      (void)slot->send("POST http://app.example.test/upload HTTP/1.1\r\nHost: app.example.test\r\n"
                       "Content-Length: 100000\r\n\r\n");
    } else if (slot->send(kConnect) && slot->read_head().starts_with("HTTP/1.1 200")) {
      (void)slot->send(std::string("\x16\x03\x01\x02\x00\x01", 6));
    }
  }

  const std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> all_opened_{false};
  std::thread thread_;
};

// One request on a connection of its own, answered within `bound` or not at all.
std::string answer_within(std::uint16_t port, std::chrono::seconds bound) {
  RawConnection connection{port, bound};
  if (!connection.send("GET http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\n"
                       "Connection: close\r\n\r\n")) {
    return "";
  }
  const std::string head = connection.read_head();
  return head + connection.read_head();  // the body, up to the close
}

// More connections than the proxy holds, each sending a byte a second and reopened as soon as
// the proxy ends it: a browser's request is still answered, each within 5 s, for the one that
// waits for the browser furthest behind makes room for it.
TEST_F(ConnectionLimitsTest, SlowSendersDoNotDenyTheBrowserTheProxy) {
  const std::size_t cap = sdr::ConnectionLimits{}.max_connections;
  const std::size_t before = open_descriptors();
  const DescriptorLimit limit{before + 2 * cap + 1024};
  if (!limit.is_set()) GTEST_SKIP() << "the hard descriptor limit leaves no room for the connections";
  Tricklers tricklers{fx.port(), cap + 44};
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (!(tricklers.all_opened() && accepted_connections(fx.port()) >= cap) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(tricklers.all_opened());
  std::size_t answered = 0;
  for (int i = 0; i < 10; ++i) {
    if (answer_within(fx.port(), 5s).find("alive") != std::string::npos) ++answered;
  }
  EXPECT_EQ(answered, 10u);
  // Through a tunnel as well.
  ProxyClient tunnel{fx.port()};
  EXPECT_EQ(as_response(tunnel.connect("app.example.test:443")).result_int(), 200u);
  ASSERT_FALSE(tunnel.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  EXPECT_EQ(as_response(tunnel.exchange(get("/alive", "app.example.test"))).body(), "alive");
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

// Where the proxy waits for the browser: each case leaves a new connection there.
struct WaitCase {
  std::string label;
  std::function<void(ProxyClient&)> prepare;
  unsigned status = 0;    // the answer before the close; 0: none
  bool is_paced = false;  // part of a head, a body or a TLS handshake has come: the least pace holds
};

std::vector<WaitCase> browser_waits(ProxyFixture& fx) {
  const auto tunnel = [&fx](ProxyClient& c) {
    ASSERT_EQ(as_response(c.connect("app.example.test:443")).result_int(), 200u);
    ASSERT_FALSE(c.start_tls(fx.authority->certificate_pem(), "app.example.test"));
  };
  return {
      {"a connection that sends nothing", [](ProxyClient&) {}},
      {"half a request head", [](ProxyClient& c) { c.write_raw("GET http://app.example.test/alive HTTP/1.1\r\nHo"); },
       0, true},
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
       },
       0, true},
      {"a tunnel that sends nothing", tunnel},
      {"half a head in a tunnel",
       [tunnel](ProxyClient& c) {
         tunnel(c);
         c.write_raw("GET /alive HTTP/1.1\r\nHo");
       },
       0, true},
      {"keep-alive in a tunnel",
       [tunnel](ProxyClient& c) {
         tunnel(c);
         EXPECT_EQ(as_response(c.exchange(get("/alive", "app.example.test"))).result_int(), 200u);
       }},
      {"half a body",
       [](ProxyClient& c) {
         c.write_raw("POST http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\nContent-Length: 10\r\n\r\nabc");
       },
       413, true},
      {"half a body in a tunnel",
       [tunnel](ProxyClient& c) {
         tunnel(c);
         c.write_raw("POST /alive HTTP/1.1\r\nHost: app.example.test\r\nContent-Length: 10\r\n\r\nabc");
       },
       413, true},
  };
}

// Each wait ends: the proxy closes the connection (with the body's 413 when a body was cut short)
// and serves the next one.
void expect_each_wait_ends(ProxyFixture& fx, const std::vector<WaitCase>& cases) {
  for (const WaitCase& c : cases) {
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

// Every wait for the browser ends within its time.
TEST_F(ShortWaits, EveryWaitForTheBrowserEnds) { expect_each_wait_ends(fx, browser_waits(fx)); }

sdr::ConnectionLimits least_pace() {
  sdr::ConnectionLimits limits;
  // Every wait's own time far past the client's bound: only the pace can end these connections.
  limits.idle_timeout = 10min;
  limits.head_timeout = 10min;
  limits.body_timeout = 10min;
  limits.receive_grace = 250ms;
  limits.min_receive_rate = 100;
  return limits;
}

class LeastPace : public ConnectionLimitsTest {
 protected:
  LeastPace() : ConnectionLimitsTest{least_pace()} {}
};

// A browser that sends a head, a body or a TLS handshake more slowly than the least pace has its
// connection closed once the grace and what its bytes bought are over, whatever the wait's own
// time.
TEST_F(LeastPace, ASlowSenderIsClosedAfterTheGrace) {
  std::vector<WaitCase> paced = browser_waits(fx);
  std::erase_if(paced, [](const WaitCase& c) { return !c.is_paced; });
  expect_each_wait_ends(fx, paced);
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

// Past the count, a new connection closes, of those that wait for the browser (for a request, or
// for the rest of one), the one whose next progress is due first: a connection that sends nothing
// before an older one whose large head, not yet complete, bought it time. One that serves a
// request (here: waits for the target's answer) is never closed for it, and when every
// connection serves one, the new connection is closed instead.
TEST_F(TwoConnections, ANewConnectionClosesTheWaitingOneDueFirstOrIsRefused) {
  FakeAnswer slow = FakeAnswer::text("slow");
  slow.head_delay = 3s;
  fx.target.rest().answer({"GET", "/slow"}, slow);
  // 10 KB of head: 20 s more at the least pace.
  ProxyClient large_head{fx.port()};
  large_head.write_raw("GET http://app.example.test/alive HTTP/1.1\r\nHost: app.example.test\r\nX-Padding: " +
                       std::string(10'000, 'p'));
  ProxyClient silent{fx.port()};
  // The proxy has both, and the head's bytes, before the third comes.
  ASSERT_TRUE(is_held_soon(fx, 2));
  ProxyClient newcomer{fx.port()};
  EXPECT_TRUE(silent.closed_by_peer());
  large_head.write_raw("\r\n\r\n");
  EXPECT_EQ(as_response(large_head.read_response()).body(), "alive");
  EXPECT_EQ(as_response(newcomer.exchange(get("http://app.example.test/alive", "app.example.test"))).body(), "alive");

  // Two requests waiting for the target hold both slots; a third connection is refused.
  ProxyClient busy{fx.port()};
  ProxyClient second_busy{fx.port()};
  busy.write_raw("GET http://app.example.test/slow HTTP/1.1\r\nHost: app.example.test\r\n\r\n");
  second_busy.write_raw("GET http://app.example.test/slow HTTP/1.1\r\nHost: app.example.test\r\n\r\n");
  (void)fx.target.rest().wait_for_requests(4);
  ProxyClient refused{fx.port()};
  EXPECT_TRUE(refused.closed_by_peer());
  EXPECT_EQ(as_response(busy.read_response()).body(), "slow");
  EXPECT_EQ(as_response(second_busy.read_response()).body(), "slow");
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
