#pragma once
// The local WebSocket connection of a tunnel: connect (handshake headers, optional TLS, the open
// time-out, response-header filtering, failure classification) and the open connection the relay
// moves frames over. Beast stays inside local_connection.cpp; this header exposes plain types.
//
// Executors: connect_local_target and every LocalWebSocket operation must be awaited on one strand
// (the worker's); the connection reads in a task of its own on that strand.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/net/url.hpp"
#include "core/project_tree/cache.hpp"
#include "core/tunnel_ws/admission.hpp"
#include "core/tunnel_ws/close_rules.hpp"
#include "core/tunnel_ws/forward_error.hpp"
#include "core/tunnel_ws/handshake_headers.hpp"
#include "core/tunnel_ws/tunnel_limits.hpp"

namespace vexlin::vuru::v1 {
class WebSocketOpen;
}

namespace vuru::core::tunnel_ws {

namespace asio = boost::asio;

enum class LocalMessageKind { text, binary, ping, pong };

// Why reading the local connection failed.
enum class LocalReadFailure {
  too_large,    // a size limit of the connection was exceeded
  protocol,     // the peer broke the WebSocket protocol
  buffer_full,  // the connection's write buffer is full
  bad_utf8,     // a text message that is not valid UTF-8
  other,        // I/O, TLS, ...
};

// The next item of the local connection.
struct LocalItem {
  enum class Kind { message, close, ended, failed };
  Kind kind = Kind::ended;
  LocalMessageKind message = LocalMessageKind::text;  // for Kind::message
  std::string payload;                                // for Kind::message
  std::optional<std::uint16_t> close_code;            // for Kind::close; none when the frame had no code
  std::string close_reason;                           // for Kind::close
  LocalReadFailure failure = LocalReadFailure::other;  // for Kind::failed
  std::string error;                                   // for Kind::failed, the library's text
};

class LocalWebSocket {
 public:
  virtual ~LocalWebSocket() = default;  // drops the connection without a Close frame

  // The next message, the peer's Close, the end of the connection or a read failure. Safe to lose
  // in a `||`: an item is taken only when the wait completes.
  virtual asio::awaitable<LocalItem> next() = 0;
  // An item already read, without waiting; none while none is there, and none once the
  // connection was dropped and its items taken. For a consumer that waits on more than this
  // connection and learns of arrivals through notify_on_arrival().
  virtual std::optional<LocalItem> try_take() = 0;
  // Runs `on_arrival` on the connection's strand for every item read from now on, and when the
  // connection is dropped.
  virtual void notify_on_arrival(std::function<void()> on_arrival) = 0;
  // Writes one message and flushes it; the library's error text on failure.
  virtual asio::awaitable<Result<void, std::string>> send(LocalMessageKind kind, std::string payload) = 0;
  // Writes a Close frame and returns once it went out; the library's error text on failure. The
  // wait for the peer's answering Close runs on its own, for at most the close answer wait, and
  // keeps the connection that long even when its owner drops it.
  virtual asio::awaitable<Result<void, std::string>> send_close(std::uint16_t code, std::string reason) = 0;
  // How long a Close sent from now on waits for the peer's answer (kCloseAnswerWait unless set).
  virtual void set_close_answer_wait(std::chrono::nanoseconds wait) = 0;
  // Flushes what the library queued on its own (the answer to a ping or a Close).
  virtual asio::awaitable<Result<void, std::string>> flush() = 0;
  // Drops the connection now, without a Close frame, as the destructor does (a Close sent before
  // keeps it for its answer); a waiting next() then ends with Kind::ended once the items already
  // read are taken.
  virtual void drop() noexcept = 0;
};

struct ConnectedLocalWebSocket {
  std::unique_ptr<LocalWebSocket> connection;
  std::vector<RawHeader> response_headers;  // filtered, lower-case names
  std::vector<RawHeader> handshake_headers;  // every header of the local 101, as received
};

// How connect_local_target checks the local server's choice of subprotocol.
enum class SubprotocolCheck {
  // One of the requested ones, and one when any was requested; and no extension, none being
  // offered (RFC 6455 4.1).
  agreement,
  // Left to the caller (local routing applies check_local_subprotocol and drops extensions).
  caller,
};

struct OpenedLocalWebSocket {
  std::unique_ptr<LocalWebSocket> connection;
  std::vector<RawHeader> response_headers;
  LocalWebSocketTarget target;
};

// A connect failure as the libraries describe it: the error's display text, then each cause.
struct ConnectFailure {
  std::vector<std::string> chain;
};

// LOCAL_WEBSOCKET_TLS_FAILED (wss and a TLS word anywhere in the chain), else
// LOCAL_WEBSOCKET_CONNECT_FAILED (connect words in the outer text), else
// LOCAL_WEBSOCKET_HANDSHAKE_FAILED.
LocalForwardError classify_connect_error(const ConnectFailure& error, std::string_view url_scheme);

// Connects to `url` with the filtered `request_headers` and Host `upstream_host`; the whole of
// resolve, connect, TLS and upgrade is bounded by `open_timeout`.
asio::awaitable<Result<ConnectedLocalWebSocket, LocalForwardError>> connect_local_target(
    const core::net::Url& url, const std::vector<RawHeader>& request_headers, std::string upstream_host, bool tls_verify,
    std::uint64_t max_frame_size, std::uint64_t max_buffer_size, std::chrono::milliseconds open_timeout,
    SubprotocolCheck subprotocol_check = SubprotocolCheck::agreement);

// The handshake task of one WebSocketOpen: admission, then the connect with the session's limits.
asio::awaitable<Result<OpenedLocalWebSocket, LocalForwardError>> open_local_connection(
    ::vexlin::vuru::v1::WebSocketOpen open, project_tree::SharedIndexedTree tree, WebSocketTunnelLimits limits);

// The headers of a WebSocketOpen as raw pairs.
std::vector<RawHeader> raw_headers(const ::vexlin::vuru::v1::WebSocketOpen& open);

}  // namespace vuru::core::tunnel_ws
