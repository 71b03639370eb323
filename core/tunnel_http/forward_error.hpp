#pragma once
// The HTTP tunnel's LocalForwardError code and its failure reply: why a tunnelled request (or
// tunnel) could not be served. Its code and message go back to the service; its stage stays on
// the device (capture records, logs).

#include <string>
#include <string_view>
#include <utility>

#include "core/control/arena_message.hpp"
#include "core/tunnel_common/local_forward_error.hpp"

namespace vexlin::vuru::v1 {
class ClientHttpMessage;
}

namespace vuru::core::tunnel_http {

namespace pb = ::vexlin::vuru::v1;

inline constexpr std::string_view kLocalRequestFailed = "LOCAL_REQUEST_FAILED";

using tunnel_common::LocalForwardError;

// Code "LOCAL_REQUEST_FAILED", stage "request": the failure of most request checks.
inline LocalForwardError request_failure(std::string message) {
  return LocalForwardError{std::move(message), kLocalRequestFailed, "request"};
}

// A reply to the service as it is written: a ClientHttpMessage holding the HttpResponse, on an
// arena of its own, so that its headers and texts take no allocation each and go at once after
// the write.
using ReplyMessage = control::ArenaMessage<pb::ClientHttpMessage>;

// A new reply whose HttpResponse holds `request_id` and nothing else yet.
ReplyMessage new_reply(std::string_view request_id);

// The failure reply: status 0, no headers, empty body, the error's code and message.
ReplyMessage error_reply(const LocalForwardError& error, std::string_view request_id);
ReplyMessage error_reply(std::string_view request_id, std::string_view code, std::string_view message);

}  // namespace vuru::core::tunnel_http
