// The WebSocket inspector commands over an inspector context of their own (an inspector alone, no
// application state): the identifier, not-found and not-enabled errors, and an empty inspector's
// list, delete and clear. A live tunnelled session is tests/tunnel_ws/inspector_commands_test.cpp.

#include "desktop/commands/websocket_inspector_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace inspector_context_cases {

// A well-formed id that no session has, so the commands get past parsing and on to the lookup.
constexpr std::string_view kUnknown = "0193a4b0-0000-7000-8000-0000000000d1";

class InspectorContextTest : public ::testing::Test {
 protected:
  // The driver gets the contexts before a test makes its first call. Only the inspector is filled
  // in, so these commands must manage without the rest.
  InspectorContextTest() {
    auto contexts = std::make_shared<CommandContexts>();
    contexts->websocket_inspector.inspector = std::make_shared<core::tunnel_ws::WebSocketInspector>();
    desktop_.manage_command_contexts(std::move(contexts));
  }

  vuru::testing::DesktopDriver desktop_;
};

TEST_F(InspectorContextTest, CommandsAnswerErrorsAsDocumented) {
  struct Case {
    const char* command;
    std::string payload;
    const char* code;
    const char* message;
  };
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // The nil UUID has the right shape and is refused all the same, before a lookup; the message
  // names websocket_id although the payload spells it websocketId. Disconnect gets the same
  // unknown id as detail but answers that the inspector is not enabled, so that check comes ahead
  // of the search for the session.
  const std::vector<Case> cases = {
      {"websocket_inspector_detail", R"({"websocketId":")" + std::string(kUnknown) + R"("})",
       "WEBSOCKET_SESSION_NOT_FOUND", "WebSocket连接记录不存在或已被内存淘汰"},
      {"websocket_inspector_detail", R"({"websocketId":")" + nil + R"("})", "INVALID_UUID",
       "websocket_id 不是有效的 UUID"},
      {"websocket_inspector_disconnect", R"({"websocketId":")" + std::string(kUnknown) + R"("})", "CAPTURE_ERROR",
       "当前账号或Agent未启用WebSocket Inspector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    const auto reply = desktop_.call(c.command, c.payload);
    // Stops here if the command succeeded, since the reply would then hold no error object to
    // read.
    ASSERT_FALSE(reply.resolved) << reply.json;
    const auto error = reply.value().as_object();
    EXPECT_EQ(error.at("code"), c.code);
    EXPECT_EQ(error.at("message"), c.message);
    const bool not_found = std::string_view(c.code).ends_with("NOT_FOUND");
    // The status member has to be present even when it is null, because at() throws on a missing
    // key. Of the three cases the first expects 404.
    EXPECT_EQ(error.at("status"), not_found ? boost::json::value(404) : boost::json::value(nullptr));
  }
}

TEST_F(InspectorContextTest, AnEmptyInspectorListsNothingAndDeletesNothing) {
  const auto listed = desktop_.call("websocket_inspector_list", R"({"request":{"offset":0,"limit":10}})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  EXPECT_EQ(listed.value().at("total"), 0);
  const auto removed = desktop_.call("websocket_inspector_delete", R"({"websocketId":")" + std::string(kUnknown) + R"("})");
  ASSERT_TRUE(removed.resolved) << removed.json;
  // Deleting an unknown id is no error: the command resolves and answers false, unlike detail,
  // which rejects the same id.
  EXPECT_EQ(removed.json, "false");
  // Clearing works with nothing to clear, so a caller need not look at the list first.
  EXPECT_TRUE(desktop_.call("websocket_inspector_clear").resolved);
}

}  // namespace inspector_context_cases
}  // namespace vuru::desktop::commands
