/*
 * Carries one browser request to its local target and turns the target's answer, or the failure,
 * into the browser's response. race_forwarding is the outer layer: it runs forward_to_local_target
 * against shutdown and the route's cancellation. The inner layer checks the header limits, reads
 * the body whole, builds URL and headers, begins the capture record and only then sends, again
 * racing the transfer against whatever may end it early. Both layers share a ForwardProgress,
 * whose open_record is set only while a record still lacks its ending, so whichever layer stops
 * the work can end it once.
 */
#include "core/same_domain_routing/forwarding.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <variant>

#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/common/uuid_v7.hpp"

namespace vuru::core::same_domain_routing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kBodyTooLarge = "请求正文超过 16 MiB 本机路由上限";
constexpr std::string_view kBodyReadFailed = "读取浏览器请求正文失败";
constexpr std::string_view kRouteRemovedDuringBody = "项目路由已经被移除";
constexpr std::string_view kNoTargetUrl = "无法构造本机目标地址";
constexpr std::string_view kNoHostValue = "项目 Host 策略无效";
constexpr std::string_view kBadHostResult = "项目 Host 策略结果无效";
constexpr std::string_view kBadConnectionList = "Connection Header 包含非法名称";
constexpr std::string_view kSseRefused = "当前版本暂不支持 SSE 流式响应";
constexpr std::string_view kResponseTooLarge = "本机目标响应超过 16 MiB 上限";
// How often a forwarding whose answer may wait lets the budget look at the pace again.
constexpr std::chrono::seconds kBudgetRecheckInterval{1};
constexpr std::string_view kRequestIdUnavailable = random_unavailable_message<"无法转发请求">;

// Names that concern one connection only and are dropped in both directions. Content-Length and
// the proxy authentication headers are dropped separately by the functions that build each
// direction.
constexpr std::array<std::string_view, 7> kHopByHop = {"connection", "keep-alive", "proxy-connection", "te",
                                                      "trailer",    "transfer-encoding", "upgrade"};

// The comparison is exact, so the caller must fold the name to lower case first.
bool is_hop_by_hop(std::string_view lower) {
  return std::find(kHopByHop.begin(), kHopByHop.end(), lower) != kHopByHop.end();
}

// A header name folded to lower case, or nothing when it is not a token.
std::optional<std::string> header_name(std::string_view name) {
  if (!is_http_token(name)) return std::nullopt;
  return ascii_lower(name);
}

// Tab, 0x20-0x7E or 0x80-0xFF.
bool is_header_value(std::string_view value) {
  for (const char ch : value) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20; the
    // cast keeps UTF-8 values acceptable.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool contains_word(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Header lines of the local answer with lower-case names, as the proxy's header map holds them.
HeaderPairs lowered(const HeaderPairs& headers) {
  HeaderPairs out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.emplace_back(ascii_lower(name), value);
  return header_pairs(out);
}

std::vector<capture::CaptureHeaderLine> capture_lines(const HeaderPairs& headers) {
  std::vector<capture::CaptureHeaderLine> lines;
  lines.reserve(headers.size());
  for (const auto& [name, value] : headers) lines.push_back({name, value});
  return lines;
}

// What the client's thread saw of the answer before its body.
struct HeadSeen {
  // Atomic because the client's thread writes these and the forwarding coroutine reads them.
  // event_stream is stored before arrived, so a reader that sees arrived set also sees the final
  // event_stream.
  std::atomic<bool> arrived{false};
  std::atomic<bool> event_stream{false};
};

}  // namespace

// Adds to `names` without clearing it, so several Connection lines build up one set. A bad name
// ends the parse at once and leaves the names before it inserted; a caller that carries on after a
// failure has to clear the set itself.
Result<void, std::string> parse_connection_header(std::string_view value, std::set<std::string>& names) {
  std::size_t start = 0;
  // The `<=` lets the piece after the last comma be visited. For `close, X-Trace` (14 characters)
  // the comma at 5 gives `close` and start 6; the rest gives `x-trace`, start becomes 15 and the
  // loop ends.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = value.substr(start, comma - start);
    start = comma + 1;
    while (!piece.empty() && is_ascii_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_ascii_space(piece.back())) piece.remove_suffix(1);
    // Empty pieces, from `a,,b`, a trailing comma or an empty value, are skipped and not refused.
    if (piece.empty()) continue;
    auto name = header_name(piece);
    if (!name) return std::string(kBadConnectionList);
    names.insert(std::move(*name));
  }
  return {};
}

Result<void, std::string> check_request_header_limits(const HeaderPairs& browser_headers) {
  if (browser_headers.size() > kMaxRequestHeaderEntries) return std::string(kTooManyHeaders);
  std::size_t total = 0;
  for (const auto& [name, value] : browser_headers) {
    const std::size_t add = name.size() + value.size();
    // Compares with the room left, so the running total cannot pass the limit or wrap; the first
    // test keeps the subtraction from going below zero. With a limit of 100 and a total of 90, 10
    // more still fit and 11 are refused.
    if (add > kMaxRequestHeaderBytes || total > kMaxRequestHeaderBytes - add) return std::string(kHeadersTooLarge);
    total += add;
  }
  return {};
}

Result<HeaderPairs, std::string> upstream_request_headers(const HeaderPairs& browser_headers,
                                                          std::string_view host_value) {
  if (auto limits = check_request_header_limits(browser_headers); !limits) return std::move(limits).error();
  // The listed names are collected in a pass of their own, because a Connection line may come
  // after the header it names.
  std::set<std::string> listed;
  for (const auto& [name, value] : browser_headers) {
    if (ascii_lower(name) != "connection") continue;
    if (auto parsed = parse_connection_header(value, listed); !parsed) return std::move(parsed).error();
  }
  HeaderPairs out;
  out.reserve(browser_headers.size() + 1);
  for (const auto& [raw_name, value] : browser_headers) {
    auto name = header_name(raw_name);
    if (!name) return std::string(kBadHeaderName);
    // The body is sent on as one complete string, so the browser's own length and transfer framing
    // must not go with it. Host is replaced below, and Proxy-Authorization is meant for a proxy,
    // not for the target.
    if (is_hop_by_hop(*name) || *name == "content-length" || *name == "host" || *name == "proxy-authorization" ||
        listed.contains(*name)) {
      continue;
    }
    // Checked only for headers that are passed on: a control character in a dropped header does
    // not fail the request, whereas a malformed name does even if the header would be dropped.
    if (!is_header_value(value)) return std::string(kBadHeaderValue);
    out.emplace_back(std::move(*name), value);
  }
  if (!is_header_value(host_value)) return std::string(kBadHostResult);
  out.emplace_back("host", std::string(host_value));
  return out;
}

ProxyResponse build_browser_response(std::uint16_t status, const HeaderPairs& local_headers, std::string body) {
  ProxyResponse response;
  // A status that does not have three digits, such as 99 or 1000, becomes 502; the headers and
  // body are still passed on.
  response.status = status >= 100 && status <= 999 ? status : 502;
  const HeaderPairs headers = lowered(local_headers);
  std::set<std::string> listed;
  for (const auto& [name, value] : headers) {
    if (name != "connection") continue;
    // One malformed Connection line voids the whole list, including names taken from earlier
    // lines, and the answer still goes out without the fixed hop-by-hop headers. The request
    // direction is stricter and fails on the same input.
    if (!parse_connection_header(value, listed)) {
      listed.clear();
      break;
    }
  }
  for (const auto& [name, value] : headers) {
    if (is_hop_by_hop(name) || name == "content-length" || name == "proxy-authenticate" || listed.contains(name)) {
      continue;
    }
    response.headers.emplace_back(name, value);
  }
  response.body = std::move(body);
  return response;
}

// The order of the tests decides the outcome. A time-out wins even if it struck during the
// handshake. For a TLS target the error text is searched as well as the kind, so a connect error
// that mentions a certificate counts as a TLS failure; for a plain target a `tls` kind is reported
// as a failed connection.
ForwardFailure classify_forward_error(const HttpError& error, bool target_uses_tls) {
  if (error.is_timeout()) return {"LOCAL_SAME_DOMAIN_TIMEOUT", "请求本机目标服务超时"};
  if (target_uses_tls) {
    const std::string text = ascii_lower(error.text());
    if (contains_word(text, "tls") || contains_word(text, "ssl") || contains_word(text, "certificate") ||
        contains_word(text, "handshake") || error.kind == HttpErrorKind::tls) {
      return {"LOCAL_SAME_DOMAIN_TLS_FAILED", "本机 HTTPS 目标 TLS 握手或证书校验失败"};
    }
  }
  if (error.kind == HttpErrorKind::connect || error.kind == HttpErrorKind::tls) {
    return {"LOCAL_SAME_DOMAIN_CONNECT_FAILED", "无法连接本机目标服务"};
  }
  return {"LOCAL_SAME_DOMAIN_REQUEST_FAILED", "请求本机目标服务失败"};
}

// The first Content-Type line alone decides. `Text/Event-Stream; charset=utf-8` loses its
// parameter and is folded to `text/event-stream`, which matches; a value that is not visible ASCII
// counts as no event stream.
bool is_event_stream(const HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) != "content-type") continue;
    if (!is_visible_ascii(value)) return false;
    std::string_view media = value;
    if (const auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
    while (!media.empty() && is_ascii_space(media.front())) media.remove_prefix(1);
    while (!media.empty() && is_ascii_space(media.back())) media.remove_suffix(1);
    return ascii_lower(media) == "text/event-stream";
  }
  return false;
}

namespace {

// The browser's body, read whole up to its limit; the answer to give instead when the route went
// away meanwhile or the body could not be read or is too large.
asio::awaitable<std::variant<std::string, ProxyResponse>> read_request_body(RequestBodyReader* reader,
                                                                             sync::CancellationToken route_token) {
  std::string body;
  if (reader == nullptr) co_return body;
  for (;;) {
    // Each piece is raced against the route's token, so a removed route ends the wait even while
    // the browser sends nothing. Index 0 is the token, index 1 the piece.
    auto next = co_await (route_token.cancelled() || reader->next());
    if (next.index() == 0) co_return plain_text_response(413, std::string(kRouteRemovedDuringBody));
    auto piece = std::get<1>(std::move(next));
    if (piece.kind == RequestBodyReader::Piece::Kind::end) co_return body;
    if (piece.kind == RequestBodyReader::Piece::Kind::failed) co_return plain_text_response(413, std::string(kBodyReadFailed));
    // The body never grows past the limit, so the subtraction cannot wrap, and a piece too large
    // is refused before it is copied. With 10 of 16 MiB read, a piece of 6 MiB still fits.
    if (piece.bytes.size() > kMaxRequestBodyBytes - body.size()) co_return plain_text_response(413, std::string(kBodyTooLarge));
    body += piece.bytes;
  }
}

// What the capture record of a forwarded request starts with.
capture::CaptureRecordStart record_start(const ForwardRequest& request, const SameDomainRoute& route, const std::string& request_id,
                                         const std::string& public_scheme, const std::string& path_and_query,
                                         const std::string& upstream_path, const std::string& host_value,
                                         const HeaderPairs& browser_headers, const std::string& body,
                                         std::uint64_t preview_limit) {
  capture::CaptureRecordStart start;
  start.request_id = request_id;
  start.method = request.method;
  start.public_scheme = public_scheme;
  start.public_host = capture::recorded_public_host(route.hostname, request.authority);
  start.public_path_and_query = path_and_query;
  start.upstream_path_and_query = upstream_path;
  start.target_scheme = route.target_uses_tls ? "https" : "http";
  start.target_host = route.target_host;
  start.target_port = route.target_port;
  start.upstream_host = host_value;
  // These are the browser's headers before filtering, so the record also shows those the target
  // never receives.
  start.request_headers = capture_lines(browser_headers);
  start.request_body = capture::cut_body_preview(body, preview_limit);
  start.project_id = route.project_id;
  start.domain_id = route.domain_id;
  start.activation_generation = route.activation_generation;
  start.config_revision = route.config_revision;
  capture::mark_same_domain_request(start);
  return start;
}

// The request to the local target. Its answer counts against the held-answer budget from its first
// byte (its declared length, as the client takes room for it at once, or what has come), and
// `seen` learns whether its head came and named an event stream, which is not read.
core::net::HttpRequest target_request(const ForwardRequest& request, std::string url, core::net::HttpHeaders headers,
                                      std::string body, const std::shared_ptr<HeadSeen>& seen) {
  core::net::HttpRequest outgoing;
  outgoing.method = request.method;
  outgoing.url = std::move(url);
  outgoing.headers = std::move(headers);
  // An empty body stays unset, so a request with `Content-Length: 0` and one without any body go
  // out alike.
  if (!body.empty()) outgoing.body = std::move(body);
  outgoing.max_response_body_bytes = kMaxResponseBodyBytes;
  outgoing.total_timeout = kForwardRequestTimeout;
  outgoing.send_default_accept = false;
  // The callback keeps its own meter and does not refer to the request, because the client calls
  // it during the transfer. Without a held answer, no admission callback is set and only the size
  // limit above applies.
  if (request.held_answer) {
    // Without room the transfer pauses until the budget resumes it.
    outgoing.admit_body = [meter = request.held_answer->meter()](std::size_t body_bytes,
                                                                 std::optional<std::uint64_t> total_bytes,
                                                                 const std::function<void()>& resume) {
      // A declared length above the limit counts as the limit, and an unknown one as zero. The
      // larger of declared and received is held: 1,000 bytes received of 5,000 declared hold
      // 5,000, while 1,000 received with no declared length hold 1,000.
      const std::uint64_t declared = std::min<std::uint64_t>(total_bytes.value_or(0), kMaxResponseBodyBytes);
      return meter.hold_or_wait(std::max<std::size_t>(body_bytes, static_cast<std::size_t>(declared)), resume);
    };
  }
  // `seen` is captured as a shared pointer, so the flags outlive the coroutine if the client still
  // calls back after the transfer lost its race.
  outgoing.wants_body = [seen](std::uint16_t, const core::net::HttpHeaders& response_headers) {
    const bool stream = is_event_stream(response_headers);
    seen->event_stream.store(stream);
    seen->arrived.store(true);
    return !stream;
  };
  return outgoing;
}

// Lets the budget look now and then whether a browser fell behind, while the answer may wait for
// room. Never returns.
asio::awaitable<void> recheck_budget(const AnswerBudget::HeldAnswer* held) {
  // The loop must run on even without a held answer: if it returned, it would win the race in
  // forward_to_local_target as index 3, which has no branch there, and reading the answer out of
  // the variant would throw.
  asio::steady_timer timer{co_await asio::this_coro::executor};
  for (;;) {
    timer.expires_after(kBudgetRecheckInterval);
    co_await timer.async_wait(asio::use_awaitable);
    if (held) held->recheck();
  }
}

// Returns once the browser has gone; never without one to watch.
asio::awaitable<void> browser_closed(BrowserSide* browser) {
  if (browser) {
    co_await browser->closed();
    co_return;
  }
  // A timer set to the largest time point leaves the race to the other operands; this wait ends
  // only by cancellation.
  asio::steady_timer never{co_await asio::this_coro::executor, asio::steady_timer::time_point::max()};
  co_await never.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<ProxyResponse> forward_to_local_target(ForwardRequest request, std::string path_and_query,
                                                       SharedRoute route, sync::CancellationToken route_token,
                                                       std::string public_scheme, LocalForwardContext context,
                                                       std::shared_ptr<ForwardProgress> progress) {
  // A caller that does not need to follow the record may pass none; a local one spares the code
  // below a null test at every use.
  if (!progress) progress = std::make_shared<ForwardProgress>();
  const auto drawn_id = new_uuid_v7();
  if (!drawn_id) co_return plain_text_response(500, std::string(kRequestIdUnavailable));
  const std::string request_id = drawn_id->to_string();
  // The limits hold for the entries in any order: checked before the grouping (whose work grows
  // with the entries) and before the body is read.
  if (auto limits = check_request_header_limits(request.headers); !limits) {
    co_return plain_text_response(400, std::move(limits).error());
  }
  const HeaderPairs browser_headers = header_pairs(request.headers);
  auto read = co_await read_request_body(request.body, route_token);
  // Every refusal up to begin_record returns without a capture record, so neither a failed body
  // read nor a bad header shows up there.
  if (read.index() == 1) co_return std::get<1>(std::move(read));
  std::string body = std::get<0>(std::move(read));

  const std::string upstream_path = join_upstream_path(*route, path_and_query);
  auto url = local_target_url(*route, upstream_path);
  if (!url) co_return plain_text_response(502, std::string(kNoTargetUrl));
  auto host_value = upstream_host_header(*route);
  if (!host_value) co_return plain_text_response(502, std::string(kNoHostValue));
  auto headers = upstream_request_headers(browser_headers, *host_value);
  if (!headers) co_return plain_text_response(400, std::move(headers).error());

  capture::CaptureHooks& debugger = *context.debugger;
  // Begun while the body is still here to be previewed, since it is moved into the outgoing
  // request below. An empty result means that nothing is recorded; the request is forwarded all
  // the same.
  const std::optional<Uuid> record =
      debugger.begin_record(record_start(request, *route, request_id, public_scheme, path_and_query, upstream_path,
                                         *host_value, browser_headers, body, debugger.body_preview_limit()));
  // From here on race_forwarding can end the record if this coroutine is cancelled. Each ending
  // below resets the field before it completes the record, so the outer layer does not end it a
  // second time.
  progress->open_record = record;
  const auto complete_error = [&](std::string stage, std::string code, std::string message) {
    if (!record) return;
    progress->open_record.reset();
    debugger.complete_with_error(*record, capture::CaptureErrorCompletion{std::move(stage), std::move(code),
                                                                          std::move(message)});
  };

  // Only a TLS target whose route turns verification off gets the permissive client; a plain HTTP
  // target uses the verifying one.
  const bool permissive = route->target_uses_tls && !route->tls_verify;
  const auto& client = permissive ? context.clients->permissive : context.clients->verifying;
  auto seen = std::make_shared<HeadSeen>();
  // Without a held answer the default token stands in, which keeps the race's operands and their
  // indices the same.
  sync::CancellationToken shed;
  if (request.held_answer) shed = request.held_answer->shed();
  auto outgoing = target_request(request, url->serialization(), std::move(*headers), std::move(body), seen);

  // The result's index follows the operand order: 0 the route's removal, 1 shedding, 2 the answer,
  // 3 the recheck, 4 the browser's leaving. The first to finish cancels the others, and moving an
  // operand means changing the tests below.
  auto sent = co_await (route_token.cancelled() || shed.cancelled() || client->send(std::move(outgoing)) ||
                        recheck_budget(request.held_answer) || browser_closed(request.browser));
  if (sent.index() == 4) {
    // The transfer is cancelled; the connection closes without an answer.
    if (record) {
      progress->open_record.reset();
      debugger.mark_cancelled(*record, std::string(kBrowserClosed));
    }
    co_return plain_text_response(503, std::string(kBrowserClosed));
  }
  // race_forwarding watches a child of the same token, so either layer may notice the removal
  // first; both give the same text and status.
  if (sent.index() == 0) {
    if (record) {
      progress->open_record.reset();
      debugger.mark_cancelled(*record, std::string(kRouteSwitchedMessage));
    }
    co_return plain_text_response(503, std::string(kRouteSwitchedMessage));
  }
  if (sent.index() == 1) {
    // The connection closes; the answer is not written.
    complete_error("response_body", "RESPONSE_BODY_TOO_LARGE", std::string(kAnswerShed));
    co_return plain_text_response(503, std::string(kAnswerShed));
  }
  auto answer = std::get<2>(std::move(sent));
  // Has to come before the general error handling, which would report this time-out to the browser
  // as a 502.
  if (!answer && request.held_answer && request.held_answer->is_waiting()) {
    // The exchange's time-out came while the answer waited for room.
    complete_error("response_body", "RESPONSE_BODY_TOO_LARGE", std::string(kAnswerShed));
    co_return plain_text_response(503, std::string(kAnswerShed));
  }
  if (!answer) {
    const HttpError& error = answer.error();
    // The head came and names no event stream, so the failure lies in the body. The size limit is
    // recognised by the word `exceeds` in the client's error text; if that wording changes, the
    // message falls back to a failed read.
    if (seen->arrived.load() && !seen->event_stream.load()) {
      const bool too_large = error.kind == HttpErrorKind::body && contains_word(error.text(), "exceeds");
      const std::string message(too_large ? kResponseTooLarge : kResponseReadFailed);
      complete_error("response_body", "RESPONSE_BODY_TOO_LARGE", message);
      co_return plain_text_response(502, message);
    }
    // No head came, so the error is about reaching the target or waiting for it. An event stream
    // skips both branches, because refusing its body can surface as an error, and gets its 501
    // below.
    if (!seen->event_stream.load()) {
      ForwardFailure failure = classify_forward_error(error, route->target_uses_tls);
      complete_error("local_same_domain", failure.code, failure.message);
      co_return plain_text_response(502, std::move(failure.message));
    }
  }
  // The answer's own headers are tested too, so the refusal does not depend on the callback alone.
  if (seen->event_stream.load() || (answer && is_event_stream(answer->headers))) {
    complete_error("response_headers", "UNSUPPORTED_SSE", std::string(kSseRefused));
    co_return plain_text_response(501, std::string(kSseRefused));
  }
  // An answer is certain to be present here: an error without the event-stream flag returned
  // above, and one with it got the 501.
  core::net::HttpResponse& response = *answer;
  if (record) {
    progress->open_record.reset();
    capture::CaptureResponseCompletion completion;
    // The record keeps the names as the local target spelt them, as it does the browser's.
    completion.response_headers = capture_lines(header_pairs(response.headers));
    // The preview is taken before the body is moved into the browser's response at the end.
    completion.response_body = capture::cut_body_preview(response.body, debugger.body_preview_limit());
    completion.status_code = response.status;
    debugger.complete_with_response(*record, std::move(completion));
  }
  co_return build_browser_response(response.status, response.headers, std::move(response.body));
}

asio::awaitable<ProxyResponse> race_forwarding(ForwardRequest request, std::string path_and_query,
                                               SharedRoute route, sync::CancellationToken route_token,
                                               sync::CancellationToken shutdown, std::string public_scheme,
                                               LocalForwardContext context) {
  // Shared with the inner coroutine so that the record's state can still be read after that
  // coroutine has been cancelled and its locals are gone.
  auto progress = std::make_shared<ForwardProgress>();
  const sync::CancellationToken route_child = route_token.child_token();
  // Copied out because `context` is moved into the inner call, while the hooks are needed after
  // the race.
  const std::shared_ptr<capture::CaptureHooks> debugger = context.debugger;
  auto outcome = co_await (shutdown.cancelled() || route_child.cancelled() ||
                           forward_to_local_target(std::move(request), std::move(path_and_query), std::move(route),
                                                   std::move(route_token), std::move(public_scheme),
                                                   std::move(context), progress));
  if (outcome.index() == 2) co_return std::get<2>(std::move(outcome));
  const std::string_view text = outcome.index() == 0 ? kStoppingMessage : kRouteSwitchedMessage;
  // Empty when the forwarding was stopped before its record began, or had already ended it;
  // marking happens only for a record still open.
  if (progress->open_record) debugger->mark_cancelled(*progress->open_record, std::string(text));
  co_return plain_text_response(503, std::string(text));
}

}  // namespace vuru::core::same_domain_routing
