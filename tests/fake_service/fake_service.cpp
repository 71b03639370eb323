/*
 * Runs a plain and a TLS loopback listener as coroutines on one io_context with a single thread.
 * Each accept loop starts a detached session per connection, and both loops pass the same script
 * to their sessions while counting connections separately. Construction loads the certificate,
 * binds the ports and queues the loops before the thread starts. stop() reverses this: it halts
 * the loop from inside, joins the thread and only then destroys the runtime.
 */
#include "tests/fake_service/fake_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/common/thread_name.hpp"
#include "core/common/uuid.hpp"
#include "tests/fake_service/http_session.hpp"

namespace vuru::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

[[noreturn]] void fail_service(const char* what) {
  std::fprintf(stderr, "FakeService: %s\n", what);
  std::abort();
}

// Records what the client offers and picks "http/1.1" when it is offered (this fake speaks no h2).
int select_alpn(SSL* connection, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void* offers) {
  std::vector<std::string> protocols;
  bool has_http1 = false;
  for (unsigned int at = 0; at < in_length;) {
    const unsigned int length = in[at];
    if (at + 1 + length > in_length) break;
    protocols.emplace_back(reinterpret_cast<const char*>(in + at + 1), length);
    if (protocols.back() == "http/1.1") {
      *out = in + at + 1;
      *out_length = static_cast<unsigned char>(length);
      has_http1 = true;
    }
    at += 1 + length;
  }
  static_cast<detail::AlpnOffers*>(offers)->put(connection, std::move(protocols));
  // NOACK lets the handshake go on without an agreed protocol, so a client offering only h2 still
  // connects and its offer is on record.
  return has_http1 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// The io_context is declared first so that it is destroyed last, after the acceptors bound to it.
struct FakeService::Runtime {
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::shared_ptr<detail::AlpnOffers> alpn_offers = std::make_shared<detail::AlpnOffers>();
  tcp::acceptor http_acceptor{io};
  tcp::acceptor https_acceptor{io};
  std::thread thread;
};

namespace {

// A null `tls` selects plain HTTP. The shared pointers are taken by value so the coroutine's frame
// owns them; the acceptor and TLS context are only referred to and belong to the runtime.
asio::awaitable<void> rest_accept_loop(tcp::acceptor& acceptor, std::shared_ptr<HttpScript> script,
                                  std::shared_ptr<detail::ListenerStats> stats, asio::ssl::context* tls,
                                  std::shared_ptr<detail::AlpnOffers> offers) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // closed by stop()
    // fetch_add returns the count before the addition, so connections are numbered from 1.
    detail::SessionContext context{script, stats, stats->accepted_connections.fetch_add(1) + 1};
    auto executor = acceptor.get_executor();
    if (tls != nullptr) {
      asio::co_spawn(executor, detail::serve_tls(std::move(socket), *tls, offers, std::move(context)), asio::detached);
    } else {
      asio::co_spawn(executor, detail::serve_plain(std::move(socket), std::move(context)), asio::detached);
    }
  }
}

// Each step runs only if the one before succeeded, so the message reports the first error. The
// reuse option has to be set before bind to have an effect.
void open_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  // A service started again on its port right after a stop binds beside the connections the last
  // one closed, which wait in TIME_WAIT there.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail_service(("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()).c_str());
}

}  // namespace

FakeService::FakeService() : FakeService(0, 0) {}

FakeService::FakeService(std::uint16_t http_port, std::uint16_t https_port)
    : ca_(TestCa::generate("Vuru Fake Service CA")), rest_(std::make_shared<HttpScript>()), runtime_(std::make_unique<Runtime>()) {
  Runtime& rt = *runtime_;
  boost::system::error_code ec;
  rt.tls.use_certificate_chain(asio::buffer(ca_.localhost().certificate_pem), ec);
  if (!ec) rt.tls.use_private_key(asio::buffer(ca_.localhost().private_key_pem), asio::ssl::context::pem, ec);
  if (ec) fail_service("cannot load the test certificate");
  // OpenSSL keeps only the raw pointer; the runtime owns the offers next to the context.
  SSL_CTX_set_alpn_select_cb(rt.tls.native_handle(), &select_alpn, rt.alpn_offers.get());

  open_loopback(rt.http_acceptor, http_port);
  open_loopback(rt.https_acceptor, https_port);
  http_.scheme_ = "http";
  http_.port_ = rt.http_acceptor.local_endpoint().port();
  https_.scheme_ = "https";
  https_.port_ = rt.https_acceptor.local_endpoint().port();

  // Both loops are queued before the thread starts, because io.run() returns at once when it has
  // no work.
  asio::co_spawn(rt.io, rest_accept_loop(rt.http_acceptor, rest_, http_.stats_, nullptr, nullptr), asio::detached);
  asio::co_spawn(rt.io, rest_accept_loop(rt.https_acceptor, rest_, https_.stats_, &rt.tls, rt.alpn_offers), asio::detached);
  rt.thread = std::thread([&io = rt.io] {
    vuru::core::name_this_thread("fake-service");
    io.run();
  });
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  if (!runtime_) return;
  Runtime& rt = *runtime_;
  // The acceptors are in use on the io thread, so they are closed there rather than from the
  // caller's thread. Because of the join below, stop() must not be called on that io thread.
  asio::post(rt.io, [&rt] {
    boost::system::error_code ignored;
    rt.http_acceptor.close(ignored);
    rt.https_acceptor.close(ignored);
    rt.io.stop();
  });
  rt.thread.join();
  // Destroying the io_context destroys the suspended sessions, which closes their connections.
  runtime_.reset();
}

// Nothing reserves the port after the return, so another process could still bind it before the
// test uses it.
std::uint16_t closed_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  open_loopback(acceptor, 0);
  const std::uint16_t port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

std::string new_fake_id() { return vuru::core::Uuid::v4().value().to_string(); }

}  // namespace vuru::test
