#pragma once
// The request handler of the HTTP tunnel: routes a tunnelled HttpRequest by route kind, admits
// it, forwards it to the project's local target over a kept-alive local connection
// (local_exchange.hpp) while watching its cancellation, and turns the answer or the failure into
// the reply to send, built where it is written (forward_error.hpp).
// The handler sends nothing itself; the worker sends the reply it returns.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/control/control_stream.hpp"
#include "core/error/core_error.hpp"
#include "core/net/http_client.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/sync/cancellation.hpp"
#include "core/tunnel_common/admission_memo.hpp"
#include "core/tunnel_common/local_forward_error.hpp"
#include "core/capture/capture_hooks.hpp"
#include "core/tunnel_http/forward_error.hpp"
#include "core/tunnel_http/local_exchange.hpp"

namespace vexlin::vuru::v1 {
class HttpRequest;
}  // namespace vexlin::vuru::v1

namespace vuru::core::tunnel_http {

namespace pb = ::vexlin::vuru::v1;

using tunnel_common::LocalForwardError;
struct HttpWorkerLimits;
struct ValidatedHttpRequest;

inline constexpr std::string_view kUserAgent = "Vexlin-Vuru-Agent/1.0.4";
inline constexpr std::string_view kDefaultCancelReason = "请求已取消";

// The cancellation of one request, shared by the worker and the request's task. The first reason
// given wins; dropping it never cancels.
class RequestCancellation {
 public:
  // Stores `reason` unless one is stored already, then fires the token.
  void cancel(std::string reason);
  // The stored reason, or "请求已取消".
  std::string reason() const;
  const sync::CancellationToken& token() const noexcept { return token_; }
  bool is_cancelled() const noexcept { return token_.is_cancelled(); }

 private:
  sync::CancellationToken token_;
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

struct Cancelled {
  std::string request_id;
  std::string reason;
};

// A reply to send (a local answer or a failure reply with status 0), or the fact of cancellation.
using ForwardOutcome = std::variant<ReplyMessage, Cancelled>;

// A request for the published API document portal: what a portal server reads of a tunnelled
// request of route kind 2.
struct PortalRequest {
  std::string method;
  std::string project_id;
  std::string document_id;
  std::string document_version_id;
  std::uint64_t document_portal_revision = 0;
  std::string public_path_and_query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A published API document portal answer.
struct PortalResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The document portal server, when the application has API documents. serve() is synchronous and
// runs on a blocking thread; its error carries a document error code.
class PortalServer {
 public:
  virtual ~PortalServer() = default;
  virtual CoreResult<PortalResponse> serve(const Uuid& user_id, const PortalRequest& request,
                                           std::uint64_t max_response_body_size) = 0;
};

struct ForwarderOptions {
  std::shared_ptr<capture::CaptureHooks> capture;     // null: capture::NullCaptureHooks
  std::shared_ptr<PortalServer> portal;               // null: portal requests are refused
  std::shared_ptr<control::SessionAccess> session;    // the signed-in user of portal requests
  // The largest message of the work stream; a reply must fit in it.
  std::size_t message_limit = 20 * 1024 * 1024;
  // A root trusted by the verifying client next to the system store (tests only).
  std::optional<std::string> extra_root_pem_for_test;
};

// The shared parts of every request: the local connections, capture and portal.
class ForwarderContext {
 public:
  // Sets up the local connections' TLS; an Http error when the extra root is not PEM.
  static CoreResult<std::shared_ptr<ForwarderContext>> create(ForwarderOptions options);

  const LocalConnector& local() const noexcept { return *local_; }
  capture::CaptureHooks& capture() const noexcept { return *options_.capture; }
  const ForwarderOptions& options() const noexcept { return options_; }

 private:
  ForwarderContext() = default;
  ForwarderOptions options_;
  std::shared_ptr<LocalConnector> local_;
};

// The answer of the local target, headers already filtered for the reply.
struct LocalResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as returned to the service
  std::string body;
  net::HttpHeaders raw_headers;  // as received, for the capture record
};

// The largest response body that still fits a reply in `message_limit` next to headers of the
// registered size: a granted limit above that is clamped, so that an oversized body ends as
// "RESPONSE_BODY_TOO_LARGE" instead of breaking the stream.
std::uint64_t effective_response_body_limit(const HttpWorkerLimits& limits, std::size_t message_limit);

// The exchange with the local target; `headers` and `body` are sent as they are.
boost::asio::awaitable<Result<LocalResponse, LocalForwardError>> send_local_request(
    const LocalConnector& local, const ValidatedHttpRequest& request, const net::HttpHeaders& headers,
    std::string_view body, const HttpWorkerLimits& limits, std::uint64_t max_response_body_bytes);

// Maps a failed send onto the tunnel's codes; `after_head` tells a body read from the request.
LocalForwardError classify_send_error(const HttpError& error, bool secure, bool after_head = false);

// The handler: route, admission (with the worker session's `memo`, which must outlive the
// returned awaitable), headers, capture, local exchange raced with the cancellation. `request` is
// the caller's until the outcome is returned; the portal branch moves its texts out, all but the
// request id.
boost::asio::awaitable<ForwardOutcome> handle_request(pb::HttpRequest& request, const ForwarderContext& context,
                                              const project_tree::IndexedProjectTree& tree,
                                              const HttpWorkerLimits& limits, tunnel_common::AdmissionMemo& memo,
                                              std::shared_ptr<RequestCancellation> cancellation);

// The portal branch of handle_request (route kind 2).
boost::asio::awaitable<ForwardOutcome> handle_portal_request(pb::HttpRequest& request, const ForwarderContext& context,
                                                     const project_tree::IndexedProjectTree& tree,
                                                     const HttpWorkerLimits& limits,
                                                     std::shared_ptr<RequestCancellation> cancellation);

}  // namespace vuru::core::tunnel_http
