#pragma once
// The HTTP/1.1 exchange of the tunnel's workers with their local targets, over kept-alive
// connections held per io_context.
//
// A worker serves one request at a time, so an exchange takes an idle connection to the same
// target (or opens one), writes the request, reads the answer and puts the connection back when
// it may carry another request: the answer was framed by a length or as chunked (an answer with
// both a transfer coding and a length is refused), and nothing at all came after it. An idle
// connection is not reused after kLocalIdleTimeout or when the target has closed it (or sent
// anything unasked). On a reused connection, a request that could not be written at all is sent
// once more on a new one, and so is a GET, HEAD, OPTIONS or TRACE whose connection ended (closed
// or reset) before a byte of its answer; any other request is never sent twice. A target's answer
// that arrived whole is delivered even when the request's body could not all be written.
//
// Each failed exchange but a cancelled one logs a warning with the target's origin and the cause,
// at most a few a minute per connector.
//
// No proxy is used. https targets are verified against the built-in public roots (never the
// system store) plus an optional extra root for tests, with the host name checked; or not at all
// when the target's configuration says so. The errors are those of net::HttpClient::send, by kind
// and, for a body over its cap, by text.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/platform_errors.hpp"
#include "core/net/http_client.hpp"

namespace vuru::core::tunnel_http {

inline constexpr std::chrono::seconds kLocalConnectTimeout{10};
inline constexpr std::chrono::seconds kLocalIdleTimeout{90};
// Idle connections kept per io_context, over every target: at least one per worker.
inline constexpr std::size_t kMaxIdleLocalConnections = 64;
// The largest response head read (status line and fields).
inline constexpr std::uint32_t kMaxLocalResponseHeadBytes = 300 * 1024;
// The most a chunked body's extensions and trailers may hold together, and the most input the
// parser may hold unparsed in such a body (a chunk-size line or the trailers not yet whole).
inline constexpr std::uint32_t kMaxLocalResponseTrailerBytes = 64 * 1024;

// Asked once the final response head is in, before any body byte is read. false leaves the body
// unread: the answer comes back with an empty body, and the connection is closed when a body was
// to follow. Runs inside the exchange; must not throw.
class LocalHeadCheck {
 public:
  virtual bool wants_body(std::uint16_t status, const net::HttpHeaders& headers) = 0;

 protected:
  ~LocalHeadCheck() = default;
};

struct LocalExchangeRequest {
  std::string_view host;  // a name or an IP literal without brackets
  std::uint16_t port = 0;
  bool secure = false;
  bool verify_tls = true;  // https only
  std::string_view method;
  std::string_view target;  // origin form, sent as is
  // In order; names are tokens, values hold no CR, LF or NUL (else nothing is sent).
  const net::HttpHeaders* headers = nullptr;
  // Sent with its Content-Length when not empty; POST, PUT and PATCH without one say
  // "Content-Length: 0".
  std::string_view body;
  std::uint64_t max_response_body_bytes = 0;
  std::chrono::milliseconds total_timeout{0};  // from the start until the whole body is read
  LocalHeadCheck* head_check = nullptr;        // null: every body is wanted
};

struct LocalAnswer {
  std::uint16_t status = 0;
  net::HttpHeaders headers;  // as received, in order
  std::string body;          // empty when the head check did not want it
};

struct LocalExchangeError {
  HttpError error;
  bool after_head = false;  // the final head had arrived
};

class LocalConnector {
 public:
  // The TLS settings of both kinds of https target; kind builder when the extra root is not PEM.
  static Result<std::shared_ptr<LocalConnector>, HttpError> create(std::string user_agent,
                                                                   std::optional<std::string> extra_root_pem);
  ~LocalConnector();
  LocalConnector(const LocalConnector&) = delete;
  LocalConnector& operator=(const LocalConnector&) = delete;

  // One exchange, on the awaiting coroutine's executor (a strand where the io_context has several
  // threads). Honours a terminal cancellation of the awaiting coroutine: the connection is closed
  // and the exchange fails with kind other, "the request was cancelled".
  boost::asio::awaitable<Result<LocalAnswer, LocalExchangeError>> exchange(const LocalExchangeRequest& request) const;

  // Connections this connector opened so far (tests).
  std::uint64_t connections_opened() const noexcept;

  struct Impl;

 private:
  explicit LocalConnector(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vuru::core::tunnel_http
