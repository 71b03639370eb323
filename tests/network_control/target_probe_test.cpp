// The target probe on loopback only: a listening port, a closed port, a time-out through an
// injected connector, the checks before any connection, and "localhost".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "core/error/command_error.hpp"
#include "core/network_control/network_control.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::core::network_control {
namespace {

namespace asio = boost::asio;

template <class T>
T run_probe_task(asio::awaitable<T> task) {
  return vuru::test::run_to_completion(std::move(task));
}

// The leading 1 is the target scheme for HTTP; a test that wants HTTPS sets target_scheme to 2
// afterwards. Without a timeout the request leaves the choice to the probe.
TargetProbeCommandRequest probe_request(std::string host, std::uint16_t port, std::optional<std::uint64_t> timeout = {}) {
  return TargetProbeCommandRequest{1, std::move(host), port, timeout};
}

// Never connects; only the probe's time-out ends it.
asio::awaitable<bool> hanging_connector(std::string, std::uint16_t) {
  // An hour is far beyond the 10000 ms that a probe time-out is clamped to, so the timer cannot
  // fire first.
  asio::steady_timer forever{co_await asio::this_coro::executor, std::chrono::hours(1)};
  co_await forever.async_wait(asio::use_awaitable);
  co_return true;
}

TEST(TargetProbeTest, ListeningPortIsReachableAndAClosedOneIsNot) {
  asio::io_context listener_io;
  // Port 0 lets the system pick a free port, which is read back below. listener_io is never run: a
  // listening socket is enough for the system to complete the TCP handshake, but the acceptor has
  // to stay alive while the probes run.
  asio::ip::tcp::acceptor acceptor{listener_io, {asio::ip::make_address("127.0.0.1"), 0}};
  const auto port = acceptor.local_endpoint().port();
  const NetworkControlService service{nullptr};

  auto open = run_probe_task(probe_target(service, probe_request("127.0.0.1", port)));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_TRUE(open->reachable);
  EXPECT_EQ(open->message, "目标端口可以建立 TCP 连接");
  // The port and duration differ from run to run, so the expected text takes the duration from the
  // result itself; what is checked is the member names, their order and the other values.
  EXPECT_EQ(json::to_text(*open).value(),
            R"({"reachable":true,"target_scheme":1,"target_host":"127.0.0.1","target_port":)" + std::to_string(port) +
                R"(,"duration_ms":)" + std::to_string(open->duration_ms) +
                R"(,"message":"目标端口可以建立 TCP 连接"})");

  // HTTPS speaks no TLS here: the probe only connects.
  auto https = probe_request("localhost", port);
  https.target_scheme = 2;
  auto named = run_probe_task(probe_target(service, https));
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->reachable);

  const auto closed_port = vuru::test::closed_loopback_port();
  // The longest time-out is asked for, so a slow machine still gets the refused-connection message
  // and not the time-out one.
  auto closed = run_probe_task(probe_target(service, probe_request("127.0.0.1", closed_port, 10000)));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->reachable);
  EXPECT_EQ(closed->message, "无法连接目标端口，请确认本地服务已经启动");
}

TEST(TargetProbeTest, TimeOutIsClampedToTheLowerBound) {
  const NetworkControlService service{nullptr, hanging_connector};
  // Asking for 0 ms does not mean an immediate or endless wait: it is raised to 250 ms. The host
  // and port play no part, since the injected connector ignores them.
  auto timed_out = run_probe_task(probe_target(service, probe_request("127.0.0.1", 9, 0)));
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(timed_out->reachable);
  EXPECT_EQ(timed_out->message, "连接目标端口超时，请检查地址、端口和本地网络");
  // Only the lower bound is checked, because the upper one would depend on how busy the machine
  // is.
  EXPECT_GE(timed_out->duration_ms, 250u);
}

TEST(TargetProbeTest, ChecksComeFirstInTheirOrder) {
  // Counts connector calls. The connector holds it by reference, so it is declared before the
  // service and outlives it.
  int connects = 0;
  const NetworkControlService service{nullptr, [&connects](std::string, std::uint16_t) -> asio::awaitable<bool> {
                                        ++connects;
                                        co_return true;
                                      }};
  struct Case {
    TargetProbeCommandRequest request;
    std::string_view code;
    std::string_view message;
  };
  // The first request breaks three rules at once, with scheme 3, a malformed host and port 0, and
  // must be refused for the scheme, which fixes that check as the first. The others break one rule
  // each; "[::1]" fails because the host must be a plain address without brackets.
  const Case cases[] = {
      {{3, "bad host", 0, std::nullopt}, "INVALID_CONFIG", "目标协议只能是 HTTP 或 HTTPS"},
      {{1, "169.254.1.1", 80, std::nullopt}, "PROTOCOL_ERROR", "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围"},
      {{1, "100.64.0.1", 80, std::nullopt}, "PROTOCOL_ERROR", "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围"},
      {{1, "[::1]", 80, std::nullopt}, "PROTOCOL_ERROR", "项目目标配置无效：目标Host只允许localhost或明确的本机/私有网络IP"},
      {{1, "127.0.0.1", 0, std::nullopt}, "INVALID_CONFIG", "目标端口必须在 1 到 65535 之间"},
  };
  for (const auto& c : cases) {
    auto refused = run_probe_task(probe_target(service, c.request));
    ASSERT_FALSE(refused) << c.request.target_host;
    const auto error = CommandError::from_core(refused.error());
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
  // None of the refused requests may have reached the connector.
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(run_probe_task(probe_target(service, probe_request("172.31.0.1", 80))));
  EXPECT_EQ(connects, 1);
}

}  // namespace
}  // namespace vuru::core::network_control
