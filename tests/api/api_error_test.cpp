/*
 * Pins how an HTTP status and an error body become an errors::Api value. Rows of status, body and
 * expected fields go through one shared check, which calls error_from_body and compares code,
 * message and details. Separate tests cover the parse size limit, the path for a body that could
 * not be read, and the tables of default codes and messages.
 */
#include "core/api/api_error.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vuru::core::api {
namespace {

struct Expected {
  std::uint16_t status;
  std::string body;
  std::string code;
  std::string message;
  std::optional<std::string> details_json;  // serialised details, none when absent
};

// A null Api ends only this function, so the dereferences below stay guarded while the calling
// loop goes on to the next row. The body is streamed into the failures to show which row broke.
void check(const Expected& c) {
  CoreError e = error_from_body(c.status, c.body);
  const auto* api = e.get_if<errors::Api>();
  ASSERT_NE(api, nullptr) << c.body;
  EXPECT_EQ(api->status, c.status) << c.body;
  EXPECT_EQ(api->code, c.code) << c.body;
  EXPECT_EQ(api->message, c.message) << c.body;
  if (c.details_json) {
    ASSERT_TRUE(api->details.has_value()) << c.body;
    // Details are compared as serialised text, so member order counts too, not just equal values.
    EXPECT_EQ(boost::json::serialize(*api->details), *c.details_json) << c.body;
  } else {
    EXPECT_FALSE(api->details.has_value()) << c.body;
  }
}

TEST(ApiErrorTest, EnvelopeAndDefaults) {
  // A body with a mistyped code, a repeated key or trailing text is dropped whole, so even its
  // valid message gives way to the status default; trailing blanks are accepted. Non-null
  // `details` wins over `detail`, yet the message still comes from the `detail` list. The 422 row
  // joins the first three messages, a, b and c, skipping the entry without `msg`. Empty strings
  // for code and message are kept, not replaced.
  std::vector<Expected> cases = {
      {404, "", "NOT_FOUND", "请求的资源不存在", std::nullopt},
      {409, R"({"code":"CONFIG_REVISION_CONFLICT","message":"m","details":{"current":3}})", "CONFIG_REVISION_CONFLICT", "m",
       R"({"current":3})"},
      {422, R"({"detail":[{"msg":"a"},{"msg":"b"},{"x":1},{"msg":"c"},{"msg":"d"},{"msg":"e"}]})", "VALIDATION_ERROR",
       "请求参数校验失败：a；b；c", R"([{"msg":"a"},{"msg":"b"},{"x":1},{"msg":"c"},{"msg":"d"},{"msg":"e"}])"},
      {400, R"({"detail":"text detail"})", "BAD_REQUEST", "请求参数无效", R"("text detail")"},
      {400, R"({"details":[1],"detail":[{"msg":"x"}]})", "BAD_REQUEST", "请求参数校验失败：x", "[1]"},
      {400, R"({"details":null,"detail":{"k":true}})", "BAD_REQUEST", "请求参数无效", R"({"k":true})"},
      {400, R"({"code":5,"message":"valid text"})", "BAD_REQUEST", "请求参数无效", std::nullopt},
      {400, R"({"code":"A","code":"B"})", "BAD_REQUEST", "请求参数无效", std::nullopt},
      {400, R"({"code":"A"} x)", "BAD_REQUEST", "请求参数无效", std::nullopt},
      {400, R"({"code":"A"}  )", "A", "请求参数无效", std::nullopt},
      {502, "<html><body>Bad Gateway</body></html>", "BAD_GATEWAY", "服务端上游连接失败", std::nullopt},
      {400, R"({"code":"","message":""})", "", "", std::nullopt},
      {418, "", "HTTP_418", "服务端返回HTTP 418", std::nullopt},
      {301, "", "HTTP_301", "服务端返回HTTP 301", std::nullopt},
      {501, "{}", "HTTP_501", "服务端返回HTTP 501", std::nullopt},
      {401, R"({"message":"expired","extra":{"deep":[1,{"x":null}]}})", "UNAUTHORIZED", "expired", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ApiErrorTest, OnlyTheFirstMebibyteIsParsed) {
  // This is valid JSON, but its closing quote and brace lie past the limit. The part that is
  // parsed is incomplete, so even the early `BIG` code is lost and the 503 defaults apply.
  std::string padded = R"({"code":"BIG","message":")" + std::string(kErrorEnvelopeParseBytes, 'a') + R"("})";
  check({503, padded, "SERVICE_UNAVAILABLE", "服务当前暂不可用", std::nullopt});
  // The envelope is 15 characters long, so the blanks bring the body to exactly the limit, which
  // must still parse.
  std::string fits = R"({"code":"FITS"})" + std::string(kErrorEnvelopeParseBytes - 15, ' ');
  ASSERT_EQ(fits.size(), kErrorEnvelopeParseBytes);
  check({503, fits, "FITS", "服务当前暂不可用", std::nullopt});
}

TEST(ApiErrorTest, UnreadableBodyUsesTheStatusCodeForm) {
  // The same 404 gives NOT_FOUND for an empty body in the first table; here the named default is
  // bypassed and the cause is put into the message.
  CoreError e = error_from_unreadable_body(404, "connection reset");
  const auto* api = e.get_if<errors::Api>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->code, "HTTP_404");
  EXPECT_EQ(api->message, "无法读取服务端错误响应：connection reset");
  EXPECT_FALSE(api->details.has_value());
}

TEST(ApiErrorTest, DefaultTable) {
  // The last three statuses have no name of their own and take the HTTP_ form. 200 is among them:
  // the lookup does not require an error status.
  std::vector<std::pair<std::uint16_t, std::string>> codes = {
      {400, "BAD_REQUEST"}, {401, "UNAUTHORIZED"}, {403, "FORBIDDEN"}, {404, "NOT_FOUND"}, {409, "CONFLICT"},
      {410, "GONE"}, {413, "PAYLOAD_TOO_LARGE"}, {422, "VALIDATION_ERROR"}, {426, "UPGRADE_REQUIRED"},
      {429, "TOO_MANY_REQUESTS"}, {500, "INTERNAL_SERVER_ERROR"}, {502, "BAD_GATEWAY"},
      {503, "SERVICE_UNAVAILABLE"}, {504, "GATEWAY_TIMEOUT"}, {402, "HTTP_402"}, {405, "HTTP_405"}, {200, "HTTP_200"}};
  for (const auto& [status, code] : codes) EXPECT_EQ(default_error_code(status), code) << status;
  EXPECT_EQ(default_error_message(410), "临时凭证已经过期");
  EXPECT_EQ(default_error_message(426), "当前客户端或协议版本需要升级");
}

}  // namespace
}  // namespace vuru::core::api
