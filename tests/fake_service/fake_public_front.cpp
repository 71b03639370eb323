#include "tests/fake_service/fake_public_front.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "base/hex_digits.hpp"
#include "core/common/uuid.hpp"
#include "core/net/any_tcp_stream.hpp"
#include "core/net/http_stream.hpp"
#include "tests/fake_service/entry_gate.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace http_ops = core::net::http_ops;
using tcp = asio::ip::tcp;
constexpr auto front_as_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;
// How long a request waits for a worker stream to take and answer it.
constexpr std::chrono::seconds kExchangeBound{30};
// How often each io thread looks for exchanges past their bound.
constexpr std::chrono::seconds kSweepInterval{1};
// Connections are spread over this many io threads.
constexpr std::size_t kFrontIoThreads = 2;

std::uint64_t front_now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct FrontIo;
struct FrontConnection;

// The exchange of one connection, reused for each of its requests. While the work holds it, it
// keeps its connection alive.
struct FrontExchange final : FakeHttpWork::Exchange {
  explicit FrontExchange(FrontConnection& c) : connection{c} {}

  // On the work's queue thread (or inside abandon_exchange()): hands the end to the io thread.
  void end(std::optional<pb::HttpResponse> response) override;

  FrontConnection& connection;
  std::shared_ptr<FrontConnection> in_flight;
  std::optional<pb::HttpResponse> response;
  FrontExchange* next_ended = nullptr;  // in FrontIo::ended
};

// One io thread of the front. Ended exchanges come back to it without a lock: the work's thread
// pushes them on `ended` and posts one delivery per batch. The gate is shut once the thread has
// stopped, before the io_context goes.
struct FrontIo {
  explicit FrontIo(unsigned i) : index{i} {}

  // Runs on the io thread: wakes the connection of every exchange that has ended.
  void deliver();

  const unsigned index;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::atomic<FrontExchange*> ended{nullptr};  // newest first
  EntryGate gate;
  // Wakes the connections whose exchange is past its bound.
  asio::steady_timer sweep{io};
  bool is_stopping = false;
  std::uint64_t requests = 0;  // sent from this thread: the counter in their ids
  std::thread thread;
};

// One client connection. Touched only on its io thread.
struct FrontConnection {
  FrontConnection(FrontIo& on, tcp::socket s) : io{on}, accepted{std::move(s)}, wake{on.io} {
    // One deadline for the connection's life: exchanges cancel the wait, the sweep enforces the bound.
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  FrontIo& io;
  // The accepted socket until serve() takes it over; `socket` is the one stop() closes, inside
  // whichever stream serves the connection at that moment.
  tcp::socket accepted;
  tcp::socket* socket = &accepted;
  // Waited on during an exchange; cancelled when it ends, when the client goes, or at the bound.
  asio::steady_timer wake;
  FrontExchange exchange{*this};
  std::optional<pb::HttpResponse> reply;
  std::chrono::steady_clock::time_point deadline;  // of the exchange in progress
  bool is_exchanging = false;
  bool is_watching = false;     // a wait for the client's next bytes or its close is outstanding
  bool is_client_gone = false;  // closed by the client during an exchange
  std::uint64_t exchange_id = 0;
};

void FrontExchange::end(std::optional<pb::HttpResponse> r) {
  // The connection may go once the io thread has it: only `io` is touched after the push.
  FrontIo& io = connection.io;
  if (!io.gate.enter()) return;
  response = std::move(r);
  next_ended = io.ended.load();
  while (!io.ended.compare_exchange_weak(next_ended, this)) {
  }
  if (!next_ended) asio::post(io.io, [&io] { io.deliver(); });
  io.gate.leave();
}

void FrontIo::deliver() {
  FrontExchange* e = ended.exchange(nullptr);
  while (e) {
    FrontExchange* next = e->next_ended;
    const auto connection = std::move(e->in_flight);
    connection->reply = std::move(e->response);
    e->response.reset();
    connection->is_exchanging = false;
    connection->wake.cancel();
    e = next;
  }
}

// A request id shaped like a UUID: the front's own random one with the io thread's number and a
// counter written into its last two groups, so unique among the front's requests.
void counter_request_id(std::string& id, const std::string& base, unsigned io_index, std::uint64_t n) {
  id = base;  // "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx"
  for (int i = 0; i < 3; ++i) id[22 - i] = kLowerHexDigits[(io_index >> (4 * i)) & 0xf];
  for (int i = 0; i < 12; ++i) id[35 - i] = kLowerHexDigits[(n >> (4 * i)) & 0xf];
}

}  // namespace

struct FakePublicFront::Impl {
  explicit Impl(FakeHttpWork& w, FrontRoute r) : work{w}, route{std::move(r)} {
    for (unsigned i = 0; i < kFrontIoThreads; ++i) ios.push_back(std::make_unique<FrontIo>(i));
  }

  FakeHttpWork& work;
  mutable std::mutex mutex;
  FrontRoute route;
  FrontRequestResolver resolver;  // when set, replaces `route`
  std::vector<std::string> error_codes;
  std::vector<pb::HttpRequest> requests;
  std::vector<FakeHeaders> received;
  std::vector<FrontTicket> tickets;
  std::unique_ptr<asio::ssl::context> tls;  // null: plain HTTP
  bool keep_requests = false;
  bool keep_received = true;

  std::vector<std::unique_ptr<FrontIo>> ios;
  std::optional<tcp::acceptor> acceptor;  // on ios[0]
  const std::string request_id_base = core::Uuid::v4().value().to_string();
  std::uint16_t port = 0;
  std::size_t next_io = 0;
  std::mutex connections_mutex;
  std::list<std::shared_ptr<FrontConnection>> connections;
  bool is_stopping = false;

  // The route of a request: the resolver's for its Host (without a port) and target, else the
  // fixed one.
  std::optional<FrontRoute> route_of(const http::request<http::string_body>& message) {
    FrontRequestResolver resolve;
    {
      std::lock_guard lock{mutex};
      if (!resolver) return route;
      resolve = resolver;
    }
    std::string_view host = message[http::field::host];
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
      host = host.substr(0, colon);
    return resolve(host, message.target());
  }

  // Fills `request` (cleared first) for `message`, sent from `io`.
  void to_tunnel(http::request<http::string_body>& message, FrontRoute& r, FrontIo& io, pb::HttpRequest& request) {
    request.Clear();
    counter_request_id(*request.mutable_request_id(), request_id_base, io.index, ++io.requests);
    request.set_project_id(std::move(r.project_id));
    request.set_method(std::string(message.method_string()));
    request.set_path_and_query(std::string(message.target()));
    FakeHeaders arrived;
    std::optional<FrontTicket> presented;
    bool keeps_received = false;
    {
      std::lock_guard lock{mutex};
      keeps_received = keep_received;
      for (const auto& field : message) {
        for (const auto& t : tickets) {
          if (beast::iequals(field.name_string(), t.header_name) && field.value() == t.ticket) presented = t;
        }
      }
    }
    for (const auto& field : message) {
      if (keeps_received) arrived.emplace_back(std::string(field.name_string()), std::string(field.value()));
      // The service takes the ticket off before the request enters the tunnel.
      if (presented && beast::iequals(field.name_string(), presented->header_name)) continue;
      pb::Header* header = request.add_headers();
      header->set_name(std::string(field.name_string()));
      header->set_value(std::string(field.value()));
    }
    if (keeps_received) {
      std::lock_guard lock{mutex};
      received.push_back(std::move(arrived));
    }
    if (presented) {
      request.set_developer_request_id(std::move(presented->developer_request_id));
      request.set_source_kind(presented->source_kind);
    }
    request.set_body(std::move(message.body()));
    request.set_activation_generation(r.activation_generation);
    request.set_domain_id(std::move(r.domain_id));
    request.set_public_host(r.public_host ? std::move(*r.public_host) : std::string(message[http::field::host]));
    request.set_config_revision(r.config_revision);
    request.set_public_scheme(std::move(r.public_scheme));
    request.set_public_path_and_query(std::string(message.target()));
    request.set_source_ip(std::move(r.source_ip));
    const std::uint64_t now = front_now_ms();
    request.set_server_received_at_ms(now);
    request.set_server_dispatched_at_ms(now);
    request.set_route_kind(static_cast<pb::RouteKind>(r.route_kind));
    request.set_document_id(std::move(r.document_id));
    request.set_document_version_id(std::move(r.document_version_id));
    request.set_document_portal_revision(r.document_portal_revision);
    request.set_request_origin(presented ? static_cast<pb::RequestOrigin>(presented->request_origin)
                                         : pb::REQUEST_ORIGIN_EXTERNAL_REQUEST);
  }

  // Hands the connection's exchange (its request filled in) to the work and waits on the
  // connection's io thread for its end: the answer, or none when no worker took and answered it
  // within the bound or the client went away first.
  asio::awaitable<std::optional<pb::HttpResponse>> exchange(const std::shared_ptr<FrontConnection>& connection) {
    FrontConnection& c = *connection;
    c.is_exchanging = true;
    c.reply.reset();
    c.deadline = std::chrono::steady_clock::now() + kExchangeBound;
    c.exchange.in_flight = connection;
    c.exchange_id = work.hand_over(c.exchange);
    watch_client(connection);
    bool is_abandoned = false;
    while (c.is_exchanging) {
      // Every wake is a cancel (the timer never expires): what woke it is read from the connection.
      auto woken = co_await c.wake.async_wait(front_as_tuple);
      (void)woken;
      if (!c.is_exchanging || is_abandoned) continue;
      // The client went, or the bound passed: the abandoned exchange still ends through deliver().
      if (c.is_client_gone) {
        is_abandoned = true;
        work.abandon_exchange(c.exchange_id, kPublicClientGone);
      } else if (std::chrono::steady_clock::now() >= c.deadline) {
        is_abandoned = true;
        work.abandon_exchange(c.exchange_id);
      }
    }
    co_return std::move(c.reply);
  }

  // Watches the client's side of the connection during its exchange without reading from it:
  // once it is readable, a peek tells a close (or a reset) from more bytes.
  static void watch_client(const std::shared_ptr<FrontConnection>& connection) {
    if (connection->is_watching) return;  // still armed since an earlier exchange
    connection->is_watching = true;
    connection->socket->async_wait(tcp::socket::wait_read, [connection](boost::system::error_code ec) {
      FrontConnection& c = *connection;
      c.is_watching = false;
      if (ec || !c.is_exchanging) return;
      char byte = 0;
      const auto peeked = ::recv(c.socket->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked > 0) return;  // the client sent more (a pipelined request): it is still there
      if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // Woken without anything to read.
        Impl::watch_client(connection);
        return;
      }
      c.is_client_gone = true;
      c.wake.cancel();
    });
  }

  asio::awaitable<http::response<http::string_body>> answer(const std::shared_ptr<FrontConnection>& connection,
                                                            http::request<http::string_body>& message) {
    auto r = route_of(message);
    if (!r) {
      http::response<http::string_body> unknown{http::status::not_found, 11};
      unknown.body() = "unknown host";
      unknown.keep_alive(message.keep_alive());
      unknown.prepare_payload();
      co_return unknown;
    }
    pb::HttpRequest& request = connection->exchange.request;
    to_tunnel(message, *r, connection->io, request);
    {
      std::lock_guard lock{mutex};
      if (keep_requests) requests.push_back(request);
    }
    auto reply = co_await exchange(connection);
    http::response<http::string_body> response;
    response.version(11);
    if (!reply) {
      response.result(http::status::gateway_timeout);
      response.body() = "no worker answered";
    } else if (reply->status_code() == 0) {
      {
        std::lock_guard lock{mutex};
        error_codes.push_back(reply->error_code());
      }
      response.result(http::status::bad_gateway);
      response.set(kFakeErrorCodeHeader, reply->error_code());
      response.body() = std::move(*reply->mutable_error_message());
    } else {
      response.result(reply->status_code());
      for (const auto& header : reply->headers()) response.insert(header.name(), header.value());
      response.body() = std::move(*reply->mutable_body());
    }
    response.keep_alive(message.keep_alive());
    // A HEAD answer keeps the length its GET would have; 204 and 304 carry no length at all.
    const bool declared = response.find(http::field::content_length) != response.end();
    const bool bodiless = response.result() == http::status::no_content || response.result() == http::status::not_modified;
    if (!bodiless && !(message.method() == http::verb::head && declared)) response.prepare_payload();
    co_return response;
  }

  asio::awaitable<void> serve_messages(const std::shared_ptr<FrontConnection>& connection, core::net::AnyTcpStream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBodyBytes);
      auto [ec, read] = co_await http_ops::async_read(stream, buffer, parser, front_as_tuple);
      if (ec) co_return;  // the client closed, sent what this front does not read, or the front stops
      auto& message = parser.get();
      const bool keep_alive = message.keep_alive();
      auto response = co_await answer(connection, message);
      // Nobody is left to read the answer.
      if (connection->is_client_gone) co_return;
      std::tie(ec, read) = co_await http_ops::async_write(stream, response, front_as_tuple);
      if (ec || !keep_alive) co_return;
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<FrontConnection> connection) {
    beast::tcp_stream plain{std::move(connection->accepted)};
    std::optional<core::net::AnyTcpStream> stream;
    if (tls) {
      core::net::TlsTcpStream handshaking{std::move(plain), *tls};
      connection->socket = &beast::get_lowest_layer(handshaking).socket();
      auto [ec] = co_await handshaking.async_handshake(asio::ssl::stream_base::server, front_as_tuple);
      if (!ec) stream.emplace(std::move(handshaking));
    } else {
      stream.emplace(std::move(plain));
    }
    if (stream) {
      connection->socket = &stream->socket();
      co_await serve_messages(connection, *stream);
      boost::system::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
    connection->socket = &connection->accepted;
    std::lock_guard lock{connections_mutex};
    if (!is_stopping) connections.remove(connection);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      FrontIo& on = *ios[next_io];
      next_io = (next_io + 1) % ios.size();
      auto [ec, socket] = co_await acceptor->async_accept(on.io, front_as_tuple);
      if (ec) co_return;  // closed by stop(), or the listener failed
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<FrontConnection>(on, std::move(socket));
      {
        std::lock_guard lock{connections_mutex};
        if (is_stopping) co_return;
        connections.push_back(connection);
      }
      asio::co_spawn(on.io, serve(std::move(connection)), asio::detached);
    }
  }

  // Listens on 127.0.0.1 (aborting when it cannot: a test without its front cannot go on) and
  // starts the io threads.
  void start(std::uint16_t listen_port = 0) {
    boost::system::error_code ec;
    const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), listen_port};
    acceptor.emplace(ios[0]->io);
    acceptor->open(at.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(at, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "FakePublicFront: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
      std::abort();
    }
    port = acceptor->local_endpoint().port();
    asio::co_spawn(ios[0]->io, accept_loop(), asio::detached);
    for (auto& io : ios) asio::co_spawn(io->io, sweep(*io), asio::detached);
    for (auto& io : ios) io->thread = std::thread([&io = *io] { io.io.run(); });
  }

  // Wakes, every kSweepInterval, the connections of `io` whose exchange is past its bound.
  asio::awaitable<void> sweep(FrontIo& io) {
    while (!io.is_stopping) {
      io.sweep.expires_after(kSweepInterval);
      auto [ec] = co_await io.sweep.async_wait(front_as_tuple);
      if (ec || io.is_stopping) co_return;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock{connections_mutex};
      for (const auto& connection : connections) {
        if (&connection->io == &io && connection->is_exchanging && now >= connection->deadline) connection->wake.cancel();
      }
    }
  }

  // Closes every connection on its own thread and ends the exchange it waits on. Each io thread
  // returns once its connections are over, and so once their exchanges have come back.
  void stop() {
    std::list<std::shared_ptr<FrontConnection>> open;
    {
      std::lock_guard lock{connections_mutex};
      is_stopping = true;
      open = connections;
    }
    asio::post(ios[0]->io, [this] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    for (auto& io : ios) {
      asio::post(io->io, [&io = *io] {
        io.is_stopping = true;
        io.sweep.cancel();
      });
    }
    for (auto& connection : open) {
      asio::post(connection->io.io, [this, connection] {
        boost::system::error_code ignored;
        connection->socket->shutdown(tcp::socket::shutdown_both, ignored);
        connection->socket->close(ignored);
        if (connection->is_exchanging) work.abandon_exchange(connection->exchange_id);
      });
    }
    open.clear();
    for (auto& io : ios) io->guard.reset();
    for (auto& io : ios) {
      if (io->thread.joinable()) io->thread.join();
    }
    // A work thread may still be inside an end() whose delivery has run.
    for (auto& io : ios) io->gate.close();
  }
};

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route, CertifiedKey leaf)
    : FakePublicFront(work, std::move(route), std::move(leaf), 0) {}

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route, CertifiedKey leaf, std::uint16_t port)
    : impl_{std::make_unique<Impl>(work, std::move(route))} {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(leaf.certificate_pem));
  context->use_private_key(asio::buffer(leaf.private_key_pem), asio::ssl::context::pem);
  // Set before the io threads start, which only read it.
  impl_->tls = std::move(context);
  impl_->start(port);
}

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route)
    : impl_{std::make_unique<Impl>(work, std::move(route))} {
  impl_->start();
}

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route, std::uint16_t port)
    : impl_{std::make_unique<Impl>(work, std::move(route))} {
  impl_->start(port);
}

FakePublicFront::~FakePublicFront() { impl_->stop(); }

std::uint16_t FakePublicFront::port() const noexcept { return impl_->port; }

std::string FakePublicFront::url(std::string_view path_and_query) const {
  const char* scheme = impl_->tls ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

std::vector<FakeHeaders> FakePublicFront::received_headers() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->received;
}

void FakePublicFront::keep_received_headers(bool keep) {
  std::lock_guard lock{impl_->mutex};
  impl_->keep_received = keep;
}

void FakePublicFront::accept_ticket(FrontTicket ticket) {
  std::lock_guard lock{impl_->mutex};
  impl_->tickets.push_back(std::move(ticket));
}

void FakePublicFront::set_route(FrontRoute route) {
  std::lock_guard lock{impl_->mutex};
  impl_->route = std::move(route);
}

void FakePublicFront::set_resolver(FrontResolver resolver) {
  set_request_resolver([resolver = std::move(resolver)](std::string_view host, std::string_view) { return resolver(host); });
}

void FakePublicFront::set_request_resolver(FrontRequestResolver resolver) {
  std::lock_guard lock{impl_->mutex};
  impl_->resolver = std::move(resolver);
}

FrontRoute FakePublicFront::route() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->route;
}

std::vector<std::string> FakePublicFront::error_codes() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->error_codes;
}

void FakePublicFront::keep_requests(bool keep) {
  std::lock_guard lock{impl_->mutex};
  impl_->keep_requests = keep;
}

std::vector<pb::HttpRequest> FakePublicFront::requests() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->requests;
}

}  // namespace vuru::test
