#pragma once
// HttpClient: the outbound HTTP client behind every outgoing request of the program (REST calls,
// probes, updates, local forwarding), built on libcurl.
//
// Design: each HttpClient owns one curl multi handle, which is its connection pool, driven through
// curl's socket interface from the io_context of the coroutine that awaits a request: the request
// is started on the awaiting thread, curl's sockets and time-outs are waited on by that
// io_context, and the completion is run on the awaiting executor, at once when the event that
// finished it arrived there. No thread of the client's own sits between the caller and the
// network, and any number of coroutines on any threads and io_contexts may share one client.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/platform_errors.hpp"
#include "core/common/result.hpp"

namespace vuru::core::net {

// Header lines in order; a repeated name appears once per value.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (compared in ASCII lower case), if any.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

enum class HttpVersionPolicy {
  http1_only,     // HTTP/1.1 only; the TLS handshake offers only the application protocol "http/1.1"
  http2_allowed,  // HTTP/2 over TLS when the server agrees (ALPN "h2"), HTTP/1.1 otherwise
};

struct HttpClientOptions {
  std::string user_agent;  // sent on every request that has no User-Agent header of its own; empty: none
  std::chrono::milliseconds connect_timeout{10000};  // name resolution, TCP connect and TLS handshake
  std::chrono::milliseconds total_timeout{30000};    // from connect start until the whole body is read
  bool follow_redirects = false;
  // When following redirects, follow only those to https addresses (a plain http hop fails).
  bool redirects_https_only = false;
  HttpVersionPolicy version = HttpVersionPolicy::http1_only;
  bool verify_tls = true;  // peer certificate chain and host name
  // One or more PEM certificates trusted as roots in addition to the system store (or to
  // `trusted_roots_pem` when that is set).
  std::optional<std::string> extra_ca_pem;
  // When set, the PEM certificates trusted as roots instead of the system store, which is then
  // not consulted at all.
  std::optional<std::string> trusted_roots_pem;
  // Pooled connections idle longer than this are not reused; none: the library's default.
  std::optional<std::chrono::seconds> idle_connection_timeout;
  // true: what an answer's connection received is acknowledged at once whenever more of the answer
  // is awaited (net/quick_ack.hpp), so that a peer that writes an answer in pieces with Nagle's
  // algorithm on is not held up by a delayed acknowledgement. For local peers.
  bool acknowledge_at_once = false;
  // No proxy is ever used: proxy environment variables cannot divert the client's traffic.

  // Tests only: curl CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT") that send a
  // public host name to a loopback listener while the URL, Host and certificate check keep the
  // name. Never set by the program.
  std::vector<std::string> connect_to_for_test;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ... or any other token
  // Absolute http or https URL; its path and query are sent as written (no dot segment removed).
  std::string url;
  // Sent in order after the ones the client adds itself (Host, the user agent, "Accept: */*");
  // a header of the same name replaces the client's. A repeated name adds a value.
  HttpHeaders headers;
  // Names (any case) whose values never appear in errors. "authorization" and
  // "proxy-authorization" are always treated as sensitive.
  std::vector<std::string> sensitive_header_names;
  // Sent as is with its Content-Length; no Content-Type or Expect header is added. Without a
  // body, POST, PUT and PATCH say "Content-Length: 0" and other methods send no framing at all.
  std::optional<std::string> body;
  // Required. The response body is refused once it exceeds this many bytes: a declared
  // Content-Length above it fails as soon as the head arrives, any other body as soon as it grows
  // past it. The default admits only an empty body.
  std::size_t max_response_body_bytes = 0;
  // false: the body is not kept. Its bytes are discarded as they arrive so the connection stays
  // reusable; once more than max_response_body_bytes would arrive, the exchange ends there
  // successfully and the connection is closed.
  bool read_body = true;
  // When set, called inside the client's work once the final response head has arrived and before
  // any body byte is read. Returning false leaves the body unread: the response is returned with
  // an empty body, and when a body follows the exchange ends right there and the connection is
  // closed (an event stream that never ends, for one). Must be quick and must not call back into
  // the client; an exception counts as false.
  std::function<bool(std::uint16_t status, const HttpHeaders& headers)> wants_body;
  // When set, called inside the client's work after each chunk of the kept body has been appended,
  // with the chunk's length and the declared Content-Length (none when absent or unreadable).
  // Must be quick and must not call back into the client; an exception is swallowed.
  std::function<void(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes)> on_body_chunk;
  // When set, asked inside the client's work before each chunk of the kept body is appended, with
  // the bytes the body holds with it and the declared Content-Length. false pauses the exchange:
  // the chunk is not taken and nothing more is read until `resume` is called (from any thread, at
  // any time; once the exchange has ended it does nothing), when the chunk is offered again. The
  // time-outs keep running while it is paused. Must be quick and must not call back into the
  // client; an exception counts as true.
  std::function<bool(std::size_t body_bytes, std::optional<std::uint64_t> total_bytes,
                     const std::function<void()>& resume)>
      admit_body;
  std::optional<std::chrono::milliseconds> total_timeout;  // overrides the client's for this request
  std::optional<bool> verify_tls;                          // overrides the client's for this request
  // false: no "Accept: */*" is added when the request has no Accept header (forwarded requests
  // carry only the headers they came with).
  bool send_default_accept = true;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // as received, in order, without the status line
  std::string body;     // empty when the body was not read
  std::string http_version;  // "HTTP/1.0", "HTTP/1.1" or "HTTP/2"

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

namespace detail {
class HttpEngine;
}

class HttpClient {
 public:
  // Builds a client. Fails with kind builder when an option is invalid (a user agent with a line
  // break, an extra CA that is not PEM), other when curl cannot be set up.
  static Result<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options);

  // Requests still in flight complete with kind other ("the HTTP client was shut down") on their
  // executors; an awaitable obtained earlier and awaited afterwards fails the same way at once.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs one exchange. Completes on the executor of the awaiting coroutine, which must stay alive
  // until then. A redirect is returned as a normal response unless the client follows redirects.
  //
  // Errors: builder when the request is malformed (method, URL, a header name that is not a token,
  // a header value with CR, LF or NUL; nothing is sent), connect, tls, timeout (io_timed_out set),
  // request (sending failed or the server closed without answering), body (reading failed or the
  // body exceeds its cap: "response body exceeds N bytes"), decode (not an HTTP answer), redirect
  // (too many redirects), other (cancelled, client shut down). No message holds the value of a
  // sensitive header.
  //
  // Honours per-operation cancellation (any type): the transfer is removed from the pool and the
  // operation completes with kind other, "the request was cancelled". The awaitable does not
  // refer to this object, so the client may be destroyed while it is pending. On an io_context run
  // by several threads, await from a strand, as for any Asio operation that is cancelled. When the
  // io_context of a pending request is destroyed, the request is dropped with it.
  boost::asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request);

 private:
  explicit HttpClient(std::shared_ptr<detail::HttpEngine> engine);
  std::shared_ptr<detail::HttpEngine> engine_;
};

}  // namespace vuru::core::net
