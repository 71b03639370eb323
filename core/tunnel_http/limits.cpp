/*
 * Turns a worker's registration message into the limits of its session, refusing a zero time-out
 * or body limit before anything is copied.
 */
#include "core/tunnel_http/limits.hpp"

#include "agent_tunnel.pb.h"

#include <string>
#include <string_view>

namespace vuru::core::tunnel_http {
namespace {

CoreError limit_error(std::string_view message) {
  // The escaped bytes are the UTF-8 form of the full-width colon between code and explanation.
  return CoreError::protocol("LOCAL_REQUEST_FAILED\xEF\xBC\x9A" + std::string(message));
}

}  // namespace

CoreResult<HttpWorkerLimits> limits_from_registration(const ::vexlin::vuru::v1::HttpWorkerRegistered& registered) {
  if (registered.request_timeout_seconds() == 0) return limit_error("Server下发的HTTP请求超时必须大于0");
  if (registered.max_request_body_size() == 0) return limit_error("Server下发的请求Body限制必须大于0");
  if (registered.max_response_body_size() == 0) return limit_error("Server下发的响应Body限制必须大于0");
  HttpWorkerLimits limits;
  // Zero means not set here, so the member initialiser's default stays; the three values copied
  // below have no usable default, hence the refusals above.
  if (registered.max_response_header_count() != 0) limits.max_response_header_count = registered.max_response_header_count();
  if (registered.max_response_header_bytes() != 0) limits.max_response_header_bytes = registered.max_response_header_bytes();
  limits.max_response_body_size = registered.max_response_body_size();
  limits.max_request_body_size = registered.max_request_body_size();
  limits.request_timeout_seconds = registered.request_timeout_seconds();
  return limits;
}

}  // namespace vuru::core::tunnel_http
