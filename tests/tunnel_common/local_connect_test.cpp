/*
 * Drives the client's plain and TLS connect against real loopback sockets and checks what each end
 * saw. connect runs one attempt to its end on the calling thread, while TlsListener answers on a
 * thread of its own and records what the client offered. When connect closes its socket, the
 * listener's last read ends and its thread can be joined. The records are therefore read after
 * connect has returned, server_name first, since it does the joining.
 */
#include "core/tunnel_common/local_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/ssl.h>

#include <mutex>
#include <optional>
#include <thread>

#include "tests/fake_service/test_ca.hpp"

namespace vuru::core::tunnel_common {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The ALPN wire form: a length byte of 8, then the eight characters of http/1.1, with no
// terminator.
constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Generated on first use and then shared, so the root that client_context trusts is the one that
// issued the listeners' certificates.
const test::TestCa& ca() {
  static const test::TestCa made = test::TestCa::generate();
  return made;
}

// A loopback TLS server for one connection: it records the server name and the ALPN protocols the
// client sent, and picks http/1.1 when offered.
class TlsListener {
 public:
  explicit TlsListener(const test::CertifiedKey& key) : tls_{ssl::context::tls_server} {
    tls_.use_certificate_chain(asio::buffer(key.certificate_pem));
    tls_.use_private_key(asio::buffer(key.private_key_pem), ssl::context::pem);
    // OpenSSL keeps this pointer for the callback, so the listener must stay at its address while
    // the context is in use.
    SSL_CTX_set_alpn_select_cb(tls_.native_handle(), &TlsListener::select_alpn, this);
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which port() reads back.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Started last: the socket already listens, so a client may connect before accept runs, and
    // the members declared after serving_, which serve writes, already exist.
    serving_ = std::thread([this] { serve(); });
  }
  ~TlsListener() {
    // Blocks until the one connection has ended, so each listener needs a client; without one,
    // accept would keep the thread waiting.
    if (serving_.joinable()) serving_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Once the one connection has ended.
  std::optional<std::string> server_name() {
    // The join puts the thread's writes before the read below. The joinable test lets the
    // destructor, or a second call, come after it.
    if (serving_.joinable()) serving_.join();
    return server_name_;
  }
  // Does not join, so call it after server_name.
  std::string offered_alpn() const { return offered_alpn_; }

 private:
  static int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                         unsigned in_length, void* self) {
    static_cast<TlsListener*>(self)->offered_alpn_.assign(reinterpret_cast<const char*>(in), in_length);
    // Each entry is a length byte and that many characters, so the step is in[at] + 1: an entry of
    // length 2 at offset 0 puts the next one at 3.
    for (unsigned at = 0; at < in_length; at += in[at] + 1) {
      if (std::string_view(reinterpret_cast<const char*>(in + at + 1), in[at]) == "http/1.1") {
        *out = in + at + 1;
        *out_length = in[at];
        // The chosen name points into the client's own list, which OpenSSL permits, so no copy has
        // to be kept.
        return SSL_TLSEXT_ERR_OK;
      }
    }
    // The handshake goes on without a chosen protocol. A client that sends no ALPN does not reach
    // this callback, and offered_alpn_ stays empty.
    return SSL_TLSEXT_ERR_NOACK;
  }

  void serve() {
    tcp::socket socket{io_};
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    ssl::stream<tcp::socket&> stream{socket, tls_};
    stream.handshake(ssl::stream_base::server, ec);
    // Read even after a failed handshake, because the case where the client rejects the
    // certificate still expects the name. A null result, when no name was sent, leaves
    // server_name_ unset.
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) server_name_ = name;
    // Waits for the client to go, so that its handshake is never cut short.
    char byte = 0;
    if (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
  }

  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_{io_};
  std::thread serving_;
  std::optional<std::string> server_name_;
  std::string offered_alpn_;
};

// The client side's TLS settings: the test root trusted, or nothing checked.
ssl::context client_context(bool verify) {
  ssl::context context{ssl::context::tls_client};
  if (verify) {
    context.add_certificate_authority(asio::buffer(ca().certificate_pem()));
    context.set_verify_mode(ssl::verify_peer);
  } else {
    context.set_verify_mode(ssl::verify_none);
  }
  return context;
}

struct Outcome {
  LocalConnected connected;
  std::string alpn;  // what the server picked
};

// Runs one connect on an io_context of its own; `tls` null for plain TCP.
Outcome connect(const LocalConnectTarget& target, ssl::context* tls) {
  asio::io_context io;
  tcp::socket socket{io};
  // Declared after the socket it refers to, so it is destroyed first; it stays empty for plain
  // TCP.
  std::optional<ssl::stream<tcp::socket&>> stream;
  if (tls != nullptr) stream.emplace(socket, *tls);
  // The coroutine uses its captures through the lambda object, so attempt has to outlive the run;
  // as a named local it does.
  auto attempt = [&]() -> asio::awaitable<LocalConnected> {
    if (stream) co_return co_await connect_local_tls(socket, *stream, target);
    co_return co_await connect_local_tcp(socket, target);
  };
  auto done = asio::co_spawn(io, attempt(), asio::use_future);
  // Returns once the attempt has finished, so the future is ready below and get() rethrows
  // anything the coroutine threw.
  io.run();
  Outcome outcome{done.get(), {}};
  if (stream && outcome.connected) {
    const unsigned char* picked = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(stream->native_handle(), &picked, &length);
    outcome.alpn.assign(reinterpret_cast<const char*>(picked), length);
  }
  // Ends the read in TlsListener::serve; the listener's join depends on it.
  socket.close();
  return outcome;
}

LocalConnectTarget target_at(std::string_view host, std::uint16_t port) {
  LocalConnectTarget target;
  target.host = host;
  target.port = port;
  target.deadline = Clock::now() + 10s;
  return target;
}

TEST(LocalConnectTest, TlsSendsTheServerNameForNamesOnlyOffersAlpnAndChecksTheHost) {
  // Issued by the same trusted root, so the name alone can make the client refuse it.
  const test::CertifiedKey other = ca().issue("other.test", {"other.test"});
  struct Case {
    std::string name;
    std::string host;
    const test::CertifiedKey* key;
    bool verify;
    bool with_alpn;
    bool connects;
    std::optional<std::string> server_name;
  };
  // An IP literal is still checked against the certificate but is not sent as a server name, hence
  // nullopt. The last two rows use the same wrong certificate with checking on and then off.
  const std::vector<Case> cases = {
      {"a host name", "localhost", &ca().localhost(), true, true, true, "localhost"},
      {"an IP literal", "127.0.0.1", &ca().localhost(), true, true, true, std::nullopt},
      {"no ALPN", "localhost", &ca().localhost(), true, false, true, "localhost"},
      {"another host's certificate", "localhost", &other, true, true, false, "localhost"},
      {"not verified", "localhost", &other, false, true, true, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsListener listener{*c.key};
    ssl::context tls = client_context(c.verify);
    LocalConnectTarget target = target_at(c.host, listener.port());
    // The context decides whether the chain is trusted, this flag whether the host must match;
    // each case sets both alike.
    target.verify_host = c.verify;
    if (c.with_alpn) target.alpn = kHttp11;
    const Outcome outcome = connect(target, &tls);
    if (c.connects) {
      ASSERT_TRUE(outcome.connected) << outcome.connected.error().ec.message();
      EXPECT_EQ(outcome.alpn, c.with_alpn ? "http/1.1" : "");
    } else {
      ASSERT_FALSE(outcome.connected);
      EXPECT_EQ(outcome.connected.error().step, LocalConnectStep::tls_handshake);
      EXPECT_FALSE(outcome.connected.error().is_timed_out);
    }
    EXPECT_EQ(listener.server_name(), c.server_name);
    // The h after \x08 is no hex digit, so the escape ends there and the text is the nine bytes of
    // kHttp11.
    EXPECT_EQ(listener.offered_alpn(), c.with_alpn ? std::string("\x08http/1.1") : "");
  }
}

TEST(LocalConnectTest, FailuresSayWhichStepFailedAndWhetherTheDeadlinePassed) {
  asio::io_context io;
  // Listens but never accepts: the connection is made, a TLS handshake never answered.
  tcp::acceptor silent{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t closed_port = 0;
  {
    // The acceptor closes at the end of this block, which leaves a port number on which nothing
    // listens.
    tcp::acceptor gone{io, {asio::ip::make_address("127.0.0.1"), 0}};
    closed_port = gone.local_endpoint().port();
  }
  struct Case {
    std::string name;
    std::string host;
    std::uint16_t port;
    bool tls;
    std::chrono::milliseconds within;
    LocalConnectStep step;
    bool is_timed_out;
  };
  // The refused rows have 10s, so time cannot be the cause, and the TLS one must still name the
  // connect step. The -1ms row has a listening port, so its failure can come only from the
  // deadline.
  const std::vector<Case> cases = {
      {"refused", "127.0.0.1", closed_port, false, 10s, LocalConnectStep::connect, false},
      {"refused, by name", "localhost", closed_port, true, 10s, LocalConnectStep::connect, false},
      {"a handshake never answered", "127.0.0.1", silent.local_endpoint().port(), true, 200ms,
       LocalConnectStep::tls_handshake, true},
      {"a deadline already passed", "localhost", silent.local_endpoint().port(), false, -1ms,
       LocalConnectStep::connect, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssl::context tls = client_context(true);
    LocalConnectTarget target = target_at(c.host, c.port);
    target.deadline = Clock::now() + c.within;
    const Outcome outcome = connect(target, c.tls ? &tls : nullptr);
    ASSERT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.connected.error().step, c.step);
    EXPECT_EQ(outcome.connected.error().is_timed_out, c.is_timed_out);
  }
}

TEST(LocalConnectTest, PlainTcpConnectsByNameAndByLiteral) {
  asio::io_context io;
  // Nothing accepts here: the system completes the connection from the listen queue. It listens on
  // IPv4 alone, so if localhost also resolves to ::1, the connect must get past that address.
  tcp::acceptor listening{io, {asio::ip::make_address("127.0.0.1"), 0}};
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const Outcome outcome = connect(target_at(host, listening.local_endpoint().port()), nullptr);
    EXPECT_TRUE(outcome.connected);
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_common
