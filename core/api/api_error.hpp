#pragma once
// Service error responses: a REST answer whose status the calling operation does not accept becomes
// one CoreError::Api, from the service's ApiErrorEnvelope where usable and defaults by status.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::api {

// Only this much of an error body is handed to the JSON reader.
inline constexpr std::size_t kErrorEnvelopeParseBytes = 1024 * 1024;

// The JSON error body of the REST API; every member optional, null counts as absent.
struct ApiErrorEnvelope {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<boost::json::value> details;
  std::optional<boost::json::value> detail;
};

// Reads an envelope from the first kErrorEnvelopeParseBytes of `body`; nothing when the text is not
// a usable envelope (not one JSON value, a duplicate member, code/message not text, trailing text).
std::optional<ApiErrorEnvelope> read_error_envelope(std::string_view body);

std::string default_error_code(std::uint16_t status);
std::string default_error_message(std::uint16_t status);

// Up to three validation texts of a `detail` array joined with "；" behind "请求参数校验失败：".
std::optional<std::string> validation_message_from_detail(std::optional<boost::json::value> detail);

// The error of a non-success answer whose body was read whole.
CoreError error_from_body(std::uint16_t status, std::string_view body);
// The error of a non-success answer whose body could not be read.
CoreError error_from_unreadable_body(std::uint16_t status, std::string_view read_failure);

}  // namespace vuru::core::api
