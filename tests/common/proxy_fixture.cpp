/*
 * Builds the proxy under test and a blocking client that talks to it. The fixture obtains its CA
 * before it starts the proxy; route() then issues a leaf from that CA, and set_routes() puts
 * finished routes into the table the proxy was started with. The client turns asynchronous
 * operations into blocking ones through bounded(). It begins on a plain TCP stream, and once
 * start_tls() has run its reads and writes go to the TLS stream instead, so a tunnel needs
 * connect() first and start_tls() second.
 */
#include "tests/common/proxy_fixture.hpp"

#include <boost/asio/write.hpp>

#include "core/net/http_stream.hpp"

namespace vuru::test::routing {

namespace http_ops = core::net::http_ops;

ProxyFixture::ProxyFixture(sdr::ControlledLocalProxyOptions options) {
  auto ca = lr::LocalCertificateAuthority::load_or_create(credentials);
  if (!ca) {
    // ASSERT_* cannot be used in a constructor, and no test could go on without the authority, so
    // the process ends here.
    ADD_FAILURE() << ca.error().display();
    std::abort();
  }
  authority = *ca;
  auto started = sdr::ControlledLocalProxy::start(loop.executor(), table, debugger, std::move(options));
  if (!started) {
    ADD_FAILURE() << started.error().display();
    std::abort();
  }
  proxy = *started;
}

// The stop must run in the body: members are destroyed after it, and the coroutine needs the
// threads of `loop` still running.
ProxyFixture::~ProxyFixture() { stop_proxy(); }

// Port 0 in the spec stands for the fake service's HTTP port, so a default RouteSpec leads to
// `target`.
sdr::SameDomainRoute ProxyFixture::route(RouteSpec spec) {
  auto leaf = authority->issue_leaf(spec.hostname);
  EXPECT_TRUE(leaf) << leaf.error().display();
  auto route = sdr::SameDomainRoute::create(
      fixed_id(1), fixed_id(2), fixed_id(3), spec.generation, 7, spec.hostname, spec.prefix, spec.host_mode,
      spec.host_value, false, "127.0.0.1", spec.port == 0 ? target.http().port() : spec.port, true,
      sdr::RouteTlsIdentity{leaf->certificate_chain, leaf->private_key_der});
  EXPECT_TRUE(route) << route.error().display();
  return std::move(*route);
}

// A failed ASSERT_TRUE leaves only this function; the calling test continues.
void ProxyFixture::set_routes(std::vector<sdr::SameDomainRoute> routes) {
  ASSERT_TRUE(table->replace_routes(std::move(routes)));
}

// `proxy` stays set, so after a test has called this the destructor calls stop() once more.
void ProxyFixture::stop_proxy() {
  if (proxy) loop.run(proxy->stop());
}

ProxyClient::ProxyClient(std::uint16_t port) : stream_{io_} {
  stream_.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
}

ProxyClient::~ProxyClient() = default;

void ProxyClient::write_raw(std::string_view bytes) {
  auto done = bounded([&](auto handler) {
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), handler);
    } else {
      asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), handler);
    }
  });
  EXPECT_FALSE(done) << done.message();
}

std::variant<Response, boost::system::error_code> ProxyClient::exchange(http::request<http::string_body> request) {
  // Sets Content-Length from the body (5 bytes give "Content-Length: 5"), so it has to come before
  // the write.
  request.prepare_payload();
  auto wrote = bounded([&](auto handler) {
    if (tls_) http_ops::async_write(*tls_, request, handler);
    else http_ops::async_write(stream_, request, handler);
  });
  if (wrote) return wrote;
  return read_response();
}

std::variant<Response, boost::system::error_code> ProxyClient::read_response() {
  http::response_parser<http::string_body> parser;
  // Beast's default limit for a response body is 8 MiB, and larger answers would fail without
  // this.
  parser.body_limit(64 * 1024 * 1024);
  auto read = bounded([&](auto handler) {
    if (tls_) http_ops::async_read(*tls_, buffer_, parser, handler);
    else http_ops::async_read(stream_, buffer_, parser, handler);
  });
  if (read) return read;
  return parser.release();
}

std::variant<Response, boost::system::error_code> ProxyClient::write_while_reading_response(std::string_view bytes) {
  // The write may still be pending when this function returns, so the bytes live in a member,
  // which must not change until the write has ended.
  unfinished_write_ = std::string(bytes);
  const auto ignore = [](boost::system::error_code, std::size_t) {};
  if (tls_) asio::async_write(*tls_, asio::buffer(unfinished_write_), ignore);
  else asio::async_write(stream_, asio::buffer(unfinished_write_), ignore);
  return read_response();
}

std::variant<Response, boost::system::error_code> ProxyClient::connect(std::string_view authority) {
  http::request<http::string_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  auto wrote = bounded([&](auto handler) { http_ops::async_write(stream_, request, handler); });
  if (wrote) return wrote;
  // The answer to CONNECT has no body.
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  auto read = bounded([&](auto handler) { http_ops::async_read_header(stream_, buffer_, parser, handler); });
  if (read) return read;
  Response out;
  // Only the header is carried over, which lets CONNECT share the Response type of the other
  // calls.
  out.base() = parser.get().base();
  return out;
}

boost::system::error_code ProxyClient::start_tls(const std::string& ca_pem, const std::string& host) {
  context_.add_certificate_authority(asio::buffer(ca_pem));
  // An SSL object copies the verify mode from its context when it is created, so this precedes the
  // stream below.
  context_.set_verify_mode(ssl::verify_peer);
  core::net::TlsTcpStream tls{std::move(stream_), context_};
  SSL_set_tlsext_host_name(tls.native_handle(), host.c_str());
  tls.set_verify_callback(ssl::host_name_verification(host));
  const auto ec = bounded([&](auto handler) { tls.async_handshake(ssl::stream_base::client, handler); });
  // Kept after a failed handshake too: later operations then fail on the TLS stream, as they would
  // on any client that tried.
  tls_handle_ = tls.native_handle();
  tls_.emplace(std::move(tls));
  return ec;
}

bool ProxyClient::closed_by_peer() {
  char byte = 0;
  auto read = bounded([&](auto handler) {
    if (tls_) tls_->async_read_some(asio::buffer(&byte, 1), handler);
    else stream_.async_read_some(asio::buffer(&byte, 1), handler);
  });
  // A byte that arrives gives false and is consumed. A timeout is an error too, but it means the
  // connection is still open.
  return read && read != asio::error::timed_out;
}

}  // namespace vuru::test::routing
