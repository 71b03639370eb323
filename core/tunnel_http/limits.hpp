#pragma once
// HttpWorkerLimits: the limits the service grants a worker at registration, applied to every
// request of that session.

#include <cstdint>

#include "core/error/core_error.hpp"

namespace vexlin::vuru::v1 {
class HttpWorkerRegistered;
}

namespace vuru::core::tunnel_http {

struct HttpWorkerLimits {
  static constexpr std::uint32_t kDefaultResponseHeaderCount = 256;
  static constexpr std::uint64_t kDefaultResponseHeaderBytes = 65536;

  std::uint32_t max_response_header_count = kDefaultResponseHeaderCount;
  std::uint64_t max_response_header_bytes = kDefaultResponseHeaderBytes;
  std::uint64_t max_response_body_size = 0;
  std::uint64_t max_request_body_size = 0;
  std::uint32_t request_timeout_seconds = 0;

  friend bool operator==(const HttpWorkerLimits&, const HttpWorkerLimits&) = default;
};

// The limits of a registration: the time-out, then the request body limit, then the response
// body limit must not be 0 (else Protocol "LOCAL_REQUEST_FAILED：<why>"); header limits of 0 take
// their defaults. The worker id is checked by the caller.
CoreResult<HttpWorkerLimits> limits_from_registration(const ::vexlin::vuru::v1::HttpWorkerRegistered& registered);

}  // namespace vuru::core::tunnel_http
