#include "core/tunnel_http/local_exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/ssl.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/api/web_pki_roots.hpp"
#include "core/common/ascii.hpp"
#include "core/common/http_token.hpp"
#include "core/log/log.hpp"
#include "core/net/http_trust.hpp"
#include "core/tunnel_common/local_connect.hpp"
#include "core/tunnel_http/admission.hpp"
#include "core/tunnel_http/local_connection_pool.hpp"
#include "core/tunnel_http/log_rate.hpp"

namespace vuru::core::tunnel_http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr auto kIo = asio::as_tuple(asio::use_awaitable);
// Bytes asked of the socket per read: a large body arrives in few reads.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// Fields of a response head with room made for them at once.
constexpr std::size_t kUsualResponseFields = 16;
constexpr unsigned char kHttp11Alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr std::string_view kCancelled = "the request was cancelled";
// The HTTP workers' log target.
constexpr std::string_view kExchangeLogTarget = "vexlin_vuru_core::http_worker";
// Failed exchanges logged per connector and window; the rest are counted in the next line.
constexpr std::uint32_t kFailureLinesPerWindow = 20;
constexpr std::chrono::minutes kFailureLogWindow{1};

std::atomic<std::uint64_t> next_connector_id{1};

HttpError http_error(HttpErrorKind kind, std::string_view what, const error_code& ec = {}) {
  std::string message(what);
  if (ec) {
    message += ": ";
    message += ec.message();
  }
  HttpError error{kind, std::move(message)};
  error.io_timed_out = kind == HttpErrorKind::timeout;
  return error;
}

bool is_tls_error(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category();
}

// Methods a client may send again when a kept-alive connection closes before their answer.
bool is_safe_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// The end of a body that runs until the connection closes; a TLS peer may skip its close_notify.
bool is_end_of_stream(const error_code& ec) { return ec == asio::error::eof || ec == ssl::error::stream_truncated; }

// The ways a connection can end before a byte of an answer: a close or a reset.
bool is_connection_end(const error_code& ec) { return is_end_of_stream(ec) || ec == asio::error::connection_reset; }


// A response head and body, straight into the answer: fields as received, the body within its
// cap. A head with both Transfer-Encoding and Content-Length is refused (the parser itself refuses
// only some orders of the two), and chunk extensions and trailers count against their own limit,
// which the parser does not bound.
class ResponseReader final : public http::basic_parser<false> {
 public:
  ResponseReader(LocalAnswer& answer, std::uint64_t cap) : answer_{answer}, cap_{cap} {
    header_limit(kMaxLocalResponseHeadBytes);
    body_limit(boost::none);
  }

  bool is_over_cap() const noexcept { return is_over_cap_; }

 private:
  void on_request_impl(http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, error_code&) override {
    answer_.status = static_cast<std::uint16_t>(code);
    answer_.headers.clear();
    // Room for a usual head's fields without growing the list field by field.
    answer_.headers.reserve(kUsualResponseFields);
  }
  void on_field_impl(http::field field, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (is_header_done()) {
      // A trailer: its bytes as written, with ": " and the line end.
      if (!count_framing(name.size() + value.size() + 4, ec)) return;
    } else if (field == http::field::transfer_encoding || field == http::field::content_length) {
      const bool is_coding = field == http::field::transfer_encoding;
      if (is_coding ? has_length_ : has_coding_) {
        ec = http::error::bad_transfer_encoding;
        return;
      }
      (is_coding ? has_coding_ : has_length_) = true;
    }
    answer_.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return append(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view extensions, error_code& ec) override {
    count_framing(extensions.size(), ec);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return append(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t append(beast::string_view body, error_code& ec) {
    if (body.size() > cap_ - answer_.body.size()) {
      is_over_cap_ = true;
      ec = http::error::body_limit;
      return 0;
    }
    answer_.body.append(body.data(), body.size());
    return body.size();
  }

  bool count_framing(std::size_t bytes, error_code& ec) {
    framing_bytes_ += bytes;
    if (framing_bytes_ <= kMaxLocalResponseTrailerBytes) return true;
    ec = http::error::header_limit;
    return false;
  }

  LocalAnswer& answer_;
  const std::uint64_t cap_;
  bool is_over_cap_ = false;
  bool has_coding_ = false;
  bool has_length_ = false;
  std::uint64_t framing_bytes_ = 0;  // chunk extensions and trailers so far
};

HttpError body_over_cap(std::uint64_t cap) {
  HttpError error{HttpErrorKind::body, "response body exceeds " + std::to_string(cap) + " bytes"};
  error.is_body_too_large = true;
  return error;
}

// Kind builder on a malformed method, target or header: nothing of such a request is sent.
Result<void, HttpError> check_request(const LocalExchangeRequest& r) {
  if (!is_http_token(r.method)) return HttpError{HttpErrorKind::builder, "the request method is not a valid token"};
  if (r.method == "HEAD" && !r.body.empty()) return HttpError{HttpErrorKind::builder, "a HEAD request cannot carry a body"};
  const bool is_origin_form = !r.target.empty() && r.target.front() == '/' &&
                              std::none_of(r.target.begin(), r.target.end(), [](char c) {
                                return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#';
                              });
  if (!is_origin_form) return HttpError{HttpErrorKind::builder, "the request target is not a valid path"};
  if (r.headers != nullptr) {
    for (const auto& [name, value] : *r.headers) {
      if (!is_http_token(name)) return HttpError{HttpErrorKind::builder, "a header name is not a valid token"};
      // The value is never quoted: it may be a credential.
      if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
        return HttpError{HttpErrorKind::builder, "the value of header \"" + name + "\" holds a line break or a NUL byte"};
      }
    }
  }
  if (r.total_timeout.count() <= 0) return HttpError{HttpErrorKind::builder, "the time-out must be positive"};
  return {};
}

// The head of a checked request, in the connection's buffer.
void write_head(std::string& head, const LocalExchangeRequest& r, std::string_view user_agent) {
  head.clear();
  head.append(r.method).append(" ").append(r.target).append(" HTTP/1.1\r\n");
  bool has_user_agent = false;
  if (r.headers != nullptr) {
    for (const auto& [name, value] : *r.headers) has_user_agent = has_user_agent || ascii_iequals(name, "user-agent");
  }
  if (!has_user_agent && !user_agent.empty()) head.append("User-Agent: ").append(user_agent).append("\r\n");
  if (r.headers != nullptr) {
    for (const auto& [name, value] : *r.headers) head.append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
  }
  if (!r.body.empty()) {
    head.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
  } else if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    head.append("Content-Length: 0\r\n");
  }
  head.append("\r\n");
}

// How one attempt on a connection ended.
struct Attempt {
  Result<LocalAnswer, LocalExchangeError> result = LocalExchangeError{};
  bool is_unsent = false;   // not a byte of the request left
  bool is_unanswered = false;  // sent, and the connection ended before a byte of an answer
  bool is_reusable = false;  // the connection may carry the next request
};

LocalExchangeError failure(HttpError error, bool after_head = false) { return LocalExchangeError{std::move(error), after_head}; }

// One attempt's connection and request, and what went wrong on the way that an error must tell.
struct AttemptRun {
  LocalConnection& c;
  const LocalExchangeRequest& r;
  bool after_head = false;  // the final head has arrived
  error_code write_failed;  // the request could not all be written

  // The attempt's failure: the connection is closed (its time-out, an abort or `ec` says why).
  LocalExchangeError ended(HttpErrorKind kind, std::string_view what, const error_code& ec) {
    c.disarm();
    if (c.timed_out) {
      return failure(http_error(HttpErrorKind::timeout, after_head ? "reading the response timed out"
                                                                   : "the request timed out"), after_head);
    }
    c.close();
    if (ec == asio::error::operation_aborted) return failure(http_error(HttpErrorKind::other, kCancelled), after_head);
    // Without a whole answer, a request that could not be written failed for that reason.
    if (write_failed) {
      return failure(http_error(is_tls_error(write_failed) ? HttpErrorKind::tls : HttpErrorKind::request,
                                "sending the request failed", write_failed), after_head);
    }
    return failure(http_error(kind, what, ec), after_head);
  }

  // A body over its cap: the connection is closed.
  LocalExchangeError over_cap() {
    c.disarm();
    c.close();
    return failure(body_over_cap(r.max_response_body_bytes), true);
  }
};

// Reads up to the final response head, skipping interim 1xx answers, through a reader made anew
// for each. False: the attempt failed, as `out` says.
asio::awaitable<bool> read_head(AttemptRun& run, LocalAnswer& answer, std::optional<ResponseReader>& reader,
                                Attempt& out) {
  LocalConnection& c = run.c;
  bool got_any = false;
  for (;;) {
    reader.emplace(answer, run.r.max_response_body_bytes);
    if (run.r.method == "HEAD") reader->skip(true);
    error_code ec;
    for (;;) {
      if (c.input.size() != 0) {
        const std::size_t used = reader->put(c.input.data(), ec);
        c.input.consume(used);
        if (!ec && reader->is_header_done()) break;
        if (ec && ec != http::error::need_more) {
          out.result = run.ended(HttpErrorKind::decode, "the server's answer is not valid HTTP", ec);
          co_return false;
        }
        ec = {};
      }
      if (got_any) c.acknowledge_at_once();
      auto [read_ec, read] = co_await c.read_some(c.input.prepare(kReadChunkBytes));
      c.input.commit(read);
      got_any = got_any || read != 0;
      if (read_ec) {
        out.is_unanswered = !got_any && is_connection_end(read_ec);
        if (out.is_unanswered && is_end_of_stream(read_ec)) {
          out.result = run.ended(HttpErrorKind::request, "the server closed the connection without answering", {});
        } else {
          out.result = run.ended(is_tls_error(read_ec) ? HttpErrorKind::tls : HttpErrorKind::request,
                                 "the exchange failed before the response arrived", read_ec);
        }
        co_return false;
      }
    }
    if (answer.status < 100 || answer.status >= 200 || answer.status == 101) co_return true;
  }
}

// Reads a body the parser frames (chunked, or up to the connection's end) into the answer.
// False: the attempt failed, as `out` says.
asio::awaitable<bool> read_parsed_body(AttemptRun& run, ResponseReader& reader, Attempt& out) {
  LocalConnection& c = run.c;
  reader.eager(true);
  for (;;) {
    error_code ec;
    if (c.input.size() != 0) {
      const std::size_t used = reader.put(c.input.data(), ec);
      c.input.consume(used);
      if (reader.is_over_cap()) {
        out.result = run.over_cap();
        co_return false;
      }
      if (!ec && reader.is_done()) co_return true;
      // What the parser could not move past is a chunk-size line or the trailers: bounded
      // like them.
      if (ec == http::error::need_more && c.input.size() > kMaxLocalResponseTrailerBytes) ec = http::error::header_limit;
      if (ec && ec != http::error::need_more) {
        out.result = run.ended(HttpErrorKind::body, "reading the response body failed", ec);
        co_return false;
      }
    }
    c.acknowledge_at_once();
    auto [read_ec, read] = co_await c.read_some(c.input.prepare(kReadChunkBytes));
    c.input.commit(read);
    if (!read_ec) continue;
    // A body that runs until the connection closes ends here; any other ends too early.
    if (is_end_of_stream(read_ec) && reader.need_eof() && c.input.size() == 0) {
      reader.put_eof(ec);
      if (!ec) co_return true;
    }
    out.result = run.ended(HttpErrorKind::body, "reading the response body failed", read_ec);
    co_return false;
  }
}

}  // namespace

struct LocalConnector::Impl {
  std::uint64_t id = next_connector_id.fetch_add(1);
  std::string user_agent;
  ssl::context verifying{ssl::context::tls_client};
  ssl::context permissive{ssl::context::tls_client};
  std::atomic<std::uint64_t> opened{0};
  LogRate failure_log{kFailureLinesPerWindow, kFailureLogWindow};

  // One warning per failed exchange, within the log's rate: the target's origin and the cause,
  // never a header, the path or a body.
  void log_failure(const LocalExchangeRequest& r, const HttpError& error) {
    if (error.kind == HttpErrorKind::other && error.message == kCancelled) return;
    const auto left_out = failure_log.admit(Clock::now());
    if (!left_out) return;
    std::string origin{r.secure ? "https://" : "http://"};
    const bool is_ipv6 = r.host.find(':') != std::string_view::npos;
    origin.append(is_ipv6 ? "[" : "").append(r.host).append(is_ipv6 ? "]:" : ":").append(std::to_string(r.port));
    if (*left_out == 0) {
      log::warn(kExchangeLogTarget, "本地目标服务请求失败", {{"origin", std::move(origin)}, {"cause", error.message}});
    } else {
      log::warn(kExchangeLogTarget, "本地目标服务请求失败",
                {{"origin", std::move(origin)}, {"cause", error.message}, {"left_out", std::to_string(*left_out)}});
    }
  }

  asio::awaitable<Result<void, HttpError>> connect(LocalConnection& c, const LocalExchangeRequest& r,
                                                   Clock::time_point deadline) {
    opened.fetch_add(1);
    tunnel_common::LocalConnectTarget target;
    target.host = r.host;
    target.port = r.port;
    target.deadline = std::min(deadline, Clock::now() + kLocalConnectTimeout);
    target.verify_host = r.verify_tls;
    target.alpn = kHttp11Alpn;
    tunnel_common::LocalConnected connected;
    if (r.secure) {
      c.tls.emplace(c.socket, r.verify_tls ? verifying : permissive);
      connected = co_await tunnel_common::connect_local_tls(c.socket, *c.tls, target);
    } else {
      connected = co_await tunnel_common::connect_local_tcp(c.socket, target);
    }
    if (connected) co_return Result<void, HttpError>{};
    const tunnel_common::LocalConnectFailure& failed = connected.error();
    if (failed.is_timed_out) co_return http_error(HttpErrorKind::timeout, "the connection timed out");
    if (failed.ec == asio::error::operation_aborted) co_return http_error(HttpErrorKind::other, kCancelled);
    switch (failed.step) {
      case tunnel_common::LocalConnectStep::resolve:
        co_return http_error(HttpErrorKind::connect, "could not resolve the host name", failed.ec);
      case tunnel_common::LocalConnectStep::connect:
        co_return http_error(HttpErrorKind::connect, "could not connect to the server", failed.ec);
      case tunnel_common::LocalConnectStep::tls_settings:
        co_return http_error(HttpErrorKind::tls, "the TLS settings of the connection were refused");
      case tunnel_common::LocalConnectStep::tls_handshake:
        break;
    }
    co_return http_error(HttpErrorKind::tls, "the TLS handshake or certificate check failed", failed.ec);
  }

  asio::awaitable<Attempt> attempt(LocalConnection& c, const LocalExchangeRequest& r, Clock::time_point deadline,
                                   const asio::any_io_executor& executor) {
    Attempt out;
    c.arm(deadline, executor);
    AttemptRun run{c, r};
    write_head(c.head, r, user_agent);
    const std::array<asio::const_buffer, 2> request{asio::buffer(c.head), asio::buffer(r.body.data(), r.body.size())};
    auto [write_ec, written] = co_await c.write(request);
    if (write_ec) {
      run.write_failed = write_ec;
      // Nothing reached the target, so nothing that arrives answers this request.
      if (written == 0 || c.timed_out || write_ec == asio::error::operation_aborted) {
        out.is_unsent = written == 0 && !c.timed_out && write_ec != asio::error::operation_aborted;
        out.result = run.ended(HttpErrorKind::request, "", write_ec);
        co_return out;
      }
      // A target may answer and close before it has read the whole request (an upload it refuses):
      // the answer it sent is read all the same.
    }

    LocalAnswer answer;
    std::optional<ResponseReader> reader;
    if (!co_await read_head(run, answer, reader, out)) co_return out;
    run.after_head = true;

    const bool may_have_body = r.method != "HEAD" && answer.status != 204 && answer.status != 304 && answer.status != 101;
    const auto declared = reader->content_length();
    const bool has_body = may_have_body && !reader->is_done() && !(declared && *declared == 0);
    if (r.head_check != nullptr && !r.head_check->wants_body(answer.status, answer.headers)) {
      answer.body.clear();
      c.disarm();
      out.is_reusable = !has_body && !run.write_failed && reader->keep_alive() && answer.status != 101 && !c.holds_input();
      if (!out.is_reusable) c.close();
      out.result = std::move(answer);
      co_return out;
    }
    if (has_body && declared && *declared > r.max_response_body_bytes) {
      out.result = run.over_cap();
      co_return out;
    }
    if (has_body && declared && !reader->chunked()) {
      // A declared length is read straight into the body, past the parser.
      const auto length = static_cast<std::size_t>(*declared);
      answer.body.resize(length);
      const std::size_t buffered = std::min(length, c.input.size());
      std::memcpy(answer.body.data(), c.input.data().data(), buffered);
      c.input.consume(buffered);
      if (buffered < length) {
        c.acknowledge_at_once();
        auto [read_ec, read] = co_await c.read_exactly(asio::buffer(answer.body.data() + buffered, length - buffered));
        if (read_ec) {
          out.result = run.ended(HttpErrorKind::body, "reading the response body failed", read_ec);
          co_return out;
        }
      }
    } else if (has_body && !co_await read_parsed_body(run, *reader, out)) {
      co_return out;
    }
    c.disarm();
    // Anything past the answer was asked by no request: such a connection is not used again.
    out.is_reusable = !c.timed_out && !run.write_failed && reader->keep_alive() && !reader->need_eof() && !c.holds_input();
    if (!out.is_reusable) c.close();
    out.result = std::move(answer);
    co_return out;
  }
};

Result<std::shared_ptr<LocalConnector>, HttpError> LocalConnector::create(std::string user_agent,
                                                                          std::optional<std::string> extra_root_pem) {
  auto impl = std::make_shared<Impl>();
  impl->user_agent = std::move(user_agent);
  auto roots = net::detail::ExtraRoots::parse(api::web_pki_roots_pem());
  if (!roots) return std::move(roots).error();
  std::shared_ptr<const net::detail::ExtraRoots> extra;
  if (extra_root_pem) {
    auto parsed = net::detail::ExtraRoots::parse(*extra_root_pem);
    if (!parsed) return std::move(parsed).error();
    extra = std::move(*parsed);
  }
  for (ssl::context* context : {&impl->verifying, &impl->permissive}) {
    SSL_CTX* handle = context->native_handle();
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1) {
      return HttpError{HttpErrorKind::other, "the TLS library refused the protocol versions"};
    }
  }
  // The built-in roots only: the system store is never loaded.
  if (!(*roots)->add_to(impl->verifying.native_handle()) || (extra && !extra->add_to(impl->verifying.native_handle()))) {
    return HttpError{HttpErrorKind::other, "the TLS library refused a root certificate"};
  }
  impl->verifying.set_verify_mode(ssl::verify_peer);
  impl->permissive.set_verify_mode(ssl::verify_none);
  return std::shared_ptr<LocalConnector>(new LocalConnector(std::move(impl)));
}

LocalConnector::LocalConnector(std::shared_ptr<Impl> impl) : impl_{std::move(impl)} {}
LocalConnector::~LocalConnector() = default;

std::uint64_t LocalConnector::connections_opened() const noexcept { return impl_->opened.load(); }

asio::awaitable<Result<LocalAnswer, LocalExchangeError>> LocalConnector::exchange(const LocalExchangeRequest& request) const {
  const std::shared_ptr<Impl> impl = impl_;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (auto checked = check_request(request); !checked) co_return failure(std::move(checked).error());
  const auto deadline = Clock::now() + request.total_timeout;

  std::shared_ptr<LocalConnection> connection;
  if (asio::has_service<IdleLocalConnections>(context)) {
    connection = asio::use_service<IdleLocalConnections>(context).take(impl->id, request);
  }
  bool is_reused = connection != nullptr;
  try {
    for (;;) {
      if (!connection) {
        connection = std::make_shared<LocalConnection>(executor, impl->id, request);
        auto connected = co_await impl->connect(*connection, request, deadline);
        if (!connected) {
          impl->log_failure(request, connected.error());
          co_return failure(std::move(connected).error());
        }
      }
      Attempt attempt = co_await impl->attempt(*connection, request, deadline, executor);
      // A request that never left on a connection found dead goes once more, on a new one; so
      // does a safe one the target let go unanswered as it closed a kept-alive connection.
      if (is_reused && (attempt.is_unsent || (attempt.is_unanswered && is_safe_method(request.method)))) {
        connection.reset();
        is_reused = false;
        continue;
      }
      if (attempt.is_reusable) asio::use_service<IdleLocalConnections>(context).put(std::move(connection));
      if (!attempt.result) impl->log_failure(request, attempt.result.error().error);
      co_return std::move(attempt.result);
    }
  } catch (const boost::system::system_error&) {
    // An operation refused to start because the exchange was cancelled before it.
  }
  if (connection) {
    connection->disarm();
    connection->close();
  }
  co_return failure(http_error(HttpErrorKind::other, kCancelled));
}

}  // namespace vuru::core::tunnel_http
