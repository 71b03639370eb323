/*
 * Runs the control client against a fake tunnel and checks what follows each way a session can
 * end. Dropped streams, a missing hello, a server shutdown and a failed TLS handshake lead to a
 * back-off and a new attempt, while refused credentials, revocation and replacement end the task
 * with an error. The tests read all this from the harness's event log. As the client keeps running
 * meanwhile, they wait for an event count first and then look at a snapshot.
 */
#include "core/control/control_stream.hpp"

#include <gtest/gtest.h>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using namespace std::chrono_literals;
using test::ControlHarness;
using test::FakeTunnel;
using test::HelloScript;

// The delays are those published; a back-off second lasts 1 ms here.
TEST(ReconnectTest, DroppedStreamsBackOffAndAReadySessionDoesNotResetTheDelay) {
  ControlHarness h;
  // Without an automatic hello, a stream becomes ready only if the test answers it itself, as it
  // does for one of the eight.
  h.tunnel.reply_hello(std::nullopt);
  h.start();
  constexpr std::size_t kDrops = 8;
  // Streams count from 0, so the third one gets ready. Its drop is followed by a delay of 4 and
  // the next by 8; a reset would have started again at 1.
  constexpr std::size_t kReadyStream = 2;
  for (std::size_t i = 0; i < kDrops; ++i) {
    ASSERT_TRUE(h.wait_hello(i));
    if (i == kReadyStream) {
      ASSERT_TRUE(h.tunnel.send(test::server_hello(HelloScript{}), i));
      ASSERT_TRUE(h.wait_event_count("ready", 1));
    }
    // Even an OK status counts as a drop: the client did not ask for the end, so it reports a
    // protocol error and reconnects.
    h.tunnel.close(grpc::Status::OK, i);
    // Waiting for this drop's own event keeps the rounds in step, so that stream i + 1 is the one
    // opened by the next attempt.
    ASSERT_TRUE(h.wait_event_count("reconnecting", i + 1));
  }
  EXPECT_EQ(test::reconnect_delays(h.events->items()), (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 30, 30, 30}));

  const auto messages = test::disconnect_messages(h.events->items());
  EXPECT_EQ(messages[0], "服务端协议错误：服务端在ServerHello前关闭了ControlStream");
  EXPECT_EQ(messages[kReadyStream], "服务端协议错误：服务端关闭了ControlStream");
  EXPECT_TRUE(h.stop());
  ASSERT_TRUE(h.wait_event_count("stopped", 1));

  // Every session ends with the connection context gone before the next attempt.
  const auto types = test::event_types(h.events->items());
  EXPECT_EQ(types.front(), "connecting");
  EXPECT_EQ(types.back(), "stopped");
  EXPECT_FALSE(h.client->subscribe_connection().borrow().has_value());
}

TEST(ReconnectTest, MissingHelloTimesOutAndBacksOff) {
  auto options = test::fast_options();
  // Shortened because two full time-outs have to pass before the second "reconnecting" event.
  options.hello_timeout = 50ms;
  ControlHarness h{FakeTunnel::Transport::plaintext, options};
  h.tunnel.reply_hello(std::nullopt);
  h.start();
  ASSERT_TRUE(h.wait_event_count("reconnecting", 2));
  const auto events = h.events->items();
  EXPECT_EQ(test::disconnect_messages(events)[0], "服务端协议错误：等待ServerHello超时");
  EXPECT_EQ(test::disconnect_messages(events)[1], "服务端协议错误：等待ServerHello超时");
  const auto delays = test::reconnect_delays(events);
  // Only the first two delays are compared, since the client goes on retrying and a third may
  // already be in the log.
  EXPECT_EQ(std::vector<std::uint64_t>(delays.begin(), delays.begin() + 2), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(h.stop());
}

TEST(ReconnectTest, ServerShutdownIsNotTerminal) {
  ControlHarness h;
  h.start();
  ASSERT_TRUE(h.wait_event_count("ready", 1));
  ASSERT_TRUE(h.tunnel.send(test::server_shutdown("maintenance", 120)));
  // The second "ready" proves that the client came back by itself after the shutdown.
  ASSERT_TRUE(h.wait_event_count("ready", 2));
  const auto events = h.events->items();
  EXPECT_EQ(test::count_type(events, "server_shutdown"), 1u);
  EXPECT_EQ(test::disconnect_messages(events).front(), "服务端协议错误：服务端正在关闭：maintenance");
  // retry_after_seconds is only reported: the first failure still waits 1 second.
  EXPECT_EQ(test::reconnect_delays(events), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(h.stop());
}

TEST(ReconnectTest, ServerCertificateOutsideTheTrustedRootsIsATransportFailure) {
  ControlHarness h{FakeTunnel::Transport::tls, test::fast_options(), /*trust_test_ca=*/false};
  h.start();
  ASSERT_TRUE(h.wait_event_count("reconnecting", 2));
  const auto message = test::disconnect_messages(h.events->items()).front();
  // rfind from position 0 tests for a prefix. The rest of the text comes from the transport, so it
  // is not pinned down.
  EXPECT_EQ(message.rfind("gRPC调用失败：", 0), 0u) << message;
  // The handshake fails before any stream opens, unlike a refused token, where the tunnel has
  // counted one stream.
  EXPECT_EQ(h.tunnel.stream_count(), 0u);
  EXPECT_TRUE(h.stop());
}

// Endings that stop the control task for good: the error is returned, `disconnected` is the last
// event and no reconnect follows.
TEST(ReconnectTest, TerminalEndingsStopTheTask) {
  struct Case {
    const char* name;
    std::function<void(FakeTunnel&)> script;  // runs once the session is ready (or at once)
    bool needs_ready;
    std::string display;
    // Both revocations clear the stored session once. A refused token or a replaced connection
    // leaves it alone, though the task ends all the same.
    std::size_t session_clears;
    std::string published;  // the control event of the service message, if any
  };
  const std::vector<Case> cases = {
      {"token refused by the service", [](FakeTunnel& t) { t.expect_bearer("another-token"); }, false,
       "gRPC调用失败：status: Unauthenticated", 0, ""},
      {"session revoked without a message",
       [](FakeTunnel& t) { t.send(test::session_revoked("SESSION_REVOKED", "")); }, true,
       "身份认证失败：SESSION_REVOKED", 1, "session_revoked"},
      {"another device revoked", [](FakeTunnel& t) { t.send(test::device_revoked("d-2", "DEVICE_REVOKED", "设备已被移除")); },
       true, "身份认证失败：设备已被移除", 1, "device_revoked"},
      {"connection replaced",
       [](FakeTunnel& t) { t.send(test::connection_replaced("CONNECTION_REPLACED", "已在其他位置连接")); }, true,
       "Agent连接已经终止：已在其他位置连接", 0, "connection_replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    // The token is checked when the stream opens, so that script must be in place before the
    // start. The others send a message and need a session that is already up.
    if (!c.needs_ready) c.script(h.tunnel);
    h.start();
    if (c.needs_ready) {
      ASSERT_TRUE(h.wait_event_count("ready", 1));
      c.script(h.tunnel);
    }
    auto result = h.result();
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_terminal_error(result.error()));
    EXPECT_EQ(result.error().display().rfind(c.display, 0), 0u) << result.error().display();
    EXPECT_EQ(h.session->clear_count(), c.session_clears);

    ASSERT_TRUE(h.wait_event_count("disconnected", 1));
    const auto events = h.events->items();
    EXPECT_EQ(events.back().type(), "disconnected");
    EXPECT_EQ(test::count_type(events, "reconnecting"), 0u);
    EXPECT_EQ(test::count_type(events, "stopped"), 0u);
    if (!c.published.empty()) {
      // The service's message is published before the session ends, which puts its event directly
      // ahead of the final "disconnected".
      EXPECT_EQ(events[events.size() - 2].type(), c.published);
    }
    // A single stream shows that no second attempt was made.
    EXPECT_EQ(h.tunnel.stream_count(), 1u);
  }
}

// Being an Api error does not decide the matter: status 426 or a rejection code such as
// SESSION_REPLACED is terminal, while a 500 with INTERNAL is retried.
TEST(ReconnectTest, TerminalErrorRule) {
  struct Case {
    const char* name;
    CoreError error;
    bool terminal;
  };
  GrpcStatus unauthenticated;
  // The standard gRPC numbers: 16 is UNAUTHENTICATED and 14, below, is UNAVAILABLE. Only the first
  // is terminal, as trying again with the same token would not help.
  unauthenticated.code = 16;
  GrpcStatus unavailable;
  unavailable.code = 14;
  const std::vector<Case> cases = {
      {"any Authentication error", CoreError::authentication("无法构造gRPC认证Metadata"), true},
      {"gRPC Unauthenticated", CoreError(unauthenticated), true},
      {"gRPC Unavailable", CoreError(unavailable), false},
      {"ControlTerminated", CoreError::control_terminated("replaced"), true},
      {"upgrade required", CoreError::api(426, "CLIENT_TOO_OLD", "请升级"), true},
      {"a rejection code", CoreError::api(403, "SESSION_REPLACED", ""), true},
      {"another Api error", CoreError::api(500, "INTERNAL", ""), false},
      {"a protocol error", CoreError::protocol("服务端关闭了ControlStream"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_terminal_error(c.error), c.terminal) << c.name;
}

}  // namespace
}  // namespace vuru::core::control
