// The capture commands over a capture context of their own (a store alone, no application
// state): the argument and not-found errors, and the managing commands' changes to the store and
// its control state. The tunnelled path into the store is the application state's test
// (tests/app_state/capture_commands_test.cpp).

#include "desktop/commands/capture_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace capture_context_cases {

namespace capture = core::capture;

constexpr std::string_view kProject = "0193a4b0-0000-7000-8000-0000000000a1";
constexpr std::string_view kDomain = "0193a4b0-0000-7000-8000-0000000000d1";

// Registers command contexts in which the test sets just the capture debugger. The test and the
// commands share that one store through a shared_ptr, so records put in directly are visible to
// commands, and what commands change can be read back without them. Every test gets a new fixture
// and with it a new store.
class CaptureContextTest : public ::testing::Test {
 protected:
  CaptureContextTest() {
    auto contexts = std::make_shared<CommandContexts>();
    contexts->capture.debugger = debugger_;
    desktop_.manage_command_contexts(std::move(contexts));
  }

  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    return desktop_.call(name, payload);
  }

  // For rejections that carry an object with code, message and status. Refused arguments and
  // unregistered contexts answer with a plain string instead, and as_object does not accept that.
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().as_object();
  }

  // Records one request directly, as a recorder would.
  core::Uuid record(std::string path = "/r") {
    capture::CaptureRecordStart start;
    start.request_id = "direct";
    start.method = "GET";
    start.public_scheme = "https";
    start.public_host = "shop.vuru.example";
    start.public_path_and_query = path;
    start.project_id = core::Uuid::parse(kProject).value();
    start.domain_id = core::Uuid::parse(kDomain).value();
    start.source_ip = "203.0.113.1";
    // The record is begun but never completed; its id is already enough for the copy, export and
    // delete commands to find it.
    return *debugger_->begin_record(std::move(start));
  }

  std::shared_ptr<capture::RequestDebugger> debugger_ = capture::RequestDebugger::new_default();
  vuru::testing::DesktopDriver desktop_;
};

// A plain TEST, because the fixture's constructor would register the contexts whose absence is
// being checked.
TEST(CaptureContextUnregistered, CommandsAreRefusedUntilTheShellRegistersTheContexts) {
  vuru::testing::DesktopDriver desktop;
  const auto reply = desktop.call("capture_stats");
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value(), "state not managed for field `state` on command `capture_stats`; register the state "
                           "with the shell before this command is used");
}

TEST_F(CaptureContextTest, CommandsWorkWithoutASessionAndAnswerErrorsAsDocumented) {
  ASSERT_TRUE(call("capture_stats").resolved);
  const auto control = call("capture_control_state");
  ASSERT_TRUE(control.resolved);
  EXPECT_EQ(control.json, R"({"paused":false,"disabled_project_ids":[]})");

  struct Case {
    const char* command;
    std::string payload;
    const char* code;
    const char* message;
  };
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // Each payload is glued from raw strings: the first piece ends inside the opening quote of the
  // id, and the last supplies the closing quote and brace. The third row's last piece starts with
  // a space, so a valid id followed by one blank is refused, not trimmed. Limits 0 and 501 sit
  // just outside the range 1 to 500. An empty status is an error, not "no filter". kDomain is a
  // well-formed id that no record has, so it passes the id check and fails at the lookup.
  const std::vector<Case> cases = {
      {"capture_detail", R"({"captureId":")" + nil + R"("})", "INVALID_UUID", "capture_id 不能是 Nil UUID"},
      {"capture_delete", R"({"captureId":")" + nil + R"("})", "INVALID_UUID", "capture_id 不是有效的 UUID"},
      {"capture_detail", R"({"captureId":")" + std::string(kProject) + R"( "})", "INVALID_UUID",
       "capture_id 不是有效的 UUID"},
      {"capture_clear_project", R"({"projectId":")" + nil + R"("})", "INVALID_UUID", "project_id 不能是 Nil UUID"},
      {"capture_set_project_enabled", R"({"projectId":"abc","enabled":true})", "INVALID_UUID",
       "project_id 不是有效的 UUID"},
      {"capture_list", R"({"request":{"offset":0,"limit":0}})", "CAPTURE_ERROR", "Capture分页大小必须在1到500之间"},
      {"capture_list", R"({"request":{"offset":0,"limit":501}})", "CAPTURE_ERROR", "Capture分页大小必须在1到500之间"},
      {"capture_list", R"({"request":{"offset":0,"limit":5,"status":""}})", "INVALID_CAPTURE_STATUS",
       "Capture 状态过滤条件无效"},
      {"capture_list", R"({"request":{"offset":0,"limit":5,"project_id":")" + nil + R"("}})", "INVALID_UUID",
       "project_id 不能是 Nil UUID"},
      {"capture_detail", R"({"captureId":")" + std::string(kDomain) + R"("})", "CAPTURE_NOT_FOUND",
       "请求调试记录不存在或已被内存缓冲区淘汰"},
      {"capture_export_curl", R"({"captureId":")" + std::string(kDomain) + R"(","mode":"safe"})", "CAPTURE_NOT_FOUND",
       "请求调试记录不存在或已被内存缓冲区淘汰"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    const auto error = error_of(call(c.command, c.payload));
    EXPECT_EQ(error.at("code"), c.code);
    EXPECT_EQ(error.at("message"), c.message);
    // Codes ending in NOT_FOUND carry the number 404, the others an explicit null. The key has to
    // be present in both cases, because at() throws for a missing one.
    const bool not_found = std::string_view(c.code).ends_with("NOT_FOUND");
    EXPECT_EQ(error.at("status"), not_found ? boost::json::value(404) : boost::json::value(nullptr));
  }

  // Argument rejections come before any check.
  EXPECT_EQ(call("capture_list", R"({"request":{"offset":0}})").value(),
            "invalid args `request` for command `capture_list`: missing field `limit`");
  // Mode names are case-sensitive. No record has this id, yet the answer is a plain string and not
  // the CAPTURE_NOT_FOUND object, which shows that the arguments are decoded before the store is
  // searched.
  const auto upper = call("capture_copy_detail", R"({"captureId":")" + std::string(kDomain) + R"(","mode":"SAFE"})");
  EXPECT_FALSE(upper.resolved);
  EXPECT_TRUE(upper.value().is_string()) << upper.json;
}

TEST_F(CaptureContextTest, ManagingCommandsChangeTheStoreAndTheControlState) {
  // The token in the query gives the safe copy something to hide, and the expected redaction_count
  // of 1 below matches that single value.
  const core::Uuid first = record("/a?token=x");
  record("/b");

  const auto copy = call("capture_copy_detail", R"({"captureId":")" + first.to_string() + R"(","mode":"safe"})");
  ASSERT_TRUE(copy.resolved) << copy.json;
  EXPECT_EQ(copy.value().at("mode"), "safe");
  EXPECT_EQ(copy.value().at("redaction_count"), 1);
  // The mode is accepted in two spellings, a bare string such as "safe" above and an object with
  // one key and a null value here.
  const auto curl = call("capture_export_curl", R"({"captureId":")" + first.to_string() + R"(","mode":{"raw":null}})");
  ASSERT_TRUE(curl.resolved) << curl.json;
  EXPECT_EQ(curl.value().at("shell"), "posix");

  // Deleting is answered with whether a record was removed, so repeating it gives false and no
  // error, unlike capture_detail, which rejects an unknown id.
  EXPECT_EQ(call("capture_delete", R"({"captureId":")" + first.to_string() + R"("})").json, "true");
  EXPECT_EQ(call("capture_delete", R"({"captureId":")" + first.to_string() + R"("})").json, "false");
  // The project is disabled before the clearing commands run, so that the last check can show the
  // setting outlives them.
  const auto disabled = call("capture_set_project_enabled", R"({"projectId":")" + std::string(kProject) + R"(","enabled":false})");
  ASSERT_TRUE(disabled.resolved) << disabled.json;
  EXPECT_EQ(disabled.value().at("disabled_project_ids").as_array().size(), 1u);
  EXPECT_EQ(call("capture_clear_project", R"({"projectId":")" + std::string(kProject) + R"("})").json, "null");
  EXPECT_EQ(call("capture_clear_all").json, "null");
  // Read from the shared store itself, so the count does not depend on what a command reports.
  EXPECT_EQ(debugger_->stats().value().record_count, 0u);
  // Clearing leaves the control state alone.
  EXPECT_EQ(call("capture_control_state").value().at("disabled_project_ids").as_array().size(), 1u);
}

}  // namespace capture_context_cases
}  // namespace vuru::desktop::commands
