/*
 * Implements the error value that core operations return: one variant, with queries that visit it.
 * Constructors either store an alternative as given or wrap a lower-level error, such as an
 * IoError, in its alternative. code(), source() and is_transient_network_failure() end in a
 * generic handler, so a new alternative silently gets no code, no source and false until it is
 * given its own line. display() has no such handler and stops compiling instead.
 * GrpcStatus::text() supplies the gRPC wording for both source() and display().
 */
#include "core/error/core_error.hpp"

#include "core/common/overloaded.hpp"

#include <array>

namespace vuru::core {

// The position in the table is the numeric gRPC code, so the order must not change. The returned
// view points at static text and outlives the call.
std::string_view grpc_code_name(int code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "Ok", "Cancelled", "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  // The table has 17 names, so 16 gives Unauthenticated, while 17 and -1 give Unknown, the same
  // name as code 2. The cast keeps the comparison signed.
  if (code < 0 || code >= static_cast<int>(kNames.size())) return "Unknown";
  return kNames[static_cast<size_t>(code)];
}

// Code 14 with the message down gives status: Unavailable, message: "down". The message goes in
// unescaped, so quotes inside it stay as they are; this is text for people, not for parsing.
std::string GrpcStatus::text() const {
  std::string out = "status: ";
  out += grpc_code_name(code);
  out += ", message: \"";
  out += message;
  out += '"';
  return out;
}

CoreError::CoreError(errors::InvalidConfig v) : v_(std::move(v)) {}
CoreError::CoreError(errors::DeviceIdentity v) : v_(std::move(v)) {}
CoreError::CoreError(errors::SecureStorage v) : v_(std::move(v)) {}
CoreError::CoreError(errors::UnsupportedPlatform v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Authentication v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Protocol v) : v_(std::move(v)) {}
CoreError::CoreError(errors::ControlTerminated v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Capture v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Toolbox v) : v_(std::move(v)) {}
CoreError::CoreError(errors::AccountProfile v) : v_(std::move(v)) {}
CoreError::CoreError(errors::ApiDocument v) : v_(std::move(v)) {}
CoreError::CoreError(errors::ContentWorkspace v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Webhook v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Realtime v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Api v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Url v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Http v) : v_(std::move(v)) {}
CoreError::CoreError(errors::GrpcTransport v) : v_(std::move(v)) {}
// This constructor accepts an alternative whose status pointer is null, which is why the visitors
// below test the pointer before reading it.
CoreError::CoreError(errors::GrpcStatusError v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Json v) : v_(std::move(v)) {}
CoreError::CoreError(errors::Io v) : v_(std::move(v)) {}
CoreError::CoreError(UrlError e) : v_(errors::Url{std::move(e)}) {}
CoreError::CoreError(HttpError e) : v_(errors::Http{std::move(e)}) {}
CoreError::CoreError(GrpcTransportError e) : v_(errors::GrpcTransport{std::move(e)}) {}
// The status lives behind a shared pointer to const, so copies of the error share one status
// instead of duplicating it. Errors built here start with a non-null pointer.
CoreError::CoreError(GrpcStatus s) : v_(errors::GrpcStatusError{std::make_shared<const GrpcStatus>(std::move(s))}) {}
CoreError::CoreError(json::Error e) : v_(errors::Json{std::move(e)}) {}
CoreError::CoreError(IoError e) : v_(errors::Io{std::move(e)}) {}
CoreError::CoreError(const CoreError&) = default;
// Being noexcept lets containers such as std::vector move errors when they grow instead of copying
// them. A moved-from error keeps its alternative, but its contents are spent; a gRPC one is left
// with a null status.
CoreError::CoreError(CoreError&&) noexcept = default;
CoreError& CoreError::operator=(const CoreError&) = default;
CoreError& CoreError::operator=(CoreError&&) noexcept = default;
CoreError::~CoreError() = default;

// The view points into the string held by this error, so it must not be used after the error is
// destroyed, assigned to or moved from. Alternatives without a code of their own give nullopt even
// where CommandError::from_core assigns one: Protocol has none here but becomes PROTOCOL_ERROR
// there.
std::optional<std::string_view> CoreError::code() const noexcept {
  return std::visit(Overloaded{
                        [](const errors::AccountProfile& e) -> std::optional<std::string_view> { return e.code; },
                        [](const errors::ApiDocument& e) -> std::optional<std::string_view> { return e.code; },
                        [](const errors::ContentWorkspace& e) -> std::optional<std::string_view> { return e.code; },
                        [](const errors::Realtime& e) -> std::optional<std::string_view> { return e.code; },
                        [](const errors::Api& e) -> std::optional<std::string_view> { return e.code; },
                        [](const auto&) -> std::optional<std::string_view> { return std::nullopt; },
                    },
                    v_);
}

// This is narrower than the retryable flag of CommandError. A 429 answer is retryable there but
// not transient here, and an HTTP failure counts only if it was a connect error or a timeout,
// whereas from_core marks every Http error retryable.
bool CoreError::is_transient_network_failure() const noexcept {
  return std::visit(Overloaded{
                        [](const errors::Api& e) { return e.status == 502 || e.status == 503 || e.status == 504; },
                        [](const errors::Http& e) { return e.error.is_connect() || e.error.is_timeout(); },
                        [](const errors::GrpcTransport&) { return true; },
                        [](const errors::GrpcStatusError& e) {
                          // A null status is not transient, and neither are codes other than these
                          // two.
                          return e.status && (e.status->code == kGrpcDeadlineExceeded || e.status->code == kGrpcUnavailable);
                        },
                        [](const auto&) { return false; },
                    },
                    v_);
}

// Gives the text of the wrapped lower-level error without the prefix that display() adds.
// Alternatives that carry just their own message have no source.
std::optional<std::string> CoreError::source() const {
  return std::visit(Overloaded{
                        [](const errors::Url& e) -> std::optional<std::string> { return e.error.text(); },
                        [](const errors::Http& e) -> std::optional<std::string> { return e.error.text(); },
                        [](const errors::GrpcTransport& e) -> std::optional<std::string> { return e.error.text(); },
                        [](const errors::GrpcStatusError& e) -> std::optional<std::string> {
                          // A null status still gives an empty string rather than nullopt, so the
                          // result shows that this kind of error wraps another one.
                          return e.status ? e.status->text() : std::string();
                        },
                        [](const errors::Json& e) -> std::optional<std::string> { return e.error.text(); },
                        [](const errors::Io& e) -> std::optional<std::string> { return e.error.text(); },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    v_);
}

// Unlike the message in CommandError, this text includes the wrapped error's own words, so the two
// differ for the same failure.
std::string CoreError::display() const {
  auto with = [](std::string_view prefix, std::string_view text) {
    std::string out(prefix);
    out += text;
    return out;
  };
  // With the Realtime head, code E1 and message closed, this gives Realtime 处理失败（E1）：closed.
  auto coded = [](std::string_view head, std::string_view code, std::string_view message) {
    std::string out(head);
    out += "（";
    out += code;
    out += "）：";
    out += message;
    return out;
  };
  return std::visit(
      Overloaded{
          [&](const errors::InvalidConfig& e) { return with("客户端配置无效：", e.message); },
          [&](const errors::DeviceIdentity& e) { return with("设备身份无效：", e.message); },
          [&](const errors::SecureStorage& e) { return with("安全凭证存储失败：", e.message); },
          [&](const errors::UnsupportedPlatform& e) { return with("当前平台暂不支持该功能：", e.message); },
          [&](const errors::Authentication& e) { return with("身份认证失败：", e.message); },
          [&](const errors::Protocol& e) { return with("服务端协议错误：", e.message); },
          [&](const errors::ControlTerminated& e) { return with("Agent连接已经终止：", e.message); },
          [&](const errors::Capture& e) { return with("请求调试器错误：", e.message); },
          [&](const errors::Toolbox& e) { return with("开发者工具执行失败：", e.message); },
          [&](const errors::AccountProfile& e) { return coded("账号资料处理失败", e.code, e.message); },
          [&](const errors::ApiDocument& e) { return coded("项目 API 文档处理失败", e.code, e.message); },
          [&](const errors::ContentWorkspace& e) { return coded("内容工作空间处理失败", e.code, e.message); },
          [&](const errors::Webhook& e) { return with("Webhook Inbox 处理失败：", e.message); },
          [&](const errors::Realtime& e) { return coded("Realtime 处理失败", e.code, e.message); },
          [&](const errors::Api& e) {
            // Api has its own layout because it also shows the status: 503 with code BUSY and
            // message wait gives 服务端请求失败（HTTP 503，BUSY）：wait.
            std::string out = "服务端请求失败（HTTP ";
            out += std::to_string(e.status);
            out += "，";
            out += e.code;
            out += "）：";
            out += e.message;
            return out;
          },
          [&](const errors::Url& e) { return with("URL解析失败：", e.error.text()); },
          [&](const errors::Http& e) { return with("HTTP请求失败：", e.error.text()); },
          [&](const errors::GrpcTransport& e) { return with("gRPC连接失败：", e.error.text()); },
          [&](const errors::GrpcStatusError& e) { return with("gRPC调用失败：", e.status ? e.status->text() : std::string()); },
          [&](const errors::Json& e) { return with("JSON处理失败：", e.error.text()); },
          [&](const errors::Io& e) { return with("本地I/O失败：", e.error.text()); },
      },
      v_);
}

}  // namespace vuru::core
