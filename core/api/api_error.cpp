/*
 * Turns a failed REST answer into a CoreError that has a code and a message even when the body is
 * no help. error_from_body() reads the body through read_error_envelope() and fills each missing
 * part from the two tables keyed by status, though for the message it first tries the texts that
 * validation_message_from_detail() gathers. error_from_unreadable_body() is the other route, for
 * when there is no body to parse. The functions share no mutable state.
 */
#include "core/api/api_error.hpp"

#include "core/json/json.hpp"

namespace vuru::core::api {
namespace {

// Same members as ApiErrorEnvelope plus the JSON field list, which keeps the JSON layer out of the
// public header.
struct EnvelopeRecord {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<boost::json::value> details;
  std::optional<boost::json::value> detail;

  static constexpr std::string_view json_name = "ApiErrorEnvelope";
  static constexpr auto json_fields = json::fields(
      json::field("code", &EnvelopeRecord::code), json::field("message", &EnvelopeRecord::message),
      json::field("details", &EnvelopeRecord::details), json::field("detail", &EnvelopeRecord::detail));
};

// A JSON null read into an optional JSON value must count as absent.
std::optional<boost::json::value> present(std::optional<boost::json::value> v) {
  // Without this, a body such as {"details":null,"detail":[...]} would count as having details,
  // and error_from_body() would drop the detail array.
  if (v && v->is_null()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ApiErrorEnvelope> read_error_envelope(std::string_view body) {
  // The cut is by bytes, so a JSON value that runs past the limit is left incomplete, fails to
  // parse and makes error_from_body() use the defaults for the status.
  if (body.size() > kErrorEnvelopeParseBytes) body = body.substr(0, kErrorEnvelopeParseBytes);
  auto parsed = json::from_text<EnvelopeRecord>(body);
  if (!parsed) return std::nullopt;
  EnvelopeRecord r = std::move(parsed).value();
  return ApiErrorEnvelope{std::move(r.code), std::move(r.message), present(std::move(r.details)),
                          present(std::move(r.detail))};
}

std::string default_error_code(std::uint16_t status) {
  switch (status) {
    case 400: return "BAD_REQUEST";
    case 401: return "UNAUTHORIZED";
    case 403: return "FORBIDDEN";
    case 404: return "NOT_FOUND";
    case 409: return "CONFLICT";
    case 410: return "GONE";
    case 413: return "PAYLOAD_TOO_LARGE";
    case 422: return "VALIDATION_ERROR";
    case 426: return "UPGRADE_REQUIRED";
    case 429: return "TOO_MANY_REQUESTS";
    case 500: return "INTERNAL_SERVER_ERROR";
    case 502: return "BAD_GATEWAY";
    case 503: return "SERVICE_UNAVAILABLE";
    case 504: return "GATEWAY_TIMEOUT";
    default: return "HTTP_" + std::to_string(status);
  }
}

std::string default_error_message(std::uint16_t status) {
  switch (status) {
    case 400: return "请求参数无效";
    case 401: return "登录状态无效或已经过期";
    case 403: return "当前账号没有权限执行该操作";
    case 404: return "请求的资源不存在";
    case 409: return "当前数据已经发生变化，请刷新后重试";
    case 410: return "临时凭证已经过期";
    case 413: return "请求内容超过允许大小";
    case 422: return "请求参数校验失败";
    case 426: return "当前客户端或协议版本需要升级";
    case 429: return "请求过于频繁，请稍后重试";
    case 500: return "服务端发生内部错误";
    case 502: return "服务端上游连接失败";
    case 503: return "服务当前暂不可用";
    case 504: return "服务端上游请求超时";
    default: return "服务端返回HTTP " + std::to_string(status);
  }
}

std::optional<std::string> validation_message_from_detail(std::optional<boost::json::value> detail) {
  if (!detail || !detail->is_array()) return std::nullopt;
  std::string joined;
  int collected = 0;
  for (const auto& element : detail->as_array()) {
    // Counts only the texts taken, so skipped elements do not use up the three places.
    if (collected == 3) break;
    const auto* object = element.if_object();
    if (!object) continue;
    auto it = object->find("msg");
    if (it == object->end() || !it->value().is_string()) continue;
    if (collected > 0) joined += "；";
    joined += std::string_view(it->value().as_string());
    ++collected;
  }
  // An array with no usable msg yields nothing rather than the bare prefix, so the caller can fall
  // back to the default message.
  if (collected == 0) return std::nullopt;
  return "请求参数校验失败：" + joined;
}

CoreError error_from_body(std::uint16_t status, std::string_view body) {
  auto envelope = read_error_envelope(body);
  if (!envelope) return CoreError::api(status, default_error_code(status), default_error_message(status));
  // Code and message fall back independently: status 422 with {"detail":[{"msg":"a"},{"msg":"b"}]}
  // gives VALIDATION_ERROR, the message "请求参数校验失败：a；b" and the array itself as details.
  std::string code = envelope->code ? std::move(*envelope->code) : default_error_code(status);
  std::string message;
  if (envelope->message) {
    message = std::move(*envelope->message);
  } else if (auto from_detail = validation_message_from_detail(envelope->detail)) {
    message = std::move(*from_detail);
  } else {
    message = default_error_message(status);
  }
  // An envelope's details wins over its detail. The validation step above received a copy of
  // detail, so the value is still whole here and can be moved out.
  std::optional<boost::json::value> details =
      envelope->details ? std::move(envelope->details) : std::move(envelope->detail);
  return CoreError::api(status, std::move(code), std::move(message), std::move(details));
}

// Uses HTTP_ plus the number for every status, so an unreadable 404 carries HTTP_404, not the
// NOT_FOUND that error_from_body() defaults to.
CoreError error_from_unreadable_body(std::uint16_t status, std::string_view read_failure) {
  return CoreError::api(status, "HTTP_" + std::to_string(status),
                        "无法读取服务端错误响应：" + std::string(read_failure));
}

}  // namespace vuru::core::api
