/*
 * Runs a real ControlStreamClient against a FakeTunnel and checks one session from hello to end:
 * the messages the tunnel logs, the events the client publishes and the back-off after a failure.
 * Each test scripts the tunnel and fills the tree source or cache before start(), since the client
 * says hello as soon as its task runs. It then waits on the tunnel log or the event recorder,
 * which other threads fill, and checks copies of them. Durations are in protocol seconds, which
 * the harness shortens to milliseconds.
 */
#include "core/control/control_stream.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using namespace std::chrono_literals;

using test::ControlHarness;
using test::FakeTunnel;
using test::HelloScript;

class ControlSessionTransportTest : public ::testing::TestWithParam<FakeTunnel::Transport> {};

// Follows a whole healthy session: hello, tree fetch, apply result, ready, heartbeats, then a
// requested stop. The cache starts empty, so the client has to fetch revision 5 to meet the
// hello's demand.
TEST_P(ControlSessionTransportTest, HelloReachesReadyAndKeepsHeartbeats) {
  ControlHarness h{GetParam()};
  HelloScript hello;
  hello.connection_id = "conn-A";
  hello.expected_config_revision = 5;
  hello.heartbeat_interval_seconds = 1;
  hello.heartbeat_timeout_seconds = 3600;  // acks come back at once; this only guards a stalled machine
  h.tunnel.reply_hello(hello);
  h.trees->serve_revision(5);
  h.start();

  // With an interval of 1 and a scale of 10 ms, three heartbeats take about 30 ms. By then the
  // hello and the apply result are in the log as well, so one copy of the stream serves all the
  // checks below.
  ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) { return !logs.empty() && logs[0].heartbeats().size() >= 3; }));
  const auto log = h.tunnel.stream(0);
  EXPECT_EQ(log.metadata_values("authorization"), std::vector<std::string>{"Bearer token-1"});

  ASSERT_FALSE(log.received.empty());
  ASSERT_TRUE(log.received[0].has_client_hello());
  const auto& client_hello = log.received[0].client_hello();
  EXPECT_EQ(client_hello.session_id(), h.session->identity().session_id.to_string());
  EXPECT_EQ(client_hello.device_id(), h.session->identity().device_id.to_string());
  EXPECT_EQ(client_hello.protocol_version(), 2u);
  EXPECT_EQ(client_hello.client_version(), "1.0.4");
  // Zero because nothing was cached when the hello went out; the fetched revision 5 is reported
  // later, in the apply result.
  EXPECT_EQ(client_hello.applied_config_revision(), 0u);
  EXPECT_EQ(client_hello.installation_id(), test::test_installation_id().to_string());
  EXPECT_EQ(std::vector<int>(client_hello.capabilities().begin(), client_hello.capabilities().end()),
            (std::vector<int>{1, 2, 3, 4, 5, 8, 9}));

  const auto applies = log.config_apply_results();
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_EQ(applies[0].config_revision(), 5u);
  EXPECT_TRUE(applies[0].applied());
  EXPECT_TRUE(applies[0].error_code().empty());

  const auto heartbeats = log.heartbeats();
  // Sequences start at 1, not 0. Only the first three are checked, as more may have arrived before
  // the copy was taken.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(heartbeats[i].sequence(), i + 1);
    EXPECT_GT(heartbeats[i].client_time_ms(), 0u);
  }

  EXPECT_EQ(h.client->subscribe_connection().borrow(),
            (ControlConnectionContext{"conn-A", h.session->identity().session_id.to_string(),
                                      h.session->identity().device_id.to_string(), 5}));
  const auto events = h.events->items();
  // A lower bound, since the session is still running; it also keeps the four-element prefix and
  // the indexing below in range.
  ASSERT_GE(events.size(), 4u);
  const auto types = test::event_types(events);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "config_applied", "ready"}));
  EXPECT_EQ(boost::json::serialize(events[1].to_json()),
            R"({"type":"connected","connection_id":"conn-A","expected_config_revision":5})");
  EXPECT_EQ(boost::json::serialize(events[3].to_json()),
            R"({"type":"ready","connection_id":"conn-A","applied_config_revision":5})");

  EXPECT_TRUE(h.stop());
  // The recorder is a coroutine of its own on the client loop, so it may take in the last event
  // slightly after the control task's result is ready. Hence a wait and not a direct check.
  EXPECT_TRUE(h.events->wait_for([](const auto& all) { return !all.empty() && all.back().type() == "stopped"; }));
  // The connection context must not outlive the session: once the task has ended, subscribers see
  // no value.
  EXPECT_FALSE(h.client->subscribe_connection().borrow().has_value());
  EXPECT_EQ(h.trees->fetch_count(), 1u);
}

// Runs the test once per transport; the generator turns the parameter into a readable suffix.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ControlSessionTransportTest,
                         ::testing::Values(FakeTunnel::Transport::plaintext, FakeTunnel::Transport::tls),
                         [](const ::testing::TestParamInfo<FakeTunnel::Transport>& param_info) {
                           return param_info.param == FakeTunnel::Transport::tls ? std::string("tls")
                                                                                 : std::string("plaintext");
                         });

TEST(ControlSessionTest, CachedTreeAtTheDemandedRevisionNeedsNoFetch) {
  ControlHarness h;
  // The harness gave this same cache to the client, and storing before start() lets the first
  // hello already report revision 4. As the server demands 4 too, config_applied still follows but
  // without a fetch.
  ASSERT_TRUE(project_tree::store_fetched_tree(*h.cache, test::make_tree(4)));
  HelloScript hello;
  hello.expected_config_revision = 4;
  h.tunnel.reply_hello(hello);
  h.start();

  ASSERT_TRUE(h.wait_event_count("ready", 1));
  EXPECT_EQ(h.trees->fetch_count(), 0u);
  const auto log = h.tunnel.stream(0);
  EXPECT_EQ(log.received[0].client_hello().applied_config_revision(), 4u);
  // The ready event is recorded on the client's side and says nothing about what the tunnel has
  // received, so the apply result needs its own wait.
  ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) { return logs[0].config_apply_results().size() == 1; }));
  const auto apply = h.tunnel.stream(0).config_apply_results()[0];
  EXPECT_EQ(apply.config_revision(), 4u);
  EXPECT_TRUE(apply.applied());
  const auto types = test::event_types(h.events->items());
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "config_applied", "ready"}));
  EXPECT_TRUE(h.stop());
}

// A broken hello or a broken message after it ends the session with its protocol error, and the
// task backs off instead of ending.
TEST(ControlSessionTest, ProtocolViolationsEndTheSessionAndBackOff) {
  const auto valid_hello = test::server_hello(HelloScript{});
  struct Case {
    const char* name;
    std::vector<test::pb::ServerControlMessage> messages;  // sent on the first stream, in order
    // True where the first message is a valid hello and the fault lies in the second; false where
    // the first message is itself the fault and ready would not come.
    bool wait_ready_before_last;
    std::string expected;
  };
  // Carries two faults at once, an empty id and zero heartbeat values. The expected error names
  // the id, which proves the order of the checks.
  HelloScript no_id_no_heartbeat;
  no_id_no_heartbeat.connection_id = "";
  no_id_no_heartbeat.heartbeat_interval_seconds = 0;
  no_id_no_heartbeat.heartbeat_timeout_seconds = 0;
  HelloScript no_timeout;
  no_timeout.heartbeat_timeout_seconds = 0;
  const std::vector<Case> cases = {
      {"connection id is checked first", {test::server_hello(no_id_no_heartbeat)}, false,
       "服务端协议错误：ServerHello缺少connection_id"},
      {"zero heartbeat time-out", {test::server_hello(no_timeout)}, false,
       "服务端协议错误：ServerHello返回了无效心跳参数"},
      {"first message is not a hello", {test::heartbeat_ack(1)}, false,
       "服务端协议错误：ControlStream第一条服务端消息不是ServerHello"},
      {"first message is empty", {test::pb::ServerControlMessage{}}, false,
       "服务端协议错误：ControlStream第一条服务端消息不是ServerHello"},
      {"second hello", {valid_hello, valid_hello}, true, "服务端协议错误：服务端重复发送了ServerHello"},
      {"empty message after the hello", {valid_hello, test::pb::ServerControlMessage{}}, true,
       "服务端协议错误：服务端发送了空ControlStream消息"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    // No scripted hello here: the messages of the case are the server's side of the stream.
    h.tunnel.reply_hello(std::nullopt);
    h.start();
    ASSERT_TRUE(h.wait_hello(0));
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // For a two-message case this holds at i = 1, so the faulty message meets a session that is
      // already ready.
      if (c.wait_ready_before_last && i + 1 == c.messages.size()) {
        ASSERT_TRUE(h.wait_event_count("ready", 1));
      }
      ASSERT_TRUE(h.tunnel.send(c.messages[i], 0));
    }
    ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
    const auto events = h.events->items();
    // The client keeps retrying while the test reads the events, so only the first disconnect and
    // the first delay belong to the scripted violation. That delay is published as 1 even though
    // the test timer sleeps only 1 ms.
    EXPECT_EQ(test::disconnect_messages(events).front(), c.expected);
    EXPECT_EQ(test::reconnect_delays(events).front(), 1u);
    EXPECT_TRUE(h.stop());
  }
}

// At 10 ms per second the interval is 20 ms and the time-out 50 ms, with the tunnel's acks
// switched off.
TEST(ControlSessionTest, UnacknowledgedHeartbeatsEndTheSession) {
  ControlHarness h;
  HelloScript hello;
  hello.heartbeat_interval_seconds = 2;
  hello.heartbeat_timeout_seconds = 5;
  h.tunnel.reply_hello(hello);
  h.tunnel.ack_heartbeats(false);
  h.start();

  ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
  EXPECT_EQ(test::disconnect_messages(h.events->items()).front(), "服务端协议错误：ControlStream心跳确认超时");
  const auto heartbeats = h.tunnel.stream(0).heartbeats();
  // Ticks at 2 and 4 send heartbeats; the one at 6 finds the last ack (at ready) older than 5.
  EXPECT_LE(heartbeats.size(), 2u);
  // Holds for zero heartbeats too: on a slow machine the ticks may come late and fewer than two be
  // sent.
  for (std::size_t i = 0; i < heartbeats.size(); ++i) EXPECT_EQ(heartbeats[i].sequence(), i + 1);
  EXPECT_TRUE(h.stop());
}

TEST(ControlSessionTest, AcknowledgedHeartbeatsKeepTheSessionPastTheTimeOut) {
  // 15 heartbeats span 1.5 time-outs: only the acks keep the session alive that long.
  auto options = test::fast_options();
  // Twice the usual scale, giving a 20 ms interval and a 200 ms time-out, so a short stall is less
  // likely to look like a missing ack. Without acks the tick at 11 would end the session, well
  // short of 15 heartbeats.
  options.heartbeat_scale = HeartbeatScale{20ms};
  ControlHarness h{FakeTunnel::Transport::plaintext, options};
  HelloScript hello;
  hello.heartbeat_interval_seconds = 1;
  hello.heartbeat_timeout_seconds = 10;
  h.tunnel.reply_hello(hello);
  h.start();
  ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) { return !logs.empty() && logs[0].heartbeats().size() >= 15; }));
  EXPECT_EQ(test::count_type(h.events->items(), "disconnected"), 0u);
  // Still the first stream, so the heartbeats counted above all belong to one session without a
  // reconnect.
  EXPECT_EQ(h.tunnel.stream_count(), 1u);
  EXPECT_TRUE(h.stop());
}

TEST(ControlSessionTest, OnlyAnAckForASentHeartbeatKeepsTheSessionAlive) {
  // Acks for heartbeats not sent yet do not count: with only those the session times out.
  ControlHarness h;
  HelloScript hello;
  hello.heartbeat_interval_seconds = 2;
  hello.heartbeat_timeout_seconds = 5;
  h.tunnel.reply_hello(hello);
  h.tunnel.ack_heartbeats(false);
  h.start();
  ASSERT_TRUE(h.wait_event_count("ready", 1));
  // The number is far above any sequence this session reaches, as at most two heartbeats fit
  // before the time-out of 5. Such acks neither extend the session nor end it with an error of
  // their own: the message below is the plain time-out.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(h.tunnel.send(test::heartbeat_ack(1'000'000)));
  ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
  EXPECT_EQ(test::disconnect_messages(h.events->items()).front(), "服务端协议错误：ControlStream心跳确认超时");
  EXPECT_TRUE(h.stop());
}

}  // namespace
}  // namespace vuru::core::control
