/*
 * Flattens a CoreError into the CommandError shape and writes that shape out as JSON. from_core
 * takes the error by value and visits its variant; local failures go through fixed, which leaves
 * status and details empty, while server answers go through from_api, which keeps the status and
 * details they came with. Wrapped library errors lose their own text on the way, so code that
 * wants it must call display() on the CoreError before handing it over. validation and
 * online_authentication_required build the same object without a CoreError.
 */
#include "core/error/command_error.hpp"

#include "core/common/ascii.hpp"
#include "core/common/io_fault.hpp"
#include "core/common/overloaded.hpp"

namespace vuru::core {
namespace {

namespace cat = command_category;


// The category is kept as a view, so callers must pass one of the static category texts, not a
// temporary string.
CommandError fixed(std::string_view category, std::string code, std::string message, bool retryable) {
  return CommandError{category, std::move(code), std::move(message), std::nullopt, std::nullopt, retryable};
}

// The code is tested before the status, so a CONFIG_REVISION_CONFLICT answer stays
// REVISION_CONFLICT even if it came with 401 or 403.
CommandError from_api(errors::Api&& e) {
  std::string_view category;
  if (e.code == "CONFIG_REVISION_CONFLICT") {
    category = cat::kRevisionConflict;
  } else if (e.status == 401) {
    category = cat::kAuthentication;
  } else if (e.status == 403) {
    category = cat::kAuthorization;
  } else {
    category = cat::kServer;
  }
  bool retryable = false;
  // A conflict sent with 409 is not retryable and neither is a plain 500, while a 429 or 503 is.
  if (category == cat::kRevisionConflict || category == cat::kServer) {
    retryable = e.status == 429 || e.status == 502 || e.status == 503 || e.status == 504;
  }
  return CommandError{category, std::move(e.code), std::move(e.message), e.status, std::move(e.details), retryable};
}

// The fixed words of a local failure, and what it ran into with the path when that is a full or
// read-only disk or missing permission, so the user knows what to mend.
std::string local_io_message(const IoError& error) {
  std::string message = "客户端本地 I/O 操作失败";
  const auto words = io_fault_words(classify_io_fault(error.code));
  // An unclassified fault ends here with the general text, so its path is not shown.
  if (words.empty()) return message;
  message += "：";
  message += words;
  if (!error.path.empty()) message += "（" + error.path + "）";
  return message;
}

// Code 14 gives DEVICE_CONNECTION_UNAVAILABLE. Numbers outside the gRPC range come out as UNKNOWN,
// because grpc_code_name never fails.
std::string grpc_code(int code) {
  return "DEVICE_CONNECTION_" + ascii_upper(grpc_code_name(code));
}

}  // namespace

CommandError CommandError::from_core(CoreError error) {
  // There is no catch-all handler, so a new CoreError alternative does not compile until it is
  // mapped here.
  return std::visit(
      Overloaded{
          [](errors::InvalidConfig&& e) { return fixed(cat::kValidation, "INVALID_CONFIG", std::move(e.message), false); },
          [](errors::DeviceIdentity&& e) { return fixed(cat::kDesktop, "DEVICE_IDENTITY_ERROR", std::move(e.message), false); },
          [](errors::SecureStorage&&) { return fixed(cat::kDesktop, "SECURE_STORAGE_ERROR", "系统安全存储操作失败", true); },
          [](errors::UnsupportedPlatform&& e) { return fixed(cat::kDesktop, "UNSUPPORTED_PLATFORM", std::move(e.message), false); },
          [](errors::Authentication&& e) {
            // Status 401 is filled in so that a failure found locally has the same category and
            // status as a 401 answer through from_api; the code still differs.
            auto out = fixed(cat::kAuthentication, "AUTHENTICATION_FAILED", std::move(e.message), false);
            out.status = 401;
            return out;
          },
          [](errors::Protocol&& e) { return fixed(cat::kAgent, "PROTOCOL_ERROR", std::move(e.message), true); },
          [](errors::ControlTerminated&& e) { return fixed(cat::kAgent, "CONTROL_TERMINATED", std::move(e.message), false); },
          [](errors::Capture&& e) { return fixed(cat::kCapture, "CAPTURE_ERROR", std::move(e.message), false); },
          [](errors::Toolbox&& e) { return fixed(cat::kToolbox, "TOOLBOX_OPERATION_FAILED", std::move(e.message), false); },
          [](errors::AccountProfile&& e) { return fixed(cat::kAccountProfile, std::move(e.code), std::move(e.message), false); },
          [](errors::ApiDocument&& e) { return fixed(cat::kApiDocument, std::move(e.code), std::move(e.message), false); },
          [](errors::ContentWorkspace&& e) { return fixed(cat::kContentWorkspace, std::move(e.code), std::move(e.message), false); },
          [](errors::Webhook&& e) { return fixed(cat::kWebhook, "WEBHOOK_OPERATION_FAILED", std::move(e.message), false); },
          [](errors::Realtime&& e) { return fixed(cat::kRealtime, std::move(e.code), std::move(e.message), e.retryable); },
          [](errors::Api&& e) { return from_api(std::move(e)); },
          [](errors::Url&&) { return fixed(cat::kValidation, "INVALID_URL", "客户端服务地址配置无效", false); },
          [](errors::Http&&) { return fixed(cat::kNetwork, "HTTP_REQUEST_FAILED", "无法连接 Vexlin Vuru Server，请检查网络后重试", true); },
          [](errors::GrpcTransport&&) { return fixed(cat::kAgent, "DEVICE_CONNECTION_FAILED", "无法建立设备连接服务", true); },
          [](errors::GrpcStatusError&& e) {
            // A missing status counts as gRPC code 2, Unknown.
            return fixed(cat::kAgent, grpc_code(e.status ? e.status->code : 2), "设备连接服务调用失败", true);
          },
          [](errors::Json&&) { return fixed(cat::kInternal, "JSON_ERROR", "客户端数据格式处理失败", false); },
          [](errors::Io&& e) { return fixed(cat::kDesktop, "LOCAL_IO_ERROR", local_io_message(e.error), true); },
      },
      std::move(error.variant()));
}

CommandError CommandError::validation(std::string code, std::string message) {
  return fixed(cat::kValidation, std::move(code), std::move(message), false);
}

CommandError CommandError::online_authentication_required(std::string message) {
  return fixed(cat::kAuthentication, "ONLINE_AUTHENTICATION_REQUIRED", std::move(message), true);
}

// boost::json::object keeps insertion order, so the sorted output depends on the order of these
// assignments. Absent details and status are written as null rather than left out.
boost::json::object CommandError::to_json() const {
  boost::json::object out;
  out["category"] = boost::json::string(category);
  out["code"] = boost::json::string(code);
  out["details"] = details ? *details : boost::json::value(nullptr);
  out["message"] = boost::json::string(message);
  out["retryable"] = retryable;
  if (status) {
    out["status"] = static_cast<std::uint64_t>(*status);
  } else {
    out["status"] = nullptr;
  }
  return out;
}

}  // namespace vuru::core
