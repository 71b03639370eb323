#include "tests/fake_service/fake_public_front.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "core/common/uuid.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

struct FakePublicFront::Impl {
  explicit Impl(FakeHttpWork& w, FrontRoute r) : work{w}, route{std::move(r)}, acceptor{io} {}

  FakeHttpWork& work;
  mutable std::mutex mutex;
  FrontRoute route;
  FrontResolver resolver;  // when set, replaces `route`
  std::vector<std::string> error_codes;
  std::vector<pb::HttpRequest> requests;
  std::vector<FakeHeaders> received;
  std::vector<FrontTicket> tickets;
  std::unique_ptr<asio::ssl::context> tls;  // null: plain HTTP
  bool keep_requests = false;

  asio::io_context io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::mutex connections_mutex;
  std::list<std::thread> connections;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  bool is_stopping = false;

  // The route of a request: the resolver's for its Host (without a port), else the fixed one.
  std::optional<FrontRoute> route_of(const http::request<http::string_body>& message) {
    FrontResolver resolve;
    {
      std::lock_guard lock{mutex};
      if (!resolver) return route;
      resolve = resolver;
    }
    std::string_view host = message[http::field::host];
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
      host = host.substr(0, colon);
    return resolve(host);
  }

  pb::HttpRequest to_tunnel(http::request<http::string_body>& message, const FrontRoute& r) {
    pb::HttpRequest request;
    request.set_request_id(core::Uuid::v4().to_string());
    request.set_project_id(r.project_id);
    request.set_method(std::string(message.method_string()));
    request.set_path_and_query(std::string(message.target()));
    FakeHeaders arrived;
    std::optional<FrontTicket> presented;
    {
      std::lock_guard lock{mutex};
      for (const auto& field : message) {
        for (const auto& t : tickets) {
          if (beast::iequals(field.name_string(), t.header_name) && field.value() == t.ticket) presented = t;
        }
      }
    }
    for (const auto& field : message) {
      arrived.emplace_back(std::string(field.name_string()), std::string(field.value()));
      // The service takes the ticket off before the request enters the tunnel.
      if (presented && beast::iequals(field.name_string(), presented->header_name)) continue;
      pb::Header* header = request.add_headers();
      header->set_name(std::string(field.name_string()));
      header->set_value(std::string(field.value()));
    }
    {
      std::lock_guard lock{mutex};
      received.push_back(std::move(arrived));
    }
    if (presented) {
      request.set_developer_request_id(presented->developer_request_id);
      request.set_source_kind(presented->source_kind);
    }
    request.set_body(std::move(message.body()));
    request.set_activation_generation(r.activation_generation);
    request.set_domain_id(r.domain_id);
    request.set_public_host(r.public_host ? *r.public_host : std::string(message[http::field::host]));
    request.set_config_revision(r.config_revision);
    request.set_public_scheme(r.public_scheme);
    request.set_public_path_and_query(std::string(message.target()));
    request.set_source_ip(r.source_ip);
    const std::uint64_t now = now_ms();
    request.set_server_received_at_ms(now);
    request.set_server_dispatched_at_ms(now);
    request.set_route_kind(static_cast<pb::RouteKind>(r.route_kind));
    request.set_document_id(r.document_id);
    request.set_document_version_id(r.document_version_id);
    request.set_document_portal_revision(r.document_portal_revision);
    request.set_request_origin(presented ? static_cast<pb::RequestOrigin>(presented->request_origin)
                                         : pb::REQUEST_ORIGIN_EXTERNAL_REQUEST);
    return request;
  }

  http::response<http::string_body> answer(http::request<http::string_body>& message) {
    const auto r = route_of(message);
    if (!r) {
      http::response<http::string_body> unknown{http::status::not_found, 11};
      unknown.body() = "unknown host";
      unknown.keep_alive(message.keep_alive());
      unknown.prepare_payload();
      return unknown;
    }
    pb::HttpRequest request = to_tunnel(message, *r);
    {
      std::lock_guard lock{mutex};
      if (keep_requests) requests.push_back(request);
    }
    auto reply = work.exchange(std::move(request));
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
    return response;
  }

  template <class Stream>
  void serve_messages(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBodyBytes);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      auto& message = parser.get();
      const bool keep_alive = message.keep_alive();
      auto response = answer(message);
      http::write(stream, response, ec);
      if (ec || !keep_alive) break;
    }
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream{*socket, *tls};
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve_messages(stream);
    } else {
      serve_messages(*socket);
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lock{connections_mutex};
      if (ec || is_stopping) return;
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { serve(socket); });
    }
  }
};

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route, CertifiedKey leaf)
    : FakePublicFront(work, std::move(route)) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(leaf.certificate_pem));
  context->use_private_key(asio::buffer(leaf.private_key_pem), asio::ssl::context::pem);
  std::lock_guard lock{impl_->connections_mutex};
  impl_->tls = std::move(context);
}

FakePublicFront::FakePublicFront(FakeHttpWork& work, FrontRoute route)
    : impl_{std::make_unique<Impl>(work, std::move(route))} {
  boost::system::error_code ec;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), 0};
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "FakePublicFront: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
    std::abort();
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakePublicFront::~FakePublicFront() {
  {
    std::lock_guard lock{impl_->connections_mutex};
    impl_->is_stopping = true;
    boost::system::error_code ignored;
    // Wakes the blocked accept and every blocked read.
    impl_->acceptor.cancel(ignored);
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& socket : impl_->sockets) socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  impl_->accept_thread.join();
  for (auto& connection : impl_->connections) connection.join();
}

std::uint16_t FakePublicFront::port() const noexcept { return impl_->port; }

std::string FakePublicFront::url(std::string_view path_and_query) const {
  const char* scheme = impl_->tls ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

std::vector<FakeHeaders> FakePublicFront::received_headers() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->received;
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
