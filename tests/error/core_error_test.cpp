/*
 * Checks CoreError itself: its display text, the numbering of its kinds, which failures count as
 * transient, what code() and source() return, and how an error travels through CoreResult. The
 * first two tests loop over tables that mix factory functions with plain error structs converted
 * to CoreError. The rest build single errors, and one overwrites its input buffer to test
 * ownership.
 */
#include "core/error/core_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuru::core {
namespace {

// One row of the display table; its position there matters as well, because the index is compared
// with the kind's numeric value.
struct DisplayCase {
  CoreError error;
  std::string display;
};

// Rows must stay in the order of the kinds, counted from 0: invalid_config is row 0, protocol row
// 5 and IoError row 20. A new kind needs its row at the matching place, not simply at the end of a
// group.
TEST(CoreErrorTest, DisplayTextsUseFullWidthPunctuationAndNoSuffix) {
  std::vector<DisplayCase> cases = {
      {CoreError::invalid_config("m"), "客户端配置无效：m"},
      {CoreError::device_identity("m"), "设备身份无效：m"},
      {CoreError::secure_storage("m"), "安全凭证存储失败：m"},
      {CoreError::unsupported_platform("m"), "当前平台暂不支持该功能：m"},
      {CoreError::authentication("m"), "身份认证失败：m"},
      {CoreError::protocol("m"), "服务端协议错误：m"},
      {CoreError::control_terminated("m"), "Agent连接已经终止：m"},
      {CoreError::capture("m"), "请求调试器错误：m"},
      {CoreError::toolbox("m"), "开发者工具执行失败：m"},
      {CoreError::account_profile("C", "m"), "账号资料处理失败（C）：m"},
      {CoreError::api_document("C", "m"), "项目 API 文档处理失败（C）：m"},
      {CoreError::content_workspace("C", "m"), "内容工作空间处理失败（C）：m"},
      {CoreError::webhook("m"), "Webhook Inbox 处理失败：m"},
      {CoreError::realtime("C", "m", true), "Realtime 处理失败（C）：m"},
      {CoreError::api(409, "CONFIG_REVISION_CONFLICT", "m"), "服务端请求失败（HTTP 409，CONFIG_REVISION_CONFLICT）：m"},
      {UrlError{"bad"}, "URL解析失败：bad"},
      {HttpError{HttpErrorKind::connect, "refused"}, "HTTP请求失败：refused"},
      {GrpcTransportError{"down"}, "gRPC连接失败：down"},
      {GrpcStatus{14, "gone", {}}, "gRPC调用失败：status: Unavailable, message: \"gone\""},
      {json::Error{"missing field `a`", 1, 2}, "JSON处理失败：missing field `a` at line 1 column 2"},
      {IoError{std::make_error_code(std::errc::permission_denied), "写入失败"}, "本地I/O失败：写入失败"},
  };
  // ASSERT stops here when the count is off, since one missing row would shift the later ones and
  // bury the cause under many index failures.
  ASSERT_EQ(cases.size(), 21u);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(cases[i].error.kind()), i) << "variant order";
    EXPECT_EQ(cases[i].error.display(), cases[i].display);
  }
}

// Among API errors just 502, 503 and 504 are expected to be transient; 501 and 505 sit on either
// side to catch a range check that is too wide. This is narrower than CommandError's retry flag,
// which is also set for 429. A local I/O error stays non-transient even when its code is
// timed_out.
TEST(CoreErrorTest, TransientNetworkFailureClassification) {
  struct Case {
    CoreError error;
    bool transient;
  };
  std::vector<Case> cases = {
      {CoreError::api(502, "X", "m"), true},
      {CoreError::api(503, "X", "m"), true},
      {CoreError::api(504, "X", "m"), true},
      {CoreError::api(501, "X", "m"), false},
      {CoreError::api(505, "X", "m"), false},
      {CoreError::api(429, "X", "m"), false},
      {CoreError::api(409, "X", "m"), false},
      {CoreError::api(500, "X", "m"), false},
      {GrpcStatus{14, "", {}}, true},
      {GrpcStatus{4, "", {}}, true},
      {GrpcStatus{16, "", {}}, false},
      {GrpcStatus{7, "", {}}, false},
      {GrpcStatus{13, "", {}}, false},
      {GrpcTransportError{"x"}, true},
      {HttpError{HttpErrorKind::connect, "refused"}, true},
      {HttpError{HttpErrorKind::timeout, "timed out"}, true},
      {HttpError{HttpErrorKind::body, "reset", true}, true},
      {HttpError{HttpErrorKind::decode, "bad body"}, false},
      {UrlError{"x"}, false},
      {CoreError::protocol("x"), false},
      {IoError{std::make_error_code(std::errc::timed_out), ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_transient_network_failure(), c.transient) << c.error.display();
}

// An empty code differs from no code: api with "" returns a set optional holding "", while webhook
// and toolbox return an unset one. source() gives the wrapped error's bare text, so the JSON error
// yields "x" without the line and column that display() adds.
TEST(CoreErrorTest, CodeAndSource) {
  EXPECT_EQ(CoreError::api(400, "", "m").code(), std::optional<std::string_view>(""));
  EXPECT_EQ(CoreError::api(400, "BAD", "m").code(), std::optional<std::string_view>("BAD"));
  EXPECT_EQ(CoreError::realtime("R", "m", false).code(), std::optional<std::string_view>("R"));
  EXPECT_EQ(CoreError::content_workspace("W", "m").code(), std::optional<std::string_view>("W"));
  EXPECT_FALSE(CoreError::webhook("m").code().has_value());
  EXPECT_FALSE(CoreError::toolbox("m").code().has_value());
  EXPECT_FALSE(CoreError(HttpError{}).code().has_value());

  EXPECT_EQ(CoreError(UrlError{"bad url"}).source(), std::optional<std::string>("bad url"));
  EXPECT_EQ(CoreError(json::Error{"x", 0, 0}).source(), std::optional<std::string>("x"));
  EXPECT_FALSE(CoreError::api(500, "X", "m").source().has_value());
  EXPECT_FALSE(CoreError::protocol("m").source().has_value());
}

TEST(CoreErrorTest, ToolboxOwnsItsText) {
  std::string buffer = "rate table unavailable";
  CoreError error = CoreError::toolbox(buffer);
  // Overwriting before clearing makes a borrowed view show x characters, instead of passing by
  // luck because released memory still held the old text.
  buffer.assign(buffer.size(), 'x');
  buffer.clear();
  buffer.shrink_to_fit();
  EXPECT_EQ(error.display(), "开发者工具执行失败：rate table unavailable");
}

// The error starts in a CoreResult<int> and has to come out of a CoreResult<std::string> with its
// kind unchanged.
TEST(CoreErrorTest, ResultPropagatesErrors) {
  auto fails = []() -> CoreResult<int> { return CoreError::protocol("p"); };
  auto chain = [&]() -> CoreResult<std::string> {
    // On success this names the int as value; on failure it returns the error from the lambda, so
    // to_string is not reached here.
    VURU_TRY(value, fails());
    return std::to_string(value);
  };
  auto result = chain();
  // ASSERT rather than EXPECT, because error() is read next and needs a failed result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Protocol);
}

}  // namespace
}  // namespace vuru::core
