/*
 * Checks the path that every tool request shares. The dispatcher trims and lower-cases the id and
 * operation, picks the tool, and wraps its result in a response with a fixed field order. Work
 * that would block goes to a pool and comes back to the caller, so the later tests look at
 * results, exceptions and threads across that hand-over.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <stdexcept>
#include <thread>

#include "core/json/json.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Success is not required here. The check is only that no listed id ends in the unknown-tool
// message, so a tool that refuses the empty request still counts as reached.
TEST(ToolboxDispatchTest, EveryToolIdReachesItsToolAndNearMissesReachNone) {
  // An empty request is refused by most tools, but in the tool's own words.
  for (const char* id :
       {"jwt", "url", "hash", "hmac", "uuid", "curl", "cron", "cidr", "diff", "regex", "timezone", "random_token",
        "json_to_code", "json", "base64", "url_codec", "timestamp", "exchange_rate", "rsa", "qr_code", "csv_json",
        "llm_token", "mock_data", "snowflake", "image_base64", "x509_decoder", "base_converter", "text_extractor",
        "json_schema_llm", "symmetric_crypto", "webhook_signature"}) {
    const auto response = run(make_request(id));
    EXPECT_NE(failure_of(response), "未知的开发者工具") << id;
    if (response) {
      EXPECT_EQ(response->tool_id, id);
    }
  }
  for (const char* id : {"qr-code", "rsa_", "toolbox", "extended"})
    EXPECT_EQ(failure_of(run(make_request(id))), "未知的开发者工具") << id;
}

TEST(ToolboxDispatchTest, IdsAndOperationsAreNormalisedBeforeTheToolSeesThem) {
  // The blanks and capitals are gone from the response too: it reports the normalised id and
  // operation, not the text that was sent.
  auto response = run(make_request(" QR_Code ", " Generate ", "hi"));
  ASSERT_TRUE(response) << failure_of(response);
  EXPECT_EQ(response->tool_id, "qr_code");
  EXPECT_EQ(response->operation, "generate");
  EXPECT_EQ(keys_of(response->data),
            (std::vector<std::string>{"content", "error_correction", "image_data_uri", "size", "svg"}));

  // A full-width capital is not folded, so the id names no tool.
  EXPECT_EQ(failure_of(run(make_request("\xEF\xBC\xB1r_code", "generate", "hi"))), "未知的开发者工具");
  // An id made only of blanks trims to nothing and gets the ordinary unknown-tool message.
  EXPECT_EQ(failure_of(run(make_request(" \t ", "", ""))), "未知的开发者工具");
}

TEST(ToolboxDispatchTest, TheResponseSerialisesInItsDeclaredOrder) {
  auto response = run(make_request("snowflake", "", "0"));
  ASSERT_TRUE(response) << failure_of(response);
  auto text = core::json::to_text(*response);
  ASSERT_TRUE(text);
  const std::vector<std::string_view> order = {"\"tool_id\"", "\"operation\"", "\"output\"", "\"data\"", "\"warnings\"",
                                               "\"elapsed_microseconds\""};
  // Each search starts where the last key was found, so a key written too early is not seen again
  // and the assertion fails. This checks the order as well as the presence of the fields.
  std::size_t at = 0;
  for (auto key : order) {
    const std::size_t found = text->find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << *text;
    at = found;
  }
}

TEST(BlockingPoolTest, BlockingToolsRunOnThePoolAndAnswerLikeTheOthers) {
  struct Case {
    const char* tool;
    const char* operation;
    const char* input;
    const char* options;
  };
  // The case table keeps a bare pointer into this string, so the string has to outlive the loop.
  const std::string long_octal(5000, '7');  // long enough to leave the command's thread
  const Case cases[] = {
      {"llm_token", "", "hello world", "null"},
      {"text_extractor", "", "10.0.0.1", "null"},
      {"rsa", "nonsense", "", "null"},
      {"base_converter", "", long_octal.c_str(), R"({"source_radix":8})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto response = run(make_request(c.tool, c.operation, c.input, "", c.options));
    // The invalid RSA operation shows that a tool's own failure comes back in the same way as a
    // result.
    if (std::string_view(c.tool) == "rsa") {
      EXPECT_EQ(failure_of(response), "RSA 操作无效");
    } else {
      EXPECT_TRUE(response) << failure_of(response);
    }
  }
}

TEST(BlockingPoolTest, AThrowingBlockingTaskFailsOnlyItsCall) {
  auto pool = test_pool();
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void. The text passed beside the task becomes the failure, and the exception's own
  // "boom" does not appear in it.
  auto failed = run_awaitable(pool->run([]() -> core::CoreResult<tb::ToolOutput> { throw std::runtime_error("boom"); },
                                        "LLM Token 计算任务异常终止"));
  EXPECT_EQ(failure_of(failed), "LLM Token 计算任务异常终止");

  // The pool keeps serving, and results pass through unchanged.
  auto fine = run_awaitable(pool->run([] { return core::CoreResult<tb::ToolOutput>(tb::ToolOutput{"ok", nullptr, {}}); },
                                      "unused"));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->output, "ok");
  // An error that the task returns normally keeps its own text. The fallback text is for
  // exceptions only.
  auto refused = run_awaitable(pool->run([] { return core::CoreResult<tb::ToolOutput>(core::CoreError::toolbox("own")); },
                                         "unused"));
  EXPECT_EQ(failure_of(refused), "own");
}

TEST(BlockingPoolTest, ThePoolResumesTheCallerOnItsOwnThread) {
  boost::asio::io_context io;
  // The coroutine writes this through a reference. That works because io.run() below returns only
  // after the coroutine has finished.
  std::thread::id resumed_on;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::thread::id worked_on;
        auto r = co_await test_pool()->run(
            [&] {
              worked_on = std::this_thread::get_id();
              return core::CoreResult<tb::ToolOutput>(tb::ToolOutput{});
            },
            "unused");
        EXPECT_TRUE(r);
        // The coroutine runs again at this point, so this compares the pool thread with the
        // caller's thread after the wait.
        EXPECT_NE(worked_on, std::this_thread::get_id()) << "the work ran on a pool thread";
        resumed_on = std::this_thread::get_id();
      },
      boost::asio::detached);
  io.run();
  // The context is run by the test's own thread, so the ids match only if the pool handed the
  // coroutine back. If the coroutine never got that far, the id would still be the default one,
  // which belongs to no thread, and the check would fail too.
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vuru::test::toolbox
