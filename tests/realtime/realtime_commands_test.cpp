// The realtime commands over a realtime context of their own (a recording control and the online
// mode as a flag of the test, no application state): the state is answered in any mode; a
// reconnect or a catch-up offline is refused with the REALTIME category before the control is
// touched; a reconnect online stops, starts and answers the new state, or the start's error.

#include "desktop/commands/realtime_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/command_error.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace realtime_context_cases {

class RecordingControl final : public RealtimeControl {
 public:
  std::vector<std::string> journal;
  std::optional<core::CoreError> start_failure;

  boost::asio::awaitable<core::CoreResult<void>> start() override {
    journal.emplace_back("start");
    if (start_failure) co_return *start_failure;
    co_return core::CoreResult<void>{};
  }
  boost::asio::awaitable<void> stop() override {
    journal.emplace_back("stop");
    co_return;
  }
  boost::asio::awaitable<boost::json::value> snapshot() override {
    journal.emplace_back("snapshot");
    auto state = disconnected_realtime_state();
    state["starts"] = static_cast<std::int64_t>(std::count(journal.begin(), journal.end(), "start"));
    co_return state;
  }
};

class RealtimeContextTest : public ::testing::Test {
 protected:
  RealtimeContextTest() {
    auto contexts = std::make_shared<CommandContexts>();
    contexts->realtime.control = control_;
    contexts->realtime.is_online = [this] { return online_; };
    desktop_.manage_command_contexts(std::move(contexts));
  }

  std::shared_ptr<RecordingControl> control_ = std::make_shared<RecordingControl>();
  bool online_ = false;
  vuru::testing::DesktopDriver desktop_;
};

TEST_F(RealtimeContextTest, OfflineTheStateIsAnsweredAndTheOthersAreRefusedUntouched) {
  const auto got = desktop_.call("realtime_get_state");
  ASSERT_TRUE(got.resolved) << got.json;
  EXPECT_EQ(got.value().at("starts"), 0);

  struct Case {
    const char* command;
    const char* message;
  };
  for (const auto& c : {Case{"realtime_reconnect", "重新连接实时同步需要在线认证"},
                        Case{"realtime_reconcile", "实时同步恢复需要在线认证"}}) {
    SCOPED_TRACE(c.command);
    const auto refused = desktop_.call(c.command);
    ASSERT_FALSE(refused.resolved) << refused.json;
    EXPECT_EQ(refused.value().at("category"), "REALTIME");
    EXPECT_EQ(refused.value().at("code"), "ONLINE_AUTHENTICATION_REQUIRED");
    EXPECT_EQ(refused.value().at("message"), c.message);
    EXPECT_EQ(refused.value().at("retryable"), true);
  }
  EXPECT_EQ(control_->journal, (std::vector<std::string>{"snapshot"}));
}

TEST_F(RealtimeContextTest, OnlineAReconnectStopsStartsAndAnswersTheNewState) {
  online_ = true;
  const auto reconnected = desktop_.call("realtime_reconnect");
  ASSERT_TRUE(reconnected.resolved) << reconnected.json;
  EXPECT_EQ(reconnected.value().at("starts"), 1);
  // Without a manager behind the control there is nothing to catch up: the state is answered.
  const auto reconciled = desktop_.call("realtime_reconcile");
  ASSERT_TRUE(reconciled.resolved) << reconciled.json;
  EXPECT_EQ(control_->journal, (std::vector<std::string>{"stop", "start", "snapshot", "snapshot"}));

  control_->start_failure = core::CoreError::invalid_config("实时同步未配置");
  control_->journal.clear();
  const auto failed = desktop_.call("realtime_reconnect");
  ASSERT_FALSE(failed.resolved) << failed.json;
  EXPECT_EQ(failed.value().at("message").as_string(), core::CommandError::from_core(*control_->start_failure).message);
  EXPECT_EQ(control_->journal, (std::vector<std::string>{"stop", "start"}));
}

}  // namespace realtime_context_cases
}  // namespace vuru::desktop::commands
