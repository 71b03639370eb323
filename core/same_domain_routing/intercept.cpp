/*
 * Answers requests that arrive inside an intercepted TLS connection for one project hostname. A
 * request is first held to that hostname, then either forwarded to the route's local target or, if
 * it asks for a WebSocket, taken through a handshake. The handshake checks the browser's headers,
 * opens the local WebSocket and only then builds the browser's response fields, so a local failure
 * can still be told as a plain HTTP answer. The outcome is either a ProxyResponse or a
 * WebSocketUpgrade that carries the open local connection to the caller.
 */
#include <openssl/sha.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/http_token.hpp"
#include "core/log/log.hpp"
#include "core/same_domain_routing/dispatch.hpp"
#include "core/tunnel_ws/handshake_headers.hpp"
#include "core/tunnel_ws/local_connection.hpp"

namespace vuru::core::same_domain_routing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "same_domain_routing";
constexpr std::string_view kHostMismatch = "TLS 连接中的 Host 与精确项目域名不一致";
constexpr std::string_view kNotUpgrade = "请求不是有效 WebSocket Upgrade";
constexpr std::string_view kNoVersion = "WebSocket 请求缺少版本";
constexpr std::string_view kWrongVersion = "只支持 WebSocket Version 13";
constexpr std::string_view kNoKey = "WebSocket 请求缺少 Sec-WebSocket-Key";
constexpr std::string_view kKeyEncoding = "Sec-WebSocket-Key 编码无效";
constexpr std::string_view kKeyLength = "Sec-WebSocket-Key 长度无效";
constexpr std::string_view kNoWsUrl = "无法构造本机 WebSocket 目标地址";
constexpr std::string_view kNoWsScheme = "无法构造本机 WebSocket 目标协议";
constexpr std::string_view kNoWsHost = "项目 WebSocket Host 策略无效";
constexpr std::string_view kWsConnectFailed = "无法连接本机 WebSocket 服务";
constexpr std::string_view kBadSubprotocolValue = "本机 WebSocket 子协议无效";
constexpr std::string_view kBadResponseName = "本机 WebSocket 响应 Header 名称无效";
constexpr std::string_view kBadResponseValue = "本机 WebSocket 响应 Header 值无效";
// Fixed by the WebSocket protocol (RFC 6455): the browser hashes its key with this same text, so
// any change here makes it reject every handshake.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

constexpr std::uint64_t kWebSocketMaxMessage = 2 * 1024 * 1024;
constexpr std::uint64_t kWebSocketMaxUnsent = 4 * 1024 * 1024;
// The open time-out is 10 s; the connect gets it less half a second.
constexpr std::chrono::milliseconds kWebSocketOpenTimeout{9500};

// Response headers of the local target that are not passed on, since the browser's handshake has
// its own values for them or goes without. Names must be lower case, because the lookup compares
// them with a lowered name.
constexpr std::array<std::string_view, 9> kHandshakeOwnNames = {
    "upgrade",          "connection",           "content-length",         "transfer-encoding",       "sec-websocket-key",
    "sec-websocket-accept", "sec-websocket-version", "sec-websocket-protocol", "sec-websocket-extensions"};

// Returns a view into the caller's text, so the result lives no longer than that text. A text of
// blanks only becomes empty.
std::string_view trim_ascii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The answer when the local WebSocket connection cannot be opened, after its debug event.
ProxyResponse local_connect_failed(const SameDomainRoute& route, const tunnel_ws::LocalForwardError& error) {
  // The detailed error goes only to the log; the browser gets the same general 502 text whatever
  // went wrong.
  log::event(log::Level::debug, kLogTarget, "同域本机 WebSocket 上游握手失败：" + std::string(error.code) + "：" + error.message,
             {{"project_id", route.project_id.to_string()},
              {"domain_id", route.domain_id.to_string()},
              {"code", "LOCAL_SAME_DOMAIN_WEBSOCKET_OPEN_FAILED"}});
  return plain_text_response(502, std::string(kWsConnectFailed));
}

asio::awaitable<ProxyResponse> forward_in_tunnel(ProxyRequestHead request, RequestBodyReader* body,
                                                 std::string path_and_query, const InterceptContext& context,
                                                 const AnswerBudget::HeldAnswer* held, BrowserSide* browser) {
  // Braced initialisers run left to right, so addressed_authority reads the Host header before the
  // next element moves the headers away. Reordering these fields could leave the authority empty.
  ForwardRequest forward{std::move(request.method), addressed_authority(request), std::move(request.headers), body,
                         held, browser};
  co_return co_await race_forwarding(std::move(forward), std::move(path_and_query), context.route, context.route_token,
                                     context.shutdown, "https", context.forward);
}

// Holds references across its suspensions, so the caller must keep request, path and context alive
// until it finishes; handle_intercepted_request does so by awaiting it with all three in its own
// frame.
asio::awaitable<InterceptOutcome> upgrade_intercepted_websocket(const ProxyRequestHead& request,
                                                                const std::string& path_and_query,
                                                                const InterceptContext& context) {
  auto key = validate_websocket_handshake(request);
  if (!key) co_return plain_text_response(400, std::move(key).error().message);
  const SameDomainRoute& route = *context.route;
  auto http_url = local_target_url(route, join_upstream_path(route, path_and_query));
  if (!http_url) co_return plain_text_response(502, std::string(kNoWsUrl));
  // The ws(s) origin of the same target, with the path the browser sent kept as it is.
  auto ws_origin = core::net::Url::parse((route.target_uses_tls ? "wss://" : "ws://") + target_authority(route));
  // A failed parse is carried over into ws_url, so the single check below covers both steps.
  auto ws_url = ws_origin ? ws_origin->with_request_target(http_url->request_target()) : ws_origin;
  if (!ws_url) co_return plain_text_response(502, std::string(kNoWsScheme));
  auto host_value = upstream_host_header(route);
  if (!host_value) co_return plain_text_response(502, std::string(kNoWsHost));
  // The local connect refuses a list over these limits before it connects; checked here first,
  // before the grouping, with the same answer.
  if (auto limits = check_request_header_limits(request.headers); !limits) {
    co_return local_connect_failed(route, tunnel_ws::request_failure(std::move(limits).error()));
  }
  const HeaderPairs browser_headers = header_pairs(request.headers);

  // The child token serves twice: it ends the connect if the route is cancelled, and it goes out
  // with the upgrade so that the same signal also covers the connection afterwards.
  const sync::CancellationToken route_child = context.route_token.child_token();
  // The first operand to finish wins and the others are cancelled. The result index follows the
  // operand order: 0 is shutdown, 1 the route's cancellation, 2 the connect, so adding or moving
  // an operand changes the checks below.
  auto connected = co_await (context.shutdown.cancelled() || route_child.cancelled() ||
                             tunnel_ws::connect_local_target(*ws_url, browser_headers, *host_value, route.tls_verify,
                                                             kWebSocketMaxMessage, kWebSocketMaxUnsent,
                                                             kWebSocketOpenTimeout, tunnel_ws::SubprotocolCheck::caller));
  if (connected.index() == 0) co_return plain_text_response(503, std::string(kStoppingMessage));
  if (connected.index() == 1) co_return plain_text_response(503, std::string(kRouteSwitchedMessage));
  auto opened = std::get<2>(std::move(connected));
  if (!opened) co_return local_connect_failed(route, opened.error());
  // The subprotocol is checked only after the connect has succeeded, comparing the local answer
  // with what the browser sent; a failure here gives 502 with its own message instead of the
  // general connect text.
  auto subprotocol = tunnel_ws::check_local_subprotocol(opened->handshake_headers, browser_headers);
  if (!subprotocol) co_return plain_text_response(502, std::move(subprotocol).error().message);
  auto response = websocket_upgrade_response(*key, *subprotocol, opened->handshake_headers);
  if (!response) co_return plain_text_response(502, std::move(response).error());
  WebSocketUpgrade upgrade;
  upgrade.response_headers = std::move(*response);
  // Ownership of the open connection moves into the outcome; on the earlier returns it ends with
  // this coroutine.
  upgrade.local = std::move(opened->connection);
  upgrade.route_child = route_child;
  upgrade.route = context.route;
  co_return upgrade;
}

}  // namespace

// The Upgrade value must be "websocket" as a whole, in any case, while Connection is searched as a
// comma-separated list. A false result is no error: handle_intercepted_request then forwards the
// request as ordinary HTTP.
bool is_websocket_upgrade_request(const ProxyRequestHead& request) {
  if (request.method != "GET") return false;
  const auto upgrade = request.first("upgrade");
  if (!upgrade || !is_visible_ascii(*upgrade) || ascii_lower(*upgrade) != "websocket") return false;
  const auto connection = request.first("connection");
  if (!connection || !is_visible_ascii(*connection)) return false;
  std::string_view rest = *connection;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // For "keep-alive, Upgrade" the first piece is "keep-alive" and the rest " Upgrade", which
    // matches once trimmed and lowered. Without a comma, substr takes all that is left, so the
    // last piece is tested before the loop gives up.
    if (ascii_lower(trim_ascii(rest.substr(0, comma))) == "upgrade") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Returns the trimmed key text, not the decoded bytes, because the accept value is computed over
// the text. The checks run from general to specific, so the refusal names the first thing that is
// wrong.
Result<std::string, Refusal> validate_websocket_handshake(const ProxyRequestHead& request) {
  if (!is_websocket_upgrade_request(request)) return Refusal{std::string(kNotUpgrade)};
  const auto version = request.first("sec-websocket-version");
  if (!version || !is_visible_ascii(*version)) return Refusal{std::string(kNoVersion)};
  if (trim_ascii(*version) != "13") return Refusal{std::string(kWrongVersion)};
  const auto key = request.first("sec-websocket-key");
  if (!key || !is_visible_ascii(*key) || trim_ascii(*key).empty()) return Refusal{std::string(kNoKey)};
  const std::string_view trimmed = trim_ascii(*key);
  const auto decoded = base64_decode_canonical(trimmed);
  if (!decoded) return Refusal{std::string(kKeyEncoding)};
  // The protocol asks for a 16-byte nonce, which is 24 base64 characters including the "==" at the
  // end.
  if (decoded->size() != 16) return Refusal{std::string(kKeyLength)};
  return std::string(trimmed);
}

// Hashes the key text followed by the GUID and encodes the raw 20-byte digest, not its hex form,
// which gives 28 characters. The key must already be trimmed, since a stray blank would change the
// hash.
std::string websocket_accept_value(std::string_view key) {
  const std::string input = std::string(key) + std::string(kWebSocketGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64_encode(std::string_view{reinterpret_cast<const char*>(digest), sizeof digest});
}

// Puts the handshake's own fields first, then the local target's remaining headers in their order,
// repeats included. One bad name or value fails the whole response instead of being dropped.
Result<HeaderPairs, std::string> websocket_upgrade_response(std::string_view key,
                                                            const std::optional<std::string>& subprotocol,
                                                            const HeaderPairs& local_headers) {
  HeaderPairs fields = {{"connection", "Upgrade"}, {"upgrade", "websocket"},
                        {"sec-websocket-accept", websocket_accept_value(key)}};
  if (subprotocol) {
    if (!is_visible_ascii(*subprotocol)) return std::string(kBadSubprotocolValue);
    fields.emplace_back("sec-websocket-protocol", *subprotocol);
  }
  for (const auto& [name, value] : local_headers) {
    const std::string lower = ascii_lower(name);
    // Skipped before the validity checks, so a malformed value in one of these headers does not
    // fail the upgrade.
    if (std::find(kHandshakeOwnNames.begin(), kHandshakeOwnNames.end(), lower) != kHandshakeOwnNames.end()) continue;
    if (!is_http_token(name)) return std::string(kBadResponseName);
    if (!is_visible_ascii(value)) return std::string(kBadResponseValue);
    fields.emplace_back(lower, value);
  }
  return fields;
}

// Takes the request and context by value, so they live in the coroutine frame while the work
// suspends; body, held and browser stay the caller's and must outlive the call.
asio::awaitable<InterceptOutcome> handle_intercepted_request(ProxyRequestHead request, RequestBodyReader* body,
                                                             InterceptContext context,
                                                             const AnswerBudget::HeldAnswer* held,
                                                             BrowserSide* browser) {
  auto host = proxy_request_host(request);
  if (!host) co_return plain_text_response(400, std::move(host).error().message);
  // Compares the normalised host without its port. It comes before the upgrade test, so WebSocket
  // requests are held to the same hostname.
  if (*host != context.hostname) co_return plain_text_response(421, std::string(kHostMismatch));
  std::string path_and_query = split_request_target(request.target).path_and_query;
  if (path_and_query.empty()) path_and_query = "/";
  if (is_websocket_upgrade_request(request)) {
    co_return co_await upgrade_intercepted_websocket(request, path_and_query, context);
  }
  co_return co_await forward_in_tunnel(std::move(request), body, std::move(path_and_query), context, held, browser);
}

}  // namespace vuru::core::same_domain_routing
