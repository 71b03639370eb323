#pragma once
// Local request forwarding: one browser request for a routed hostname to the route's local target
// and the target's answer back, both bodies buffered (16 MiB each), recorded in the capture store
// as a same-domain request. Every failure becomes a plain-text answer; nothing is thrown.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/capture/capture_hooks.hpp"
#include "core/common/platform_errors.hpp"
#include "core/common/uuid.hpp"
#include "core/same_domain_routing/answer_budget.hpp"
#include "core/same_domain_routing/forward_clients.hpp"
#include "core/same_domain_routing/proxy_message.hpp"
#include "core/same_domain_routing/route_table.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::same_domain_routing {

inline constexpr std::size_t kMaxRequestBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestHeaderEntries = 256;
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;

inline constexpr std::string_view kStoppingMessage = "Vexlin Vuru 本机路由服务正在停止";
inline constexpr std::string_view kRouteSwitchedMessage = "项目已经切换到公网完整链路";
// Refusals of the browser's header list; the proxy's parser refuses with the same words.
inline constexpr std::string_view kTooManyHeaders = "浏览器请求 Header 数量超过安全上限";
inline constexpr std::string_view kHeadersTooLarge = "浏览器请求 Header 大小超过安全上限";
inline constexpr std::string_view kBadHeaderName = "浏览器请求包含非法 Header 名称";
inline constexpr std::string_view kBadHeaderValue = "浏览器请求包含非法 Header 值";
inline constexpr std::string_view kResponseReadFailed = "读取本机目标响应失败";
// A local answer shed while it arrived, or that waited for room in the budget of the answers held
// at once until the forwarding's time-out.
inline constexpr std::string_view kAnswerShed = "本机路由暂存的响应超过内存上限";
// The capture record of a forwarding whose browser closed its connection before the answer.
inline constexpr std::string_view kBrowserClosed = "浏览器已关闭连接";

// What the proxy hands every connection and tunnel: the capture store and the two clients.
struct LocalForwardContext {
  std::shared_ptr<capture::CaptureHooks> debugger;  // never null (NullCaptureHooks records nothing)
  std::shared_ptr<const LocalForwardClients> clients;
};

// The browser's request body, read piece by piece from the connection that received it.
class RequestBodyReader {
 public:
  struct Piece {
    enum class Kind { data, end, failed };
    Kind kind = Kind::end;
    std::string bytes;
  };
  virtual ~RequestBodyReader() = default;
  // The next piece. A wait abandoned by a race leaves the connection unusable for more requests.
  virtual boost::asio::awaitable<Piece> next() = 0;
};

// The browser's side of the connection that asked, watched while its answer is forwarded.
class BrowserSide {
 public:
  virtual ~BrowserSide() = default;
  // Returns once the browser has closed or reset its side; not before. Takes nothing it sent.
  virtual boost::asio::awaitable<void> closed() = 0;
};

struct ForwardRequest {
  std::string method;
  std::string authority;             // addressed_authority: the record keeps its port
  HeaderPairs headers;               // as received, names as the browser spelt them
  RequestBodyReader* body = nullptr;  // owned by the connection, alive for the call; null: no body
  // Counts the local answer as it arrives; shed, it ends the forwarding. Owned by the connection,
  // alive for the call; null: not counted.
  const AnswerBudget::HeldAnswer* held_answer = nullptr;
  // Once the browser has gone, the forwarding ends: the target's transfer is cancelled and the
  // answer is not waited for. Owned by the connection, alive for the call; null: not watched.
  BrowserSide* browser = nullptr;
};

// The capture record a forwarding has open, so that a caller that abandons it can close it.
struct ForwardProgress {
  std::optional<Uuid> open_record;
};

// The forwarding itself. Always an answer.
boost::asio::awaitable<ProxyResponse> forward_to_local_target(ForwardRequest request, std::string path_and_query,
                                                              SharedRoute route, sync::CancellationToken route_token,
                                                              std::string public_scheme, LocalForwardContext context,
                                                              std::shared_ptr<ForwardProgress> progress = nullptr);

// The race both callers run: the proxy's shutdown (503 "Vexlin Vuru 本机路由服务正在停止"), the
// route's token (503 "项目已经切换到公网完整链路") and the forwarding. When a token wins, a capture
// record the forwarding had open is marked cancelled with the 503's text.
boost::asio::awaitable<ProxyResponse> race_forwarding(ForwardRequest request, std::string path_and_query,
                                                      SharedRoute route, sync::CancellationToken route_token,
                                                      sync::CancellationToken shutdown, std::string public_scheme,
                                                      LocalForwardContext context);

// The entry count (256) and byte (65,536) limits of the browser's header list, which hold for its
// entries in any order; the text of the 400 answer when one is exceeded.
Result<void, std::string> check_request_header_limits(const HeaderPairs& browser_headers);

// The headers sent to the local target (host = `host_value` last), or the text of a 400 answer.
Result<HeaderPairs, std::string> upstream_request_headers(const HeaderPairs& browser_headers,
                                                          std::string_view host_value);

// Adds the names a Connection value lists (lower-cased) to `names`; the error text on a bad item.
Result<void, std::string> parse_connection_header(std::string_view value, std::set<std::string>& names);

// The browser's answer from the target's status, headers and body.
ProxyResponse build_browser_response(std::uint16_t status, const HeaderPairs& local_headers, std::string body);

struct ForwardFailure {
  std::string code;
  std::string message;
};
ForwardFailure classify_forward_error(const HttpError& error, bool target_uses_tls);

// True for a Content-Type whose media type is text/event-stream.
bool is_event_stream(const HeaderPairs& headers);

}  // namespace vuru::core::same_domain_routing
