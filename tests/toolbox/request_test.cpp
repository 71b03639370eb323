#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "core/common/hex.hpp"
#include "core/json/json.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

using core::json::from_text;

TEST(ToolboxRequestTest, ObjectFormDefaultsAbsentMembers) {
  auto r = from_text<tb::ToolboxExecuteRequest>(R"({"tool_id":"uuid","operation":"","extra":5})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->tool_id, "uuid");
  EXPECT_EQ(r->input, "");
  EXPECT_EQ(r->secondary, "");
  EXPECT_EQ(r->secret, "");
  EXPECT_TRUE(r->options.is_null());
}

TEST(ToolboxRequestTest, RefusedArguments) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"operation":""})", "missing field `tool_id`"},
      {R"({"tool_id":"x"})", "missing field `operation`"},
      {R"({"tool_id":"x","operation":"","secondary":null})", "invalid type: null, expected a string"},
      {R"({"tool_id":5,"operation":""})", "invalid type: integer `5`, expected a string"},
      {R"(["jwt"])", "invalid length 1, expected struct ToolboxExecuteRequest with 6 elements"},
      {R"([])", "invalid length 0, expected struct ToolboxExecuteRequest with 6 elements"},
      {R"("jwt")", "invalid type: string \"jwt\", expected struct ToolboxExecuteRequest"},
  };
  for (const auto& c : cases) {
    auto value = boost::json::parse(c.text);
    auto r = core::json::from_value<tb::ToolboxExecuteRequest>(value);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
  auto seven = core::json::from_value<tb::ToolboxExecuteRequest>(boost::json::parse(R"(["a","b","c","d","e",{},7])"));
  ASSERT_FALSE(seven);
  EXPECT_NE(seven.error().text().find("fewer elements in array"), std::string::npos) << seven.error().text();
}

TEST(ToolboxRequestTest, ArrayFormFillsMissingTail) {
  auto two = core::json::from_value<tb::ToolboxExecuteRequest>(boost::json::parse(R"(["hash","x"])"));
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->operation, "x");
  EXPECT_TRUE(two->options.is_null());
  auto six = core::json::from_value<tb::ToolboxExecuteRequest>(boost::json::parse(R"(["hash","","in","sec","key",{"a":1.0}])"));
  ASSERT_TRUE(six) << six.error().text();
  EXPECT_EQ(six->secret, "key");
  EXPECT_TRUE(six->options.as_object().at("a").is_double());
}

TEST(ToolboxDispatchTest, SizeLimitCountsTheThreeTextsOnly) {
  auto request = make_request("hash");
  request.input.assign(4 * 1024 * 1024, 'a');
  request.secondary.assign(4 * 1024 * 1024 - 1, 'b');
  request.secret = "c";
  boost::json::object big;
  big["pad"] = std::string(1024 * 1024, 'x');
  request.options = big;
  EXPECT_TRUE(core::toolbox::check_input_size(request));
  EXPECT_TRUE(run(request));

  request.secret = "cd";
  EXPECT_EQ(failure_of(run(request)), "工具输入总大小不能超过 8 MiB");
  // The limit comes before the tool id is looked at.
  request.tool_id = "no_such_tool";
  EXPECT_EQ(failure_of(run(request)), "工具输入总大小不能超过 8 MiB");
}

TEST(ToolboxDispatchTest, NormalisesIdAndOperation) {
  auto r = run(make_request(" Hash ", "\u3000Format\t", "abc"));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(r->tool_id, "hash");
  EXPECT_EQ(r->operation, "format");

  auto json = run(make_request("JSON", " COMPACT ", R"({"b":1,"a":2})"));
  ASSERT_TRUE(json) << failure_of(json);
  EXPECT_EQ(json->output, R"({"b":1,"a":2})");

  // A full-width capital is not folded, so the id stays unknown.
  EXPECT_EQ(failure_of(run(make_request("\xEF\xBC\xA8" "ash"))), "未知的开发者工具");
  EXPECT_EQ(failure_of(run(make_request("   "))), "未知的开发者工具");
}

TEST(ToolboxDispatchTest, BlockingToolsAnswerNotAvailableWithoutAPool) {
  const tb::ToolboxContext no_pool;
  for (std::string_view id : {"rsa", "llm_token", "text_extractor", "base_converter", "qr_code", "image_base64"}) {
    const auto r = run(make_request(std::string(" ") + std::string(id) + " ", "generate", "1"), no_pool);
    EXPECT_EQ(failure_of(r), "该开发者工具暂未提供：" + std::string(id));
  }
  // The tools that run inline need no pool.
  auto inline_tool = run(make_request(" CIDR ", " Calculate ", "10.0.0.0/8"), no_pool);
  ASSERT_TRUE(inline_tool) << failure_of(inline_tool);
  EXPECT_EQ(inline_tool->tool_id, "cidr");
  EXPECT_EQ(inline_tool->operation, "calculate");

  const tb::ToolboxContext with_pool{nullptr, test_pool()};
  EXPECT_EQ(failure_of(run(make_request(" RSA ", "nonsense"), with_pool)), "RSA 操作无效");
}

TEST(ToolboxDispatchTest, ResponseSerialisesInDeclaredOrderWithEmptyWarnings) {
  auto r = run(make_request("cidr", "", "10.0.0.0/8"));
  ASSERT_TRUE(r) << failure_of(r);
  auto text = core::json::to_text(*r);
  ASSERT_TRUE(text);
  const auto at = [&](std::string_view key) { return text->find("\"" + std::string(key) + "\":"); };
  EXPECT_LT(at("tool_id"), at("operation"));
  EXPECT_LT(at("operation"), at("output"));
  EXPECT_LT(at("output"), at("data"));
  EXPECT_LT(at("data"), at("warnings"));
  EXPECT_LT(at("warnings"), at("elapsed_microseconds"));
  EXPECT_NE(text->find("\"warnings\":[]"), std::string::npos);
  // data members come in ascending key order: cidr before network_address.
  const auto& network = r->data.as_object().at("network").as_object();
  std::vector<std::string> keys;
  for (const auto& m : network) keys.emplace_back(m.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ToolboxDispatchTest, FailuresMapToTheToolboxErrorObject) {
  const auto request = make_request("nope");
  const tb::ToolboxContext context;
  auto r = run_awaitable(tb::execute(request, context));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TOOLBOX_OPERATION_FAILED");
  EXPECT_EQ(r.error().category, "TOOLBOX");
  EXPECT_EQ(r.error().message, "未知的开发者工具");
  EXPECT_FALSE(r.error().retryable);
}

TEST(ToolboxOptionsTest, WrongTypesFallBackToDefaults) {
  // count 5.0, "5" and options as an array all give the default of one UUID; the integer 5 counts.
  for (std::string_view options : {R"({"count":5.0})", R"({"count":"5"})", R"([5])", R"("count")", R"({"count":-5})"}) {
    auto r = run(make_request("uuid", "", "", "", options));
    ASSERT_TRUE(r) << options;
    EXPECT_EQ(num(member(r->data, "count")), 1) << options;
  }
  auto five = run(make_request("uuid", "", "", "", R"({"count":5})"));
  ASSERT_TRUE(five);
  EXPECT_EQ(num(member(five->data, "count")), 5);
}

TEST(ToolboxHexTest, LowerAndUpper) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0};
  EXPECT_EQ(core::hex_lower(bytes), "000fa0");
  EXPECT_EQ(core::hex_upper(bytes), "000FA0");
  EXPECT_EQ(core::hex_lower(std::span<const std::uint8_t>{}), "");
}

}  // namespace
}  // namespace vuru::test::toolbox
