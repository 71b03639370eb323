#include "core/tunnel_http/forwarder.hpp"

#include "agent_tunnel.pb.h"

#include "core/common/ascii.hpp"
#include "core/tunnel_http/admission.hpp"
#include "core/tunnel_http/forward_error.hpp"
#include "core/tunnel_http/headers.hpp"
#include "core/tunnel_http/limits.hpp"
#include "core/tunnel_http/request_task.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>

namespace vuru::core::tunnel_http {
namespace {

constexpr std::string_view kBodyTooLarge = "RESPONSE_BODY_TOO_LARGE";
constexpr std::string_view kLocalTimeout = "LOCAL_TIMEOUT";
// The one HttpRequest.source_kind the capture record tells apart: a replay sent through the
// public front. The field has no enum on the wire.
constexpr std::uint32_t kPublicReplaySource = 2;
// Room a reply needs next to its body and headers: request id, status, error texts, framing.
constexpr std::uint64_t kReplyOverheadBytes = 4096;
// Protobuf framing of one Header entry (tags and lengths).
constexpr std::uint64_t kHeaderOverheadBytes = 16;
// A TLS failure is known by its words as well as by its kind: OpenSSL's failures that reach us
// through another step (a connect, a read) carry no code of ours, only the text of the error and
// its causes.
constexpr std::string_view kTlsWords[] = {"tls", "ssl", "certificate", "cert", "handshake", "unknown issuer",
                                          "invalid peer"};

LocalForwardError body_too_large() {
  return LocalForwardError{"本地响应Body超过允许上限", kBodyTooLarge, "response_body"};
}

capture::CaptureRequestOrigin capture_origin(pb::RequestOrigin origin) {
  using capture::CaptureRequestOrigin;
  switch (origin) {
    case pb::REQUEST_ORIGIN_NETWORK_COMPOSER: return CaptureRequestOrigin::NETWORK_COMPOSER;
    case pb::REQUEST_ORIGIN_NETWORK_REPLAY: return CaptureRequestOrigin::NETWORK_REPLAY;
    case pb::REQUEST_ORIGIN_DOCUMENT_COMPOSER: return CaptureRequestOrigin::DOCUMENT_COMPOSER;
    case pb::REQUEST_ORIGIN_WEBHOOK_REPLAY: return CaptureRequestOrigin::WEBHOOK_REPLAY;
    // Unspecified, external, and values of a newer service.
    default: return CaptureRequestOrigin::EXTERNAL_REQUEST;
  }
}

// The authority the public client used. The service names the domain's host in `public_host`,
// which admission holds to the host name alone; a client that reached the front on another port
// says so in its Host header, and the record keeps that port.
std::string public_authority(const pb::HttpRequest& request) {
  for (const auto& header : request.headers()) {
    if (ascii_iequals(header.name(), "host")) return capture::recorded_public_host(request.public_host(), header.value());
  }
  return request.public_host();
}

capture::CaptureRecordStart capture_start(const pb::HttpRequest& request, const ValidatedHttpRequest& admitted,
                                          std::uint64_t preview_limit) {
  capture::CaptureRecordStart o;
  o.request_id = request.request_id();
  o.project_id = admitted.project_id;
  o.domain_id = admitted.domain_id;
  if (auto developer = Uuid::parse(request.developer_request_id())) o.developer_request_id = *developer;
  o.method = admitted.method;
  o.target_scheme = admitted.secure ? "https" : "http";
  o.target_host = admitted.target_host;
  o.target_port = admitted.target_port;
  o.activation_generation = admitted.activation_generation;
  o.config_revision = admitted.config_revision;
  o.public_scheme = request.public_scheme();
  o.public_host = public_authority(request);
  o.public_path_and_query = request.public_path_and_query();
  o.upstream_path_and_query = request.path_and_query();
  o.upstream_host = admitted.upstream_host;
  o.source_ip = request.source_ip();
  o.request_origin = capture_origin(request.request_origin());
  if (o.request_origin == capture::CaptureRequestOrigin::EXTERNAL_REQUEST) o.origin_source_ip = request.source_ip();
  o.server_received_at_ms = static_cast<std::int64_t>(request.server_received_at_ms());
  o.server_dispatched_at_ms = static_cast<std::int64_t>(request.server_dispatched_at_ms());
  o.request_headers.reserve(static_cast<std::size_t>(request.headers_size()));
  for (const auto& header : request.headers()) o.request_headers.push_back({header.name(), header.value()});
  o.request_body = capture::cut_body_preview(request.body(), preview_limit);
  o.execution_route = capture::CaptureExecutionRoute::VURU_PUBLIC;
  o.source_kind = request.source_kind() == kPublicReplaySource ? capture::CaptureSourceKind::PUBLIC_REPLAY
                                                               : capture::CaptureSourceKind::REMOTE_PUBLIC;
  o.billable = true;
  return o;
}

ReplyMessage success_reply(const std::string& request_id, LocalResponse response) {
  ReplyMessage message = new_reply(request_id);
  pb::HttpResponse& reply = *message->mutable_http_response();
  reply.set_status_code(response.status);
  reply.mutable_headers()->Reserve(static_cast<int>(response.headers.size()));
  for (auto& [name, value] : response.headers) {
    pb::Header* header = reply.add_headers();
    header->set_name(std::move(name));
    header->set_value(std::move(value));
  }
  reply.set_body(std::move(response.body));
  return message;
}

// The forwarder's checks of the final head: a status it can return, no event stream, and headers
// within the registered limits. Only a head that passes has its body read; its headers are
// sorted out here once.
class ForwardedHeadCheck final : public LocalHeadCheck {
 public:
  explicit ForwardedHeadCheck(const HttpWorkerLimits& limits) : limits_{limits} {}

  bool wants_body(std::uint16_t status, const net::HttpHeaders& headers) override {
    kept_.reset();
    if (status < 200 || status > 599 || is_event_stream(headers)) return false;
    auto kept = collect_response_headers(headers, limits_.max_response_header_count, limits_.max_response_header_bytes);
    if (!kept) return false;
    kept_ = std::move(*kept);
    return true;
  }

  std::optional<ResponseHeaders>& kept() noexcept { return kept_; }

 private:
  const HttpWorkerLimits& limits_;
  std::optional<ResponseHeaders> kept_;
};

}  // namespace

void RequestCancellation::cancel(std::string reason) {
  {
    std::lock_guard lock{mutex_};
    if (!reason_) reason_ = std::move(reason);
  }
  token_.cancel();
}

std::string RequestCancellation::reason() const {
  std::lock_guard lock{mutex_};
  return reason_ ? *reason_ : std::string(kDefaultCancelReason);
}

CoreResult<std::shared_ptr<ForwarderContext>> ForwarderContext::create(ForwarderOptions options) {
  std::shared_ptr<ForwarderContext> context{new ForwarderContext()};
  if (!options.capture) options.capture = std::make_shared<capture::NullCaptureHooks>();
  // The same trust as the local WebSocket connector: the built-in public roots, never the system
  // store, so a target verifies (or not) alike over HTTP and WebSocket.
  auto local = LocalConnector::create(std::string(kUserAgent), options.extra_root_pem_for_test);
  if (!local) return CoreError(std::move(local).error());
  context->options_ = std::move(options);
  context->local_ = std::move(*local);
  return context;
}

std::uint64_t effective_response_body_limit(const HttpWorkerLimits& limits, std::size_t message_limit) {
  std::uint64_t reserve = kReplyOverheadBytes;
  const std::uint64_t header_overhead = static_cast<std::uint64_t>(limits.max_response_header_count) * kHeaderOverheadBytes;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  reserve = limits.max_response_header_bytes > max - reserve ? max : reserve + limits.max_response_header_bytes;
  reserve = header_overhead > max - reserve ? max : reserve + header_overhead;
  const std::uint64_t budget = message_limit > reserve ? message_limit - reserve : 0;
  return std::min(limits.max_response_body_size, budget);
}

LocalForwardError classify_send_error(const HttpError& error, bool secure, bool after_head) {
  if (error.is_timeout()) {
    return LocalForwardError{after_head ? "读取本地服务响应超时" : "请求本地服务超时", kLocalTimeout, "timeout"};
  }
  if (after_head && error.kind == HttpErrorKind::body) return request_failure("读取本地服务响应失败");
  if (secure) {
    const std::string text = core::ascii_lower(error.text());
    const bool names_tls = std::any_of(std::begin(kTlsWords), std::end(kTlsWords),
                                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
    if (names_tls || error.kind == HttpErrorKind::tls) {
      return LocalForwardError{"本地HTTPS服务TLS握手或证书校验失败", "LOCAL_TLS_FAILED", "tls"};
    }
  }
  if (error.is_connect()) return LocalForwardError{"无法连接本地目标服务", "LOCAL_CONNECT_FAILED", "connect"};
  return request_failure("请求本地目标服务失败");
}

boost::asio::awaitable<Result<LocalResponse, LocalForwardError>> send_local_request(
    const LocalConnector& local, const ValidatedHttpRequest& request, const net::HttpHeaders& headers,
    std::string_view body, const HttpWorkerLimits& limits, std::uint64_t max_response_body_bytes) {
  ForwardedHeadCheck head{limits};
  LocalExchangeRequest exchange;
  exchange.host = request.target_host;
  exchange.port = request.target_port;
  exchange.secure = request.secure;
  exchange.verify_tls = request.tls_verify;
  exchange.method = request.method;
  exchange.target = request.local_path;
  exchange.headers = &headers;
  exchange.body = body;
  exchange.max_response_body_bytes = max_response_body_bytes;
  // Half a second is kept back so that the reply reaches the service within its own time-out.
  exchange.total_timeout = std::chrono::milliseconds{static_cast<std::int64_t>(limits.request_timeout_seconds) * 1000 - 500};
  exchange.head_check = &head;

  auto sent = co_await local.exchange(exchange);
  if (!sent) {
    if (sent.error().error.is_body_too_large) co_return body_too_large();
    co_return classify_send_error(sent.error().error, request.secure, sent.error().after_head);
  }
  LocalAnswer& answer = *sent;
  Admitted<ResponseHeaders> kept = ResponseHeaders{};
  if (head.kept()) {
    // The head passed every check below when the body was asked for.
    kept = std::move(*head.kept());
  } else {
    if (answer.status < 200 || answer.status > 599) {
      co_return request_failure("本地服务返回了不支持的HTTP状态码");
    }
    if (is_event_stream(answer.headers)) {
      co_return LocalForwardError{"当前版本暂不支持SSE流式响应", "UNSUPPORTED_SSE", "response_headers"};
    }
    kept = collect_response_headers(answer.headers, limits.max_response_header_count,
                                    limits.max_response_header_bytes);
    if (!kept) co_return std::move(kept).error();
  }
  if (answer.body.size() > max_response_body_bytes) co_return body_too_large();
  LocalResponse out;
  out.status = answer.status;
  out.headers = std::move(*kept);
  out.body = std::move(answer.body);
  out.raw_headers = std::move(answer.headers);
  co_return out;
}

boost::asio::awaitable<ForwardOutcome> handle_request(pb::HttpRequest& request, const ForwarderContext& context,
                                              const project_tree::IndexedProjectTree& tree,
                                              const HttpWorkerLimits& limits, tunnel_common::AdmissionMemo& memo,
                                              std::shared_ptr<RequestCancellation> cancellation) {
  const pb::RouteKind route = request.route_kind();
  if (route == pb::ROUTE_KIND_DOCUMENT_PORTAL) {
    co_return co_await handle_portal_request(request, context, tree, limits, cancellation);
  }
  if (route != pb::ROUTE_KIND_UNSPECIFIED && route != pb::ROUTE_KIND_LOCAL_TARGET) {
    co_return error_reply(request.request_id(), kLocalRequestFailed, "Server 下发了不支持的 HTTP 路由类型");
  }

  auto admitted = validate_request(request, tree, limits.max_request_body_size, memo);
  if (!admitted) co_return error_reply(admitted.error(), request.request_id());
  auto headers = build_request_headers(request.headers(), admitted->upstream_host, kMaxRequestHeaderCount,
                                       kMaxRequestHeaderBytes);
  if (!headers) co_return error_reply(headers.error(), request.request_id());

  capture::CaptureHooks& capture = context.capture();
  const std::uint64_t preview_limit = capture.body_preview_limit();
  // The record's start is built only for a hook that may keep it.
  const std::optional<Uuid> capture_id =
      capture.may_record(admitted->project_id)
          ? capture.begin_record(capture_start(request, *admitted, preview_limit))
          : std::nullopt;
  // The two endings without the target's answer, each closing the record the same way.
  const auto cancelled = [&]() -> ForwardOutcome {
    std::string reason = cancellation->reason();
    if (capture_id) capture.mark_cancelled(*capture_id, reason);
    return Cancelled{request.request_id(), std::move(reason)};
  };
  const auto failed = [&](const LocalForwardError& error) -> ForwardOutcome {
    if (capture_id) capture.complete_with_error(*capture_id, {std::string(error.stage), std::string(error.code), error.message});
    return error_reply(error, request.request_id());
  };

  // From here until the exchange is over the task's slot reaches the client (request_task.hpp).
  // The token is read after the slot is open, so a cancellation is seen either here or by the
  // exchange.
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_terminal_cancellation());
  if (cancellation->is_cancelled()) {
    co_await boost::asio::this_coro::reset_cancellation_state(IgnoreCancellation{});
    co_return cancelled();
  }

  const std::uint64_t body_cap = effective_response_body_limit(limits, context.options().message_limit);
  auto exchanged = co_await send_local_request(context.local(), *admitted, *headers, request.body(), limits, body_cap);
  co_await boost::asio::this_coro::reset_cancellation_state(IgnoreCancellation{});
  // The cancellation is looked at first: one that shows together with the answer wins, and an
  // exchange the client ended as cancelled is reported as the cancellation it was.
  if (cancellation->is_cancelled()) co_return cancelled();
  if (!exchanged) co_return failed(exchanged.error());

  LocalResponse& response = *exchanged;
  const std::uint16_t status = response.status;
  capture::CaptureResponseCompletion captured;
  if (capture_id) {
    captured.response_headers = capture::header_lines(response.raw_headers);
    captured.response_body = capture::cut_body_preview(response.body, preview_limit);
    captured.status_code = status;
  }
  ReplyMessage reply = success_reply(request.request_id(), std::move(response));
  // The reply must fit in one message of the stream, else sending it would break the stream.
  if (reply->http_response().ByteSizeLong() + kHeaderOverheadBytes > context.options().message_limit) {
    co_return failed(body_too_large());
  }
  if (capture_id) capture.complete_with_response(*capture_id, std::move(captured));
  co_return reply;
}

}  // namespace vuru::core::tunnel_http
