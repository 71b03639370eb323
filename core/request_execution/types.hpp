#pragma once
// The request executor's input and result, as the request commands, the document composer and the
// webhook replay build and receive them. Both have a JSON form: the input is read from the
// `request` argument (an object by its snake-case keys, unknown keys ignored, or an array of the
// eleven members in declared order with null for an absent optional), the result is written with
// its members in declared order and UUIDs in lower-case hyphenated form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/capture/record.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::request_execution {

using capture::CaptureExecutionRoute;
using capture::CaptureRequestOrigin;

struct RequestHeaderInput {
  std::string name;
  std::string value;

  friend bool operator==(const RequestHeaderInput&, const RequestHeaderInput&) = default;
  static constexpr std::string_view json_name = "RequestHeaderInput";
  static constexpr auto json_fields = json::fields(json::field("name", &RequestHeaderInput::name),
                                                   json::field("value", &RequestHeaderInput::value));
};

struct RequestExecuteInput {
  Uuid project_id;
  Uuid domain_id;
  CaptureExecutionRoute execution_route = CaptureExecutionRoute::LOCAL_DIRECT;
  CaptureRequestOrigin request_origin = CaptureRequestOrigin::NETWORK_COMPOSER;
  std::string method;
  std::string public_path_and_query;
  std::vector<RequestHeaderInput> headers;
  std::string body_base64;  // standard Base64 with padding; empty for no body
  std::optional<std::uint64_t> timeout_seconds;
  bool follow_redirects = false;
  std::optional<Uuid> origin_capture_id;

  static constexpr std::string_view json_name = "RequestExecuteInput";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &RequestExecuteInput::project_id),
      json::field("domain_id", &RequestExecuteInput::domain_id),
      json::field("execution_route", &RequestExecuteInput::execution_route),
      json::field("request_origin", &RequestExecuteInput::request_origin),
      json::field("method", &RequestExecuteInput::method),
      json::field("public_path_and_query", &RequestExecuteInput::public_path_and_query),
      json::field("headers", &RequestExecuteInput::headers),
      json::field("body_base64", &RequestExecuteInput::body_base64),
      json::field("timeout_seconds", &RequestExecuteInput::timeout_seconds),
      json::field("follow_redirects", &RequestExecuteInput::follow_redirects),
      json::field("origin_capture_id", &RequestExecuteInput::origin_capture_id));
};

// One header line of a result: name and value as text (response values decoded as UTF-8 with
// invalid sequences replaced).
struct HeaderLine {
  std::string name;
  std::string value;

  friend bool operator==(const HeaderLine&, const HeaderLine&) = default;
  static constexpr std::string_view json_name = "HeaderLine";
  static constexpr auto json_fields =
      json::fields(json::field("name", &HeaderLine::name), json::field("value", &HeaderLine::value));
};

struct RequestExecutionResult {
  Uuid request_id;
  std::optional<Uuid> capture_id;
  std::optional<Uuid> developer_request_id;
  std::optional<std::uint16_t> status_code;  // none when sending failed
  std::vector<HeaderLine> headers;
  std::string body_base64;
  std::uint64_t body_size = 0;
  std::uint64_t duration_ms = 0;
  CaptureExecutionRoute execution_route = CaptureExecutionRoute::LOCAL_DIRECT;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  static constexpr std::string_view json_name = "RequestExecutionResult";
  static constexpr auto json_fields = json::fields(
      json::field("request_id", &RequestExecutionResult::request_id),
      json::field("capture_id", &RequestExecutionResult::capture_id),
      json::field("developer_request_id", &RequestExecutionResult::developer_request_id),
      json::field("status_code", &RequestExecutionResult::status_code),
      json::field("headers", &RequestExecutionResult::headers),
      json::field("body_base64", &RequestExecutionResult::body_base64),
      json::field("body_size", &RequestExecutionResult::body_size),
      json::field("duration_ms", &RequestExecutionResult::duration_ms),
      json::field("execution_route", &RequestExecutionResult::execution_route),
      json::field("error_code", &RequestExecutionResult::error_code),
      json::field("error_message", &RequestExecutionResult::error_message));
};

}  // namespace vuru::core::request_execution
