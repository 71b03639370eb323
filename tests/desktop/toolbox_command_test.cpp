/*
 * Sends toolbox_execute requests through a test desktop and checks the replies as the caller would
 * receive them. Each test builds its own desktop and registers a toolbox context before the first
 * call. Requests that carry a "request" member go through a helper that runs the loop until the
 * reply arrives, while unreadable ones are called directly. A tool's answer resolves with an
 * object, a tool's failure rejects with an error object, and a request that cannot be read rejects
 * with a plain string.
 */
#include "desktop/commands/toolbox_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/common/uuid_v7.hpp"
#include "core/toolbox/tool_pool.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace {

using testing::DesktopDriver;
using testing::IpcReply;

// The command over a toolbox context of its own, no application state: a pool of its own for the
// CPU-heavy tools, a version-7 generator, and no exchange-rate cache (tests/app_state has the
// state's, fetched through the session).
void register_toolbox_context(DesktopDriver& desktop) {
  // Only the toolbox part is filled in, so a command that needs another context cannot be tested
  // with this setup.
  auto contexts = std::make_shared<CommandContexts>();
  contexts->toolbox.blocking_pool = std::make_shared<core::toolbox::ToolPool>(2);
  contexts->toolbox.uuid_v7_ids = std::make_shared<core::MonotonicUuidV7>();
  desktop.manage_command_contexts(std::move(contexts));
}

// Calls toolbox_execute and runs the worker loop until it has answered; the blocking tools answer
// from the pool, which keeps the loop waiting until then.
IpcReply toolbox(DesktopDriver& desktop, std::string_view request_json) {
  // The request text is spliced in unquoted, so it must be valid JSON itself; this lets a case
  // pass an object or an array.
  const std::size_t call = desktop.invoke("toolbox_execute", std::string(R"({"request":)") + std::string(request_json) + "}");
  auto& loop = desktop.runtime().context();
  // A loop that ran out of work in an earlier call stays stopped, and run_one would return 0 at
  // once without this restart.
  loop.restart();
  // The reply is checked first, so an answer already there never waits on another handler; a
  // return of 0 means no work is left and ends the wait.
  while (!desktop.reply(call) && loop.run_one() > 0) {
  }
  auto reply = desktop.reply(call);
  if (!reply) {
    // A fatal assertion needs a void function, so this records the failure and returns an empty
    // reply.
    ADD_FAILURE() << "no reply to toolbox_execute";
    return {};
  }
  return *reply;
}

TEST(ToolboxCommandTest, AnswersTheResponseInItsMemberOrder) {
  DesktopDriver desktop;
  register_toolbox_context(desktop);
  // The padded, mixed-case names must come back trimmed and in lower case. An ID of 0 has no time
  // bits set, so it decodes to the Snowflake epoch itself, 1288834974657 ms.
  const auto reply = toolbox(desktop, R"({"tool_id":" Snowflake ","operation":"Decode","input":"0"})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  // Compared as raw text, since looking members up by name would not show their order. The prefix
  // stops inside the output string, leaving the rest of it open.
  EXPECT_TRUE(reply.json.starts_with(R"({"tool_id":"snowflake","operation":"decode","output":"生成时间：2010-11-04T01:42:54.657+00:00)"))
      << reply.json;
  const auto value = reply.value().as_object();
  EXPECT_EQ(value.at("data").as_object().at("timestamp_ms"), 1288834974657);
  EXPECT_TRUE(value.at("warnings").as_array().empty());
  EXPECT_TRUE(value.at("elapsed_microseconds").is_number());
  // The six are tool_id, operation, output, data, warnings and elapsed_microseconds; an added
  // member fails here.
  EXPECT_EQ(value.size(), 6u);
}

TEST(ToolboxCommandTest, InlineAndBlockingToolsAnswer) {
  DesktopDriver desktop;
  register_toolbox_context(desktop);
  struct Case {
    const char* request;
    const char* output;
  };
  // The repeated address must be listed once. For 255 the four fixed bases come first, then the
  // requested radix, so radix 2 shows 11111111 a second time.
  const Case cases[] = {
      {R"({"tool_id":"llm_token","operation":"","input":"hello world"})", "Tokenizer：o200k_base\nToken：2\n字符：11\nUTF-8 字节：11"},
      {R"({"tool_id":"text_extractor","operation":"","input":"at 10.0.0.1, 10.0.0.1"})", "10.0.0.1"},
      {R"({"tool_id":"base_converter","operation":"","input":"255","options":{"target_radix":2}})",
       "二进制：11111111\n八进制：377\n十进制：255\n十六进制：FF\n2 进制：11111111"},
      // The array form of the request, and a tool that runs inline.
      {R"(["base64","encode","hi","","",null])", "aGk="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = toolbox(desktop, c.request);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().as_object().at("output"), c.output);
  }
  // A key pair comes back from the pool and can be used at once.
  const auto generated = toolbox(desktop, R"({"tool_id":"rsa","operation":"generate","options":{"key_bits":1024}})");
  // Stops here on a failure, because an error object has no data member to read below.
  ASSERT_TRUE(generated.resolved) << generated.json;
  const auto data = generated.value().as_object().at("data").as_object();
  // Built as an object so that serializing escapes whatever the key text contains.
  boost::json::object sign;
  sign["tool_id"] = "rsa";
  sign["operation"] = "sign";
  sign["input"] = "m";
  sign["secret"] = data.at("private_pkcs8");
  const auto signature = toolbox(desktop, boost::json::serialize(sign));
  ASSERT_TRUE(signature.resolved) << signature.json;
  boost::json::object verify;
  verify["tool_id"] = "rsa";
  verify["operation"] = "verify";
  verify["input"] = "m";
  // The signature travels in secondary, while secret holds whichever key the operation needs:
  // private to sign, public to verify. The input must be the same "m" both times.
  verify["secondary"] = signature.value().as_object().at("output");
  verify["secret"] = data.at("public_spki");
  EXPECT_EQ(toolbox(desktop, boost::json::serialize(verify)).value().as_object().at("output"), "RSA-SHA256 验签通过");
}

TEST(ToolboxCommandTest, ToolFailuresAreToolboxCommandErrors) {
  DesktopDriver desktop;
  register_toolbox_context(desktop);
  struct Case {
    const char* request;
    const char* message;
  };
  // An unknown tool, a known tool with empty input, and a known tool with an operation it does not
  // have; only the message differs between them.
  const Case cases[] = {
      {R"({"tool_id":"nope","operation":""})", "未知的开发者工具"},
      {R"({"tool_id":"qr_code","operation":"generate","input":""})", "请输入二维码文本"},
      {R"({"tool_id":"rsa","operation":"encrypt"})", "RSA 操作无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = toolbox(desktop, c.request);
    ASSERT_FALSE(reply.resolved);
    const auto error = reply.value().as_object();
    EXPECT_EQ(error.at("code"), "TOOLBOX_OPERATION_FAILED");
    EXPECT_EQ(error.at("category"), "TOOLBOX");
    EXPECT_EQ(error.at("message"), c.message);
    EXPECT_EQ(error.at("retryable"), false);
    EXPECT_TRUE(error.at("status").is_null());
    EXPECT_TRUE(error.at("details").is_null());
  }
  // One byte over the input limit fails before any tool, even an unknown one.
  const std::string big(8 * 1024 * 1024 + 1, 'a');
  // The input is 8388609 bytes. The unknown tool would give its own message if it were looked up
  // first, so the size message proves the order.
  const auto oversized = toolbox(desktop, R"({"tool_id":"nope","operation":"","input":")" + big + "\"}");
  ASSERT_FALSE(oversized.resolved);
  EXPECT_EQ(oversized.value().as_object().at("message"), "工具输入总大小不能超过 8 MiB");
}

TEST(ToolboxCommandTest, AnUnreadableRequestIsTheShellsInvokeError) {
  DesktopDriver desktop;
  register_toolbox_context(desktop);
  // Called directly because the helper always adds the request key.
  const auto missing = desktop.call("toolbox_execute", "{}");
  ASSERT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value(), boost::json::value("invalid args `request` for command `toolbox_execute`: command "
                                                "toolbox_execute missing required key request"));
  // The key is present but tool_id is a number, so reading the request fails before a tool is
  // chosen, and the error names the whole request argument.
  const auto malformed = desktop.call("toolbox_execute", R"({"request":{"tool_id":5,"operation":""}})");
  ASSERT_FALSE(malformed.resolved);
  EXPECT_EQ(malformed.value(), boost::json::value("invalid args `request` for command `toolbox_execute`: invalid type: "
                                                  "integer `5`, expected a string"));
}

}  // namespace
}  // namespace vuru::desktop::commands
