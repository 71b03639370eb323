// The agent commands over an agent context of their own (a lifecycle over a session service, no
// application state): the online refusal of agent_start before anything starts, and agent_stop's
// status in any mode. The agent's place in the running application is the application state's
// test (tests/app_state/agent_commands_test.cpp).

#include "desktop/commands/agent_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/common/agent_status_keys.hpp"
#include "tests/common/lifecycle_context_fixture.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::desktop::commands {
namespace {

class AgentContextTest : public test::LifecycleContextTest {
 protected:
  void SetUp() override {
    grpc_endpoint_ = tunnel_.endpoint();
    LifecycleContextTest::SetUp();
    manage([&](CommandContexts& contexts) {
      contexts.agent.lifecycle = lifecycle_;
      contexts.agent.is_online = is_online();
    });
  }

  vuru::test::FakeTunnel tunnel_;
};

TEST(AgentContextUnregistered, CommandsAreRefusedUntilTheShellRegistersTheContexts) {
  vuru::testing::DesktopDriver desktop;
  const auto reply = desktop.call("agent_stop");
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value(), "state not managed for field `state` on command `agent_stop`; register the state "
                           "with the shell before this command is used");
}

TEST_F(AgentContextTest, SignedOutStartIsRefusedAndStopAnswersTheStatus) {
  const auto start = call("agent_start");
  ASSERT_FALSE(start.resolved);
  const auto error = start.value().as_object();
  EXPECT_EQ(error.at("code"), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(error.at("category"), "AUTHENTICATION");
  EXPECT_EQ(error.at("message").as_string(), kAgentNeedsOnlineSession);
  EXPECT_EQ(error.at("retryable"), true);
  EXPECT_TRUE(error.at("status").is_null());
  EXPECT_TRUE(error.at("details").is_null());
  EXPECT_TRUE(take_events(events::EventKind::agent_state).empty());
  EXPECT_EQ(tunnel_.stream_count(), 0u);

  const auto stop = call("agent_stop");
  ASSERT_TRUE(stop.resolved) << stop.json;
  EXPECT_EQ(vuru::testing::member_names(stop.value()), vuru::testing::kAgentStatusKeys);
  EXPECT_EQ(stop.value().at("phase"), "stopped");
  EXPECT_EQ(stop.value().at("control_state"), "disconnected");
}

}  // namespace
}  // namespace vuru::desktop::commands
