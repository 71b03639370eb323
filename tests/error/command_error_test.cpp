/*
 * Checks what CommandError::from_core derives from a CoreError, and the JSON text that to_json
 * makes of the result. Most tests walk a table whose rows pair an error with the expected
 * category, code, message or retry flag, and convert each row afresh, so no state passes between
 * tests. Errors without an HTTP status come first, then local I/O failures, whose message depends
 * on the errno and path, and then API errors, whose category depends on both status and code.
 */
#include "core/error/command_error.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace vuru::core {
namespace {

// Rows such as protocol keep the text they were given. The secure_storage, UrlError, HttpError,
// gRPC, JSON and I/O rows swap it for a fixed sentence, so "secret detail" must not reach the
// message. A gRPC code is a prefix plus the status name in capitals without separators: status 4
// gives DEVICE_CONNECTION_DEADLINEEXCEEDED.
TEST(CommandErrorTest, FixedRows) {
  struct Case {
    CoreError error;
    std::string_view category;
    std::string code;
    std::string message;
    bool retryable;
  };
  std::vector<Case> cases = {
      {CoreError::invalid_config("c"), "VALIDATION", "INVALID_CONFIG", "c", false},
      {CoreError::device_identity("d"), "DESKTOP", "DEVICE_IDENTITY_ERROR", "d", false},
      {CoreError::secure_storage("secret detail"), "DESKTOP", "SECURE_STORAGE_ERROR", "系统安全存储操作失败", true},
      {CoreError::unsupported_platform("u"), "DESKTOP", "UNSUPPORTED_PLATFORM", "u", false},
      {CoreError::protocol("p"), "AGENT", "PROTOCOL_ERROR", "p", true},
      {CoreError::control_terminated("t"), "AGENT", "CONTROL_TERMINATED", "t", false},
      {CoreError::capture("c"), "CAPTURE", "CAPTURE_ERROR", "c", false},
      {CoreError::toolbox("t"), "TOOLBOX", "TOOLBOX_OPERATION_FAILED", "t", false},
      {CoreError::account_profile("PROFILE_X", "m"), "ACCOUNT_PROFILE", "PROFILE_X", "m", false},
      {CoreError::api_document("DOC_X", "m"), "API_DOCUMENT", "DOC_X", "m", false},
      {CoreError::content_workspace("WS_X", "m"), "CONTENT_WORKSPACE", "WS_X", "m", false},
      {CoreError::webhook("w"), "WEBHOOK", "WEBHOOK_OPERATION_FAILED", "w", false},
      {CoreError::realtime("RT_X", "m", true), "REALTIME", "RT_X", "m", true},
      {CoreError::realtime("RT_Y", "m", false), "REALTIME", "RT_Y", "m", false},
      {UrlError{"u"}, "VALIDATION", "INVALID_URL", "客户端服务地址配置无效", false},
      {HttpError{HttpErrorKind::connect, "refused"}, "NETWORK", "HTTP_REQUEST_FAILED", "无法连接 Vexlin Vuru Server，请检查网络后重试", true},
      {GrpcTransportError{"g"}, "AGENT", "DEVICE_CONNECTION_FAILED", "无法建立设备连接服务", true},
      {GrpcStatus{14, "down", {}}, "AGENT", "DEVICE_CONNECTION_UNAVAILABLE", "设备连接服务调用失败", true},
      {GrpcStatus{4, "", {}}, "AGENT", "DEVICE_CONNECTION_DEADLINEEXCEEDED", "设备连接服务调用失败", true},
      {GrpcStatus{3, "", {}}, "AGENT", "DEVICE_CONNECTION_INVALIDARGUMENT", "设备连接服务调用失败", true},
      {json::Error{"x", 1, 1}, "INTERNAL", "JSON_ERROR", "客户端数据格式处理失败", false},
      {IoError{std::make_error_code(std::errc::io_error), "x"}, "DESKTOP", "LOCAL_IO_ERROR", "客户端本地 I/O 操作失败", true},
  };
  // The rows are not const because each error is moved out of its row.
  for (auto& c : cases) {
    // Taken before the move below, since the row's error can't be relied on afterwards; it names
    // the failing row in the test output.
    std::string display = c.error.display();
    CommandError e = CommandError::from_core(std::move(c.error));
    EXPECT_EQ(e.category, c.category) << display;
    EXPECT_EQ(e.code, c.code) << display;
    EXPECT_EQ(e.message, c.message) << display;
    EXPECT_EQ(e.retryable, c.retryable) << display;
    // These kinds carry neither an HTTP status nor details, and both must stay unset rather than
    // become 0 or an empty object.
    EXPECT_FALSE(e.status.has_value()) << display;
    EXPECT_FALSE(e.details.has_value()) << display;
  }
}

// The message grows in up to two steps: a recognised errno adds its cause, and a non-empty path
// then adds the place in full-width brackets.
TEST(CommandErrorTest, ALocalFailureSaysWhatItRanIntoAndWhere) {
  struct Case {
    int error_number;
    std::string path;
    std::string message;
  };
  // ENOSPC and EDQUOT share one cause text, as do EACCES and EPERM. An empty path drops the
  // brackets but keeps the cause. EIO and ENOENT have no cause text, so their path is left out
  // too.
  const Case cases[] = {
      {ENOSPC, "/data/settings.json", "客户端本地 I/O 操作失败：磁盘空间已满（/data/settings.json）"},
      {EDQUOT, "/data/settings.json", "客户端本地 I/O 操作失败：磁盘空间已满（/data/settings.json）"},
      {EROFS, "/media/ws/p/workspace.vxedoc", "客户端本地 I/O 操作失败：磁盘为只读（/media/ws/p/workspace.vxedoc）"},
      {EACCES, "/srv/ws", "客户端本地 I/O 操作失败：没有访问权限（/srv/ws）"},
      {EPERM, "/srv/ws", "客户端本地 I/O 操作失败：没有访问权限（/srv/ws）"},
      {ENOSPC, "", "客户端本地 I/O 操作失败：磁盘空间已满"},
      {EIO, "/data/settings.json", "客户端本地 I/O 操作失败"},
      {ENOENT, "/data/settings.json", "客户端本地 I/O 操作失败"},
  };
  for (const auto& c : cases) {
    // An error_code equals another only if the category matches as well as the number, so a
    // mapping that knew one category would miss the same errno in the other. Pointers are used
    // because error categories can't be copied.
    for (const auto& category : {&std::generic_category(), &std::system_category()}) {
      const IoError io{std::error_code(c.error_number, *category), "what failed", c.path};
      const CommandError e = CommandError::from_core(io);
      EXPECT_EQ(e.code, "LOCAL_IO_ERROR") << c.error_number;
      EXPECT_EQ(e.category, "DESKTOP") << c.error_number;
      EXPECT_EQ(e.message, c.message) << c.error_number << " " << category->name();
      EXPECT_TRUE(e.retryable) << c.error_number;
    }
  }
}

// The factory is given only a text, so the 401 has to come from the conversion itself.
TEST(CommandErrorTest, AuthenticationCarries401) {
  CommandError e = CommandError::from_core(CoreError::authentication("a"));
  EXPECT_EQ(e.category, "AUTHENTICATION");
  EXPECT_EQ(e.code, "AUTHENTICATION_FAILED");
  EXPECT_EQ(e.status, std::optional<std::uint16_t>(401));
  EXPECT_FALSE(e.retryable);
}

// An exact match on the code beats the status when the category is chosen: 401 with
// CONFIG_REVISION_CONFLICT is REVISION_CONFLICT, not AUTHENTICATION. Other letter case, a suffix
// or a leading space breaks the match. The retry flag follows the status alone, so the same
// conflict code is retryable with 503 but not with 409.
TEST(CommandErrorTest, ApiCategoryAndRetryRules) {
  struct Case {
    std::uint16_t status;
    std::string code;
    std::string_view category;
    bool retryable;
  };
  std::vector<Case> cases = {
      {409, "CONFIG_REVISION_CONFLICT", "REVISION_CONFLICT", false},
      {503, "CONFIG_REVISION_CONFLICT", "REVISION_CONFLICT", true},
      {401, "CONFIG_REVISION_CONFLICT", "REVISION_CONFLICT", false},
      {409, "config_revision_conflict", "SERVER", false},
      {409, "CONFIG_REVISION_CONFLICT_X", "SERVER", false},
      {409, " CONFIG_REVISION_CONFLICT", "SERVER", false},
      {401, "X", "AUTHENTICATION", false},
      {403, "X", "AUTHORIZATION", false},
      {429, "X", "SERVER", true},
      {502, "X", "SERVER", true},
      {503, "X", "SERVER", true},
      {504, "X", "SERVER", true},
      {500, "X", "SERVER", false},
      {404, "X", "SERVER", false},
  };
  for (const auto& c : cases) {
    CommandError e = CommandError::from_core(CoreError::api(c.status, c.code, "m"));
    EXPECT_EQ(e.category, c.category) << c.status << " " << c.code;
    EXPECT_EQ(e.retryable, c.retryable) << c.status << " " << c.code;
    EXPECT_EQ(e.status, std::optional<std::uint16_t>(c.status));
    EXPECT_EQ(e.code, c.code);
  }
}

// boost::json::object keeps insertion order and serialize writes it out that way, so comparing the
// whole text also pins the order of the members. Unset status and details appear as null instead
// of being left out.
TEST(CommandErrorTest, JsonHasAllSixMembersSorted) {
  CommandError plain = CommandError::from_core(CoreError::protocol("p"));
  EXPECT_EQ(boost::json::serialize(plain.to_json()),
            R"({"category":"AGENT","code":"PROTOCOL_ERROR","details":null,"message":"p","retryable":true,"status":null})");

  // 422 has no category of its own and falls to SERVER without retry; the details object is nested
  // as JSON, not as a quoted string.
  boost::json::value details = boost::json::object{{"field", "name"}};
  CommandError api = CommandError::from_core(CoreError::api(422, "BAD", "m", details));
  EXPECT_EQ(boost::json::serialize(api.to_json()),
            R"({"category":"SERVER","code":"BAD","details":{"field":"name"},"message":"m","retryable":false,"status":422})");
}

}  // namespace
}  // namespace vuru::core
