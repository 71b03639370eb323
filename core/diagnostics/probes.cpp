/*
 * Checks whether the services behind the environment's endpoints can be reached and turns every
 * outcome into a DiagnosticCheck row. run_network_checks awaits a check per endpoint side by side,
 * each wrapped in within_deadline. A check calls probe_endpoint, which resolves the host and tries
 * the addresses in turn until one accepts a TCP connection and, for https and wss, a TLS
 * handshake. Failures travel up as EndpointProbeError values, and probe_failure_check gives them
 * their code and text. The coroutines hold references to the options and URLs, so the caller must
 * keep those alive until the await ends.
 */
#include "core/diagnostics/probes.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>
#include <utility>

#include "core/api/web_pki_roots.hpp"
#include "core/diagnostics/report.hpp"
#include "core/net/http_client.hpp"

namespace vuru::core::diagnostics {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Makes an awaited operation return its error code in a tuple instead of throwing, so a refused
// connection or a cancelled timer is an ordinary value here.
constexpr auto kProbeAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kNetworkCategory = "network";
constexpr std::string_view kProbePassed = "域名解析与连接正常";
constexpr std::string_view kControlPassed = "域名解析、加密连接和健康检查正常";
constexpr std::string_view kHealthPath = "api/v1/health";

// Takes the host by value so the coroutine frame owns it while the lookup is pending. A resolver
// error becomes nullopt, which the caller keeps apart from a successful lookup with an empty list.
asio::awaitable<std::optional<ResolvedAddresses>> system_resolve(std::string host, std::uint16_t port) {
  tcp::resolver resolver{co_await asio::this_coro::executor};
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), kProbeAsTuple);
  if (ec) co_return std::nullopt;
  ResolvedAddresses addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  co_return addresses;
}

// The lookup under its deadline; an IP literal needs none.
asio::awaitable<Result<ResolvedAddresses, EndpointProbeError>> resolve_with_deadline(const std::string& host,
                                                                                    std::uint16_t port,
                                                                                    const ProbeOptions& options) {
  boost::system::error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  if (!literal_ec) co_return ResolvedAddresses{tcp::endpoint{literal, port}};
  // An empty std::function tests false and selects the system resolver. The copy lives in this
  // frame, so the callable outlasts the coroutine it returns.
  const Resolver resolve = options.resolver ? options.resolver : Resolver{system_resolve};
  asio::steady_timer deadline{co_await asio::this_coro::executor};
  deadline.expires_after(options.step_timeout);
  auto lookup = resolve(host, port);
  // The first side to finish cancels the other, and index 0 is the lookup, 1 the timer. The await
  // returns only when the cancelled side has ended too, so a resolver that ignores cancellation
  // would hold the probe past its step timeout.
  auto outcome = co_await (std::move(lookup) || deadline.async_wait(kProbeAsTuple));
  if (outcome.index() == 1) co_return EndpointProbeError::dns_timeout;
  auto addresses = std::get<0>(std::move(outcome));
  if (!addresses) co_return EndpointProbeError::dns_failed;
  if (addresses->empty()) co_return EndpointProbeError::dns_empty;
  co_return std::move(*addresses);
}

// Trust comes only from the certificates added here, as the system's default verify paths are not
// loaded. The host name is not checked by the context; probe_endpoint sets that on each stream.
std::shared_ptr<ssl::context> probe_tls_context(const ProbeOptions& options) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  const std::string_view roots = api::web_pki_roots_pem();
  boost::system::error_code ec;
  context->add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
  if (options.extra_ca_pem) context->add_certificate_authority(asio::buffer(*options.extra_ca_pem), ec);
  // Without this a client handshake would also complete with a certificate that chains to none of
  // these roots.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Uses the error code overloads because the peer may already have closed the connection, and a
// failed shutdown must neither throw nor change the probe's result.
void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Builds the control row for failures after the probe stage. The duration counts from the start of
// the whole check, so it includes the probe's time.
DiagnosticCheck control_failed(std::chrono::steady_clock::time_point start, std::string_view code,
                               std::string message) {
  return DiagnosticCheck::failed_owned_message("control_service", kNetworkCategory, "控制服务", elapsed_ms(start), code,
                                               std::move(message));
}

// `check` until the run's deadline; past it, the failed row that says so.
asio::awaitable<DiagnosticCheck> within_deadline(asio::awaitable<DiagnosticCheck> check, std::string_view id,
                                                 std::string_view label, const ProbeOptions& options) {
  if (!options.deadline) co_return co_await std::move(check);
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer deadline{co_await asio::this_coro::executor};
  // An absolute time, so checks running side by side all end at the same moment, however long each
  // has been going. A time already past completes the wait at once.
  deadline.expires_at(*options.deadline);
  auto outcome = co_await (std::move(check) || deadline.async_wait(kProbeAsTuple));
  // Index 0 means the check finished first, and its own row is returned whether it passed or
  // failed. Otherwise the timer has cancelled the check, and a timeout row takes its place.
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return DiagnosticCheck::failed(id, kNetworkCategory, label, elapsed_ms(start), std::string(kRunTimeoutCode),
                                    "检查未在诊断时限内完成");
}

}  // namespace

// The switch has no default, so a compiler with switch warnings can point out a new enumerator.
// The return after it serves only values outside the enum. The views refer to string literals and
// stay valid for the whole run.
std::string_view probe_error_code(EndpointProbeError error) {
  switch (error) {
    case EndpointProbeError::endpoint_invalid: return "DIAGNOSTIC_ENDPOINT_INVALID";
    case EndpointProbeError::dns_timeout: return "DIAGNOSTIC_DNS_TIMEOUT";
    case EndpointProbeError::dns_failed: return "DIAGNOSTIC_DNS_FAILED";
    case EndpointProbeError::dns_empty: return "DIAGNOSTIC_DNS_EMPTY";
    case EndpointProbeError::connection_failed: return "DIAGNOSTIC_CONNECTION_FAILED";
    case EndpointProbeError::server_name_invalid: return "DIAGNOSTIC_SERVER_NAME_INVALID";
    case EndpointProbeError::secure_connection_failed: return "DIAGNOSTIC_SECURE_CONNECTION_FAILED";
  }
  return "DIAGNOSTIC_CONNECTION_FAILED";
}

// Must cover the same errors as probe_error_code, and both fall back to the connection_failed
// entry, so that a row's code and text agree.
std::string_view probe_error_message(EndpointProbeError error) {
  switch (error) {
    case EndpointProbeError::endpoint_invalid: return "服务入口配置无效";
    case EndpointProbeError::dns_timeout: return "域名解析超时";
    case EndpointProbeError::dns_failed: return "域名解析失败";
    case EndpointProbeError::dns_empty: return "域名没有返回可用地址";
    case EndpointProbeError::connection_failed: return "无法建立网络连接";
    case EndpointProbeError::server_name_invalid: return "服务主机名无效";
    case EndpointProbeError::secure_connection_failed: return "无法建立可信加密连接";
  }
  return "无法建立网络连接";
}

bool is_valid_server_name(std::string_view host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  if (!ec) return true;
  // The empty test must come before rest.back(), which needs at least one character.
  if (host.empty() || host.size() > 253) return false;
  std::string_view rest = host;
  if (rest.back() == '.') rest.remove_suffix(1);  // a fully qualified name keeps its root dot
  while (true) {
    const auto dot = rest.find('.');
    // When no dot is left, find gives npos and substr takes the whole rest as the last label.
    // "a.b" yields "a", then "b" and ends with true; "a..b" yields an empty second label and is
    // refused, as is a lone ".".
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

asio::awaitable<Result<void, EndpointProbeError>> probe_endpoint(const net::Url& url, const ProbeOptions& options) {
  if (!url.has_host()) co_return EndpointProbeError::endpoint_invalid;
  const std::string host = url.host();
  const bool is_encrypted = url.scheme() == "https" || url.scheme() == "wss";
  const auto port = url.port_or_default();
  if (!port) co_return EndpointProbeError::endpoint_invalid;

  auto resolved = co_await resolve_with_deadline(host, *port, options);
  if (!resolved) co_return resolved.error();

  const auto executor = co_await asio::this_coro::executor;
  // Remembers whether any address accepted TCP, which picks the final error: if the first address
  // refuses and the second connects but fails its handshake, the result is
  // secure_connection_failed, not connection_failed.
  bool has_connected = false;
  for (const auto& address : *resolved) {
    beast::tcp_stream tcp{executor};
    // Each address gets its own full step. With the default 6000 ms, a lookup and three addresses
    // that stall in both steps can take up to 6 + 3 × 12 = 42 seconds, unless the run's deadline
    // ends the check earlier.
    tcp.expires_after(options.step_timeout);
    auto [connect_ec] = co_await tcp.async_connect(address, kProbeAsTuple);
    if (connect_ec) continue;
    has_connected = true;
    if (!is_encrypted) {
      close_quietly(tcp.socket());
      co_return Result<void, EndpointProbeError>{};
    }
    // A bad name would fail for every address, so this returns instead of trying the next one. As
    // it comes after the connect, an unreachable host is reported as connection_failed first.
    if (!is_valid_server_name(host)) {
      close_quietly(tcp.socket());
      co_return EndpointProbeError::server_name_invalid;
    }
    // A fresh configuration per address, so that no session state carries over between tries.
    const auto context = probe_tls_context(options);
    beast::ssl_stream<beast::tcp_stream> stream{std::move(tcp), *context};
    boost::system::error_code literal_ec;
    (void)asio::ip::make_address(host, literal_ec);
    // Name indication is for DNS names only; an IP address is checked against the certificate.
    if (literal_ec) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    // The chain check alone would accept a trusted certificate issued for another host; this ties
    // it to the host of the URL.
    stream.set_verify_callback(ssl::host_name_verification(host));
    // Restarts the timer; otherwise the handshake would only have what the connect left over.
    beast::get_lowest_layer(stream).expires_after(options.step_timeout);
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, kProbeAsTuple);
    // Closes before looking at the result, so success and failure both release the socket. On
    // failure the loop moves on to the next address.
    close_quietly(beast::get_lowest_layer(stream).socket());
    if (!handshake_ec) co_return Result<void, EndpointProbeError>{};
  }
  co_return has_connected ? EndpointProbeError::secure_connection_failed : EndpointProbeError::connection_failed;
}

// Shared by check_endpoint and check_control_service, so the same error reads the same in
// whichever row it appears.
DiagnosticCheck probe_failure_check(std::string_view id, std::string_view label,
                                    std::chrono::steady_clock::time_point start, EndpointProbeError error) {
  return DiagnosticCheck::failed(id, kNetworkCategory, label, elapsed_ms(start), std::string(probe_error_code(error)),
                                 std::string(probe_error_message(error)));
}

asio::awaitable<DiagnosticCheck> check_endpoint(std::string_view id, std::string_view label, const net::Url& url,
                                                const ProbeOptions& options) {
  // The coroutine starts when it is awaited, not when it is called, so the time spent before that
  // is not counted.
  const auto start = std::chrono::steady_clock::now();
  auto probed = co_await probe_endpoint(url, options);
  if (!probed) co_return probe_failure_check(id, label, start, probed.error());
  co_return DiagnosticCheck::passed(id, kNetworkCategory, label, elapsed_ms(start), std::string(kProbePassed));
}

// Works in two stages: the probe comes first so that a DNS, connection or TLS problem gets its
// specific code, then a separate HTTP client sends the health request. The row passes only if both
// succeed.
asio::awaitable<DiagnosticCheck> check_control_service(const net::Url& api_base, const ProbeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  auto probed = co_await probe_endpoint(api_base, options);
  if (!probed) co_return probe_failure_check("control_service", "控制服务", start, probed.error());

  auto health_url = api_base.join(kHealthPath);
  if (!health_url) co_return control_failed(start, "CONTROL_HEALTH_URL_INVALID", "无法构造控制服务健康检查地址");

  net::HttpClientOptions client_options;
  client_options.connect_timeout = options.health_connect_timeout;
  client_options.total_timeout = options.health_total_timeout;
  // A redirect is thus judged by its own status: a 302 fails the range check below instead of
  // passing on the strength of its target.
  client_options.follow_redirects = false;
  // The same roots and extra certificate as in the probe, so both stages judge the server by the
  // same trust.
  client_options.trusted_roots_pem = std::string(api::web_pki_roots_pem());
  client_options.extra_ca_pem = options.extra_ca_pem;
  auto client = net::HttpClient::create(std::move(client_options));
  if (!client) co_return control_failed(start, "CONTROL_CLIENT_INITIALIZATION_FAILED", "无法初始化控制服务检查");

  net::HttpRequest request;
  request.method = "GET";
  request.url = health_url->serialization();
  request.read_body = false;  // only the status counts
  request.wants_body = [](std::uint16_t, const net::HttpHeaders&) { return false; };
  auto response = co_await (*client)->send(std::move(request));
  // Covers requests that ended without a response; an HTTP error status still counts as a response
  // and is handled next.
  if (!response) co_return control_failed(start, "CONTROL_HEALTH_REQUEST_FAILED", "控制服务健康检查未完成");
  const auto status = response->status;
  // Any 2xx passes, so 204 is fine, while 302 or 503 fails with the number in the message.
  if (status < 200 || status > 299) {
    co_return control_failed(start, "CONTROL_HEALTH_STATUS_INVALID",
                             "控制服务健康检查返回 HTTP " + std::to_string(status));
  }
  co_return DiagnosticCheck::passed("control_service", kNetworkCategory, "控制服务", elapsed_ms(start),
                                    std::string(kControlPassed));
}

asio::awaitable<std::vector<DiagnosticCheck>> run_network_checks(const api::ClientEnvironment& environment,
                                                                 const Result<net::Url, UrlError>& update_endpoint,
                                                                 const ProbeOptions& options) {
  // Creating these awaitables runs nothing yet; the checks start together at the combined co_await
  // below, so the run lasts about as long as the slowest check, not the sum.
  auto control = within_deadline(check_control_service(environment.api_origin, options), "control_service", "控制服务",
                                 options);
  auto device = within_deadline(
      check_endpoint("device_connection", "设备连接服务", environment.grpc_endpoint, options), "device_connection",
      "设备连接服务", options);
  auto callback = within_deadline(check_endpoint("callback_service", "回调服务", environment.webhook_origin, options),
                                  "callback_service", "回调服务", options);
  auto event = within_deadline(check_endpoint("event_service", "事件服务", environment.realtime_url, options),
                               "event_service", "事件服务", options);
  std::vector<DiagnosticCheck> rows;
  // Without a usable update URL there is nothing to probe, so that row is made directly with 0 ms.
  // The other four checks still run, and the list keeps its five rows.
  if (!update_endpoint) {
    auto [c, d, cb, e] = co_await (std::move(control) && std::move(device) && std::move(callback) && std::move(event));
    rows = {std::move(c), std::move(d), std::move(cb), std::move(e),
            DiagnosticCheck::failed("update_service", kNetworkCategory, "更新服务", 0, "UPDATE_ENDPOINT_INVALID",
                                    "构建期更新入口无效")};
    co_return rows;
  }
  auto update = within_deadline(check_endpoint("update_service", "更新服务", *update_endpoint, options), "update_service",
                                "更新服务", options);
  // The && operator returns results in operand order, not in order of completion, which keeps the
  // rows in their fixed order. A failed check is an ordinary row value, so it does not cancel the
  // others.
  auto [c, d, cb, e, u] = co_await (std::move(control) && std::move(device) && std::move(callback) &&
                                    std::move(event) && std::move(update));
  rows = {std::move(c), std::move(d), std::move(cb), std::move(e), std::move(u)};
  co_return rows;
}

}  // namespace vuru::core::diagnostics
