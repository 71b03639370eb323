/*
 * Checks one composed request, sends it over the route its input names and turns the answer or the
 * failure into a result. execute_request validates the path, decodes the body and hands both to a
 * route function; each route resolves project and domain from the cached tree, builds URL and
 * headers, and sends through the same client set-up and redirect loop. LOCAL_DIRECT opens a
 * capture record only once its checks have passed, and OpenRecord makes sure it is closed on every
 * way out. VURU_PUBLIC opens no record: it must obtain a ticket before it sends, and identifies
 * the execution by the ticket's request id.
 */
#include "core/request_execution/executor.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>
#include <utility>

#include "core/api/web_pki_roots.hpp"
#include "core/common/base64.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/project_tree/target_policy.hpp"
#include "core/request_execution/composer.hpp"
#include "core/request_execution/public_request_ticket.hpp"

namespace vuru::core::request_execution {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using SendResult = Result<net::HttpResponse, HttpError>;

constexpr std::string_view kCancelledMessage = "请求执行已取消";

// Measured on the steady clock, so a change of the system time cannot distort it. Fractions are
// cut off (1.9 ms gives 1), and a negative difference becomes 0 before the cast, which would
// otherwise wrap it to a huge number.
std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Completes a LOCAL_DIRECT record exactly once; an execution abandoned before that (its frame
// destroyed) leaves the record cancelled rather than in progress.
class OpenRecord {
 public:
  // Takes over the duty to finish the record named by `id`. With an empty id there is nothing to
  // finish and every method below does nothing. Copying is deleted because two owners would each
  // complete the same record.
  OpenRecord(capture::RequestDebugger& debugger, std::optional<Uuid> id) : debugger_{debugger}, id_{id} {}
  OpenRecord(const OpenRecord&) = delete;
  OpenRecord& operator=(const OpenRecord&) = delete;
  // Runs on every exit from the owning coroutine. It acts only while the id is still held, so
  // after fail, complete or cancel it has no effect.
  ~OpenRecord() {
    if (id_) debugger_.mark_cancelled(*id_, std::string(kCancelledMessage));
  }

  // Empty again once the record is finished; a caller that needs the id for its result copies it
  // first.
  const std::optional<Uuid>& id() const noexcept { return id_; }
  // The exchange empties id_ before the debugger is called. Whichever of fail, complete and cancel
  // comes first therefore decides the outcome, and later calls, the destructor's included, find no
  // id.
  void fail(std::string stage, std::string code, std::string message) {
    if (auto id = std::exchange(id_, std::nullopt)) {
      debugger_.complete_with_error(*id, {std::move(stage), std::move(code), std::move(message)});
    }
  }
  void complete(capture::CaptureResponseCompletion completion) {
    if (auto id = std::exchange(id_, std::nullopt)) debugger_.complete_with_response(*id, std::move(completion));
  }
  void cancel() {
    if (auto id = std::exchange(id_, std::nullopt)) debugger_.mark_cancelled(*id, std::string(kCancelledMessage));
  }

 private:
  capture::RequestDebugger& debugger_;
  std::optional<Uuid> id_;
};

// Builds a fresh client for each execution, because certificate checking differs by target. The
// 300-second limit set here is the highest a caller can ask for; the request carries its own,
// possibly shorter, time-out from outgoing().
CoreResult<std::shared_ptr<net::HttpClient>> build_composer_client(const ComposerClientSettings& settings,
                                                                   bool accept_invalid_certificates) {
  net::HttpClientOptions options;
  options.user_agent = std::string(kComposerUserAgent);
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = std::chrono::seconds(kMaxTimeoutSeconds);
  // Redirects are followed by the executor, one checked hop at a time.
  options.follow_redirects = false;
  options.version = net::HttpVersionPolicy::http2_allowed;
  options.verify_tls = !accept_invalid_certificates;
  // Local targets and public domains alike are verified against the built-in public roots, the
  // rule the tunnel's HTTP and WebSocket forwarding follow.
  options.trusted_roots_pem = std::string(api::web_pki_roots_pem());
  options.extra_ca_pem = settings.extra_ca_pem_for_test;
  options.connect_to_for_test = settings.connect_to_for_test;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return CoreError(std::move(client).error());
  return std::move(client).value();
}

bool same_origin(const net::Url& a, const net::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

// Sends once, then follows each redirect the policy allows (at most five). A hop the policy
// refuses is not followed: its 3xx is the answer. Credentials, cookies and the ticket never
// travel to another origin.
asio::awaitable<SendResult> send_following(net::HttpClient& client, net::HttpRequest request, bool follow,
                                           RedirectPolicy policy) {
  // `hops` counts redirects already followed. With a limit of 5 there are at most six sends: the
  // sixth runs with hops == 5, and if it too answers with an allowed redirect the loop ends in an
  // error. Because the policy is asked before the limit, a refused redirect at that point is still
  // returned as the answer.
  for (std::size_t hops = 0;; ++hops) {
    // A copy is sent because `request` is kept and edited for the next hop.
    net::HttpRequest attempt = request;
    auto response = co_await client.send(std::move(attempt));
    if (!response || !follow || !is_redirect_status(response->status)) co_return response;
    const auto location = response->header("location");
    if (!location) co_return response;
    // The location may be relative, so it is resolved against the URL of the current hop, not the
    // first one. If either cannot be parsed, the redirect response itself is the answer.
    auto current = net::Url::parse(request.url);
    if (!current) co_return response;
    auto next = current->join(*location);
    if (!next || !is_redirect_allowed(policy, *next)) co_return response;
    if (hops == kMaxRedirects) co_return HttpError{HttpErrorKind::redirect, "too many redirects"};

    const std::uint16_t status = response->status;
    // A 303 turns every method but HEAD into GET, and 301 or 302 does so only for POST. A POST
    // answered with 302 goes on as GET without a body, while a PUT answered with 302, or a POST
    // answered with 307, is repeated with method and body intact.
    const bool becomes_get = (status == 303 && request.method != "HEAD") ||
                             ((status == 301 || status == 302) && request.method == "POST");
    if (becomes_get) {
      request.method = "GET";
      request.body.reset();
      // These headers describe the body just dropped. Exact comparison is enough here and below
      // because build_request_headers has lower-cased the names.
      std::erase_if(request.headers, [](const auto& line) {
        return line.first == "content-type" || line.first == "content-encoding" || line.first == "content-length";
      });
    }
    // The Host value was chosen for the earlier target and would be wrong elsewhere, so it goes
    // together with the credentials. The removal is lasting: a chain from A to B and back to A
    // does not get them back. The public policy admits only the domain's own origin, so this step
    // matters for LOCAL_DIRECT.
    if (!same_origin(*current, *next)) {
      std::erase_if(request.headers, [](const auto& line) {
        return line.first == "host" || line.first == "authorization" || line.first == "cookie" ||
               line.first == "proxy-authorization" || line.first == kTicketHeaderName;
      });
    }
    request.url = next->serialization();
  }
}

net::HttpRequest outgoing(const std::string& method, std::string url, net::HttpHeaders headers, const std::string& body,
                          std::chrono::seconds timeout) {
  net::HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  request.headers = std::move(headers);
  // POST, PUT and PATCH say "Content-Length: 0" without a body; other methods send none.
  if (!body.empty()) request.body = body;
  request.max_response_body_bytes = kMaxResponseBodyBytes;
  request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  request.sensitive_header_names = {"cookie", std::string(kTicketHeaderName)};
  return request;
}

// A send that got no answer is reported as a result with error_code set and no status code. The
// caller adds the id that belongs to its route.
RequestExecutionResult send_failed_result(Uuid request_id, CaptureExecutionRoute route, const HttpError& error,
                                          std::uint64_t duration_ms) {
  auto [code, message] = transport_error_code(error);
  RequestExecutionResult result;
  result.request_id = request_id;
  result.duration_ms = duration_ms;
  result.execution_route = route;
  result.error_code = std::move(code);
  result.error_message = std::move(message);
  return result;
}

// Fills what both routes share; duration, capture id and developer request id are left to the
// caller. body_size counts the raw bytes, not the Base64 text: a body of "hello" gives 5, though
// body_base64 has 8 characters.
RequestExecutionResult received_result(Uuid request_id, CaptureExecutionRoute route, const net::HttpResponse& response) {
  RequestExecutionResult result;
  result.request_id = request_id;
  result.status_code = response.status;
  result.headers = response_header_lines(response.headers);
  result.body_base64 = base64_encode(response.body);
  result.body_size = response.body.size();
  result.execution_route = route;
  return result;
}

// The body failures that end an execution after the head arrived.
CoreError body_failure(const HttpError& error) {
  if (error.is_body_too_large) return CoreError::capture(std::string(kResponseBodyTooLarge));
  return CoreError(error);
}

// Finds the address a replayed request first came from. The record's own origin is preferred to
// its source: if B replays A, B's source is loopback but its origin is A's source, so a replay of
// B still names A's. A missing or unreadable record gives no address and does not stop the
// request.
std::optional<std::string> origin_source_ip(const std::optional<Uuid>& origin_capture_id,
                                            const capture::RequestDebugger& debugger) {
  if (!origin_capture_id) return std::nullopt;
  auto record = debugger.get_record(*origin_capture_id);
  if (!record || !*record) return std::nullopt;
  if ((*record)->origin_source_ip) return (*record)->origin_source_ip;
  return (*record)->source_ip;
}

// Reads the cancellation state shared by the chain of awaiting coroutines, so this helper sees a
// cancellation aimed at its caller.
asio::awaitable<bool> is_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Separates a failed cache read, which keeps its own error, from a cache that holds no tree. The
// caller must keep the returned tree in scope while it uses projects found in it.
CoreResult<project_tree::SharedIndexedTree> tree_of(const RequestExecutionContext& context) {
  auto cached = project_tree::cached_tree(*context.project_tree);
  if (!cached) return std::move(cached).error();
  if (!*cached) return CoreError::capture("当前没有可用项目树");
  return std::move(**cached);
}

// Every check up to the request id comes before begin_record, so a refused input leaves no trace
// in the capture store. A new check that can fail belongs in that part; after it, each exit has to
// settle the record with the right outcome.
asio::awaitable<CoreResult<RequestExecutionResult>> execute_local_direct(const RequestExecutionContext& context,
                                                                         RequestExecuteInput input, std::string body) {
  VURU_CO_TRY(tree, tree_of(context));
  const project_tree::Project* project = tree->project_by_id(input.project_id);
  if (project == nullptr) co_return CoreError::capture("项目不存在");
  const auto owned = tree->project_for_domain(input.domain_id);
  if (!owned) co_return CoreError::capture("项目域名不存在");
  // The two ids arrive independently. The target comes from the project, but path prefix and Host
  // policy come from the domain, so a mismatched pair would send one project's addressing to
  // another's target.
  if (owned->project.id != project->id) co_return CoreError::capture("域名不属于当前项目");
  const project_tree::ProjectDomain& domain = owned->domain;
  if (!project->device_config || !project->device_config->enabled) {
    co_return CoreError::capture("当前设备没有启用的项目目标");
  }
  const project_tree::ProjectDeviceConfig& target = *project->device_config;
  if (auto host = project_tree::validate_target_host(target.target_host); !host) co_return std::move(host).error();
  VURU_CO_TRY(https, project_tree::ProjectDeviceConfig::target_uses_tls(target.target_scheme));
  // With prefix "/api/" and path "/users?id=1" this gives "/api/users?id=1". The same string goes
  // into the URL and the record, so the record shows the path that was sent.
  const std::string upstream_path = join_target_path(domain.upstream_path_prefix, input.public_path_and_query);
  VURU_CO_TRY(url, local_target_url(https, target.target_host, target.target_port, upstream_path));
  VURU_CO_TRY(method, parse_composer_method(input.method));
  VURU_CO_TRY(upstream_host, resolve_upstream_host(domain, target.target_host, target.target_port));
  VURU_CO_TRY(headers, build_request_headers(input.headers, upstream_host));

  const std::optional<Uuid> drawn_id = Uuid::v4();
  if (!drawn_id) co_return CoreError::capture(std::string(random_unavailable_message<"无法生成请求标识">));
  const Uuid request_id = *drawn_id;
  const auto started = Clock::now();
  capture::RequestDebugger& debugger = *context.request_debugger;
  // The public fields describe the address the domain has outside, although this request never
  // passes through it; the target fields say where it really goes. Generation and revision come
  // from the same tree as the target, so they match the configuration used.
  capture::CaptureRecordStart start;
  start.request_id = request_id.to_string();
  start.method = method;
  start.public_scheme = "https";
  start.public_host = domain.hostname;
  start.public_path_and_query = input.public_path_and_query;
  start.upstream_path_and_query = upstream_path;
  start.source_ip = "127.0.0.1";
  start.target_scheme = https ? "https" : "http";
  start.target_host = target.target_host;
  start.target_port = target.target_port;
  start.upstream_host = upstream_host;
  start.request_headers = request_header_lines(headers);
  start.request_body = debugger.body_preview(body);
  start.origin_source_ip = origin_source_ip(input.origin_capture_id, debugger);
  start.origin_capture_id = input.origin_capture_id;
  start.project_id = input.project_id;
  start.domain_id = input.domain_id;
  start.activation_generation = project->activation.generation;
  start.config_revision = tree->config_revision();
  start.developer_request_id = std::nullopt;
  start.billable = false;
  start.execution_route = CaptureExecutionRoute::LOCAL_DIRECT;
  start.source_kind = capture::CaptureSourceKind::LOCAL_DEVELOPER;
  start.request_origin = input.request_origin;
  OpenRecord record(debugger, debugger.begin_record(std::move(start)));
  // Copied now because finishing the record clears the id, and the results below still need it.
  const std::optional<Uuid> capture_id = record.id();

  auto client = build_composer_client(context.client, !target.tls_verify);
  if (!client) {
    record.fail("request", "REQUEST_FAILED", "请求执行失败");
    co_return std::move(client).error();
  }
  net::HttpRequest request = outgoing(method, url.serialization(), std::move(headers), body,
                                      effective_timeout(input.timeout_seconds));
  RedirectPolicy policy{CaptureExecutionRoute::LOCAL_DIRECT, {}};
  auto sent = co_await send_following(**client, std::move(request), input.follow_redirects, std::move(policy));
  if (!sent) {
    // Asked first because a cancelled send also arrives here as an ordinary failure and would
    // otherwise be recorded as a transport error.
    if (co_await is_cancelled()) {
      record.cancel();
      co_return CoreError(std::move(sent).error());
    }
    // The head had arrived, so the failure belongs to the "response" stage, and the caller gets an
    // error instead of a result: there is no complete body to return.
    if (sent.error().kind == HttpErrorKind::body) {
      if (sent.error().is_body_too_large) {
        record.fail("response", "RESPONSE_BODY_TOO_LARGE", std::string(kResponseBodyTooLarge));
      } else {
        record.fail("response", "REQUEST_FAILED", "请求执行失败");
      }
      co_return body_failure(sent.error());
    }
    auto [code, message] = transport_error_code(sent.error());
    record.fail("request", code, message);
    RequestExecutionResult failed = send_failed_result(request_id, CaptureExecutionRoute::LOCAL_DIRECT, sent.error(),
                                                       elapsed_ms(started));
    failed.capture_id = capture_id;
    co_return failed;
  }
  // The record keeps only the debugger's preview of the body, while the result carries all of it.
  record.complete({capture_header_lines(sent->headers), debugger.body_preview(sent->body), sent->status});
  RequestExecutionResult result = received_result(request_id, CaptureExecutionRoute::LOCAL_DIRECT, *sent);
  result.capture_id = capture_id;
  result.duration_ms = elapsed_ms(started);
  co_return result;
}

// Origins without a case of their own, EXTERNAL_REQUEST among them, are named NETWORK_COMPOSER in
// the ticket.
DeveloperRequestOrigin ticket_origin(capture::CaptureRequestOrigin origin) {
  using capture::CaptureRequestOrigin;
  switch (origin) {
    case CaptureRequestOrigin::NETWORK_REPLAY: return DeveloperRequestOrigin::NETWORK_REPLAY;
    case CaptureRequestOrigin::DOCUMENT_COMPOSER: return DeveloperRequestOrigin::DOCUMENT_COMPOSER;
    case CaptureRequestOrigin::WEBHOOK_REPLAY: return DeveloperRequestOrigin::WEBHOOK_REPLAY;
    case CaptureRequestOrigin::EXTERNAL_REQUEST:
    case CaptureRequestOrigin::NETWORK_COMPOSER: break;
  }
  return DeveloperRequestOrigin::NETWORK_COMPOSER;
}

// Needs no device configuration, since the request goes to the domain's hostname and not to the
// local target. Project, domain and method are checked before the ticket is requested, so a
// refusal there costs no call to the service.
asio::awaitable<CoreResult<RequestExecutionResult>> execute_public(const RequestExecutionContext& context,
                                                                   RequestExecuteInput input, std::string body) {
  VURU_CO_TRY(tree, tree_of(context));
  const auto owned = tree->project_for_domain(input.domain_id);
  if (!owned) co_return CoreError::capture("项目域名不存在");
  if (owned->project.id != input.project_id) co_return CoreError::capture("域名不属于当前项目");
  const std::string hostname = owned->domain.hostname;
  VURU_CO_TRY(method, parse_composer_method(input.method));

  PublicRequestTicketParts parts;
  parts.project_id = input.project_id;
  parts.domain_id = input.domain_id;
  parts.request_origin = ticket_origin(input.request_origin);
  parts.method = input.method;
  parts.public_path_and_query = input.public_path_and_query;
  parts.body = body;
  auto ticket = co_await create_public_request_ticket(*context.auth, parts);
  if (!ticket) co_return std::move(ticket).error();
  const Uuid developer_request_id = ticket->developer_request_id;

  // The link to the original capture is registered before sending, so that it is already known
  // when the request comes back through the tunnel under this id. If it cannot be registered,
  // nothing is sent.
  if (input.origin_capture_id) {
    auto registered = context.request_debugger->register_derivation(developer_request_id, *input.origin_capture_id);
    if (!registered) co_return std::move(registered).error();
  }
  // The path goes out byte for byte, as the ticket names it; it cannot move the request off the
  // domain's own origin.
  auto origin = net::Url::parse("https://" + hostname);
  // A failed parse is passed on in `url`, so the one test below covers both steps. Asking the
  // redirect policy about the first URL holds it to the same rule as later hops: https, this
  // hostname, port 443.
  auto url = origin ? origin->with_request_target(input.public_path_and_query) : origin;
  if (!url || !is_redirect_allowed({CaptureExecutionRoute::VURU_PUBLIC, hostname}, *url)) {
    co_return CoreError::capture("无法构造项目公网请求地址");
  }
  VURU_CO_TRY(headers, build_request_headers(input.headers, hostname));
  // Inserted after the caller's headers, so the issued ticket replaces any value a caller gave
  // under the same name.
  if (auto inserted = insert_ticket_header(headers, ticket->ticket_header, ticket->ticket); !inserted) {
    co_return std::move(inserted).error();
  }
  VURU_CO_TRY(client, build_composer_client(context.client, false));

  const auto started = Clock::now();
  net::HttpRequest request = outgoing(method, url->serialization(), std::move(headers), body,
                                      effective_timeout(input.timeout_seconds));
  // The service chooses the ticket header's name, which may differ from the constant outgoing()
  // already lists.
  request.sensitive_header_names.push_back(ticket->ticket_header);
  RedirectPolicy policy{CaptureExecutionRoute::VURU_PUBLIC, hostname};
  auto sent = co_await send_following(*client, std::move(request), input.follow_redirects, std::move(policy));
  // No record is open on this route, so nothing has to be closed before returning. A broken or
  // oversized body is an error, and any other failed send is a result.
  if (!sent) {
    if (sent.error().kind == HttpErrorKind::body) co_return body_failure(sent.error());
    RequestExecutionResult failed = send_failed_result(developer_request_id, CaptureExecutionRoute::VURU_PUBLIC,
                                                       sent.error(), elapsed_ms(started));
    failed.developer_request_id = developer_request_id;
    co_return failed;
  }
  RequestExecutionResult result = received_result(developer_request_id, CaptureExecutionRoute::VURU_PUBLIC, *sent);
  result.developer_request_id = developer_request_id;
  result.duration_ms = elapsed_ms(started);
  co_return result;
}

}  // namespace

// `context` is held by reference and must outlive the returned awaitable; `input` is taken by
// value, so the coroutine owns it across suspensions.
asio::awaitable<CoreResult<RequestExecutionResult>> execute_request(const RequestExecutionContext& context,
                                                                    RequestExecuteInput input) {
  // Path and body are checked before the route is looked at, so a bad path is reported as such
  // even on a route that is refused. Both routes receive the decoded bytes.
  if (auto path = validate_request_path_and_query(input.public_path_and_query); !path) co_return std::move(path).error();
  VURU_CO_TRY(body, decode_body_base64(input.body_base64));
  switch (input.execution_route) {
    case CaptureExecutionRoute::LOCAL_SAME_DOMAIN: co_return CoreError::capture(std::string(kSameDomainRefused));
    case CaptureExecutionRoute::LOCAL_DIRECT:
      co_return co_await execute_local_direct(context, std::move(input), std::move(body));
    case CaptureExecutionRoute::VURU_PUBLIC:
      co_return co_await execute_public(context, std::move(input), std::move(body));
  }
  // Reached only by a value outside the enumeration, which is refused like LOCAL_SAME_DOMAIN.
  co_return CoreError::capture(std::string(kSameDomainRefused));
}

}  // namespace vuru::core::request_execution
