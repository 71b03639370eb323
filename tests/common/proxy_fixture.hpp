#pragma once
// The controlled proxy on loopback for the end-to-end tests: a proxy on an io_context of two
// threads, the fake service's HTTP listener as the local target, a local CA in an in-memory
// credential store issuing each route's leaf, and a client that speaks through the proxy (plain
// requests, or CONNECT then TLS with the local CA as its only trust root).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <variant>

#include "core/capture/request_debugger.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "core/net/any_tcp_stream.hpp"
#include "core/same_domain_routing/proxy.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::test::routing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace sdr = core::same_domain_routing;
namespace lr = core::local_routing;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A bound on every wait of the client, so that a fault fails the test instead of hanging it.
inline constexpr std::chrono::seconds kWaitBound{20};

// An io_context run by two threads, as the application runs its network tasks.
class RunLoop {
 public:
  RunLoop() : guard_{asio::make_work_guard(io_)} {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RunLoop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
    if (future.wait_for(kWaitBound) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish within the bound";
      std::abort();
    }
    return future.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline core::Uuid fixed_id(std::uint8_t n) {
  core::Uuid::Bytes b{};
  b[15] = n;
  b[6] = 0x40;
  return core::Uuid{b};
}

struct RouteSpec {
  std::string hostname = "app.example.test";
  std::uint16_t port = 0;
  std::string prefix;
  std::uint32_t host_mode = 2;
  std::optional<std::string> host_value;
  std::uint64_t generation = 1;
};

class ProxyFixture {
 public:
  explicit ProxyFixture(sdr::ControlledLocalProxyOptions options = {});
  ~ProxyFixture();

  sdr::SameDomainRoute route(RouteSpec spec);
  void set_routes(std::vector<sdr::SameDomainRoute> routes);
  void stop_proxy();
  std::uint16_t port() const { return proxy->port(); }

  FakeService target;
  platform::InMemoryCredentialStore credentials;
  std::shared_ptr<const lr::LocalCertificateAuthority> authority;
  std::shared_ptr<sdr::LocalRouteTable> table = std::make_shared<sdr::LocalRouteTable>();
  std::shared_ptr<core::capture::RequestDebugger> debugger = core::capture::RequestDebugger::new_default();
  RunLoop loop;
  std::shared_ptr<sdr::ControlledLocalProxy> proxy;
};

using Response = http::response<http::string_body>;

// One connection to the proxy, driven from the test thread. Every operation is bounded.
class ProxyClient {
 public:
  explicit ProxyClient(std::uint16_t port);
  ~ProxyClient();

  // Writes raw bytes on the connection (plain or TLS).
  void write_raw(std::string_view bytes);
  // Sends a request and reads the answer; an error when the connection ended first.
  std::variant<Response, boost::system::error_code> exchange(http::request<http::string_body> request);
  std::variant<Response, boost::system::error_code> read_response();
  // Writes `bytes` and reads the answer at the same time: for a proxy that answers before it has
  // read all of them (the write is then left unfinished).
  std::variant<Response, boost::system::error_code> write_while_reading_response(std::string_view bytes);
  // CONNECT to `authority`; the proxy's answer.
  std::variant<Response, boost::system::error_code> connect(std::string_view authority);
  // TLS on the tunnel with `ca_pem` as the only root and `host` as the server name.
  boost::system::error_code start_tls(const std::string& ca_pem, const std::string& host);
  // Whether the connection was closed by the proxy (a read ends without data).
  bool closed_by_peer();

  // The TLS session once start_tls() ran.
  SSL* tls_handle() { return tls_handle_; }
  // Hands the TLS stream over (a WebSocket on the tunnel); the client is done with it after this.
  core::net::AnyTcpStream take_tls() { return std::move(*tls_); }
  asio::io_context& io() { return io_; }

  // The completion handler of every bounded operation. One type for all of them, so that each
  // operation started here is instantiated once per stream type rather than once per call site.
  struct Done {
    std::optional<boost::system::error_code>* out;
    template <class... Rest>
    void operator()(boost::system::error_code ec, Rest&&...) const {
      *out = ec;
    }
  };

  // Starts an operation with a Done handler and runs the client's io_context until it completes
  // or the bound passes.
  template <class Start>
  boost::system::error_code bounded(Start start) {
    std::optional<boost::system::error_code> done;
    start(Done{&done});
    io_.restart();
    io_.run_for(kWaitBound);
    if (!done) {
      ADD_FAILURE() << "the proxy did not answer within the bound";
      return asio::error::timed_out;
    }
    return *done;
  }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  ssl::context context_{ssl::context::tls_client};
  // After start_tls(): the TLS stream, whose reads and writes compile once in core/net.
  std::optional<core::net::AnyTcpStream> tls_;
  SSL* tls_handle_ = nullptr;
  std::string unfinished_write_;  // the bytes of a write left running
};

inline http::request<http::string_body> get(std::string_view target, std::string_view host) {
  http::request<http::string_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  return request;
}

inline Response as_response(std::variant<Response, boost::system::error_code> result) {
  if (const auto* ec = std::get_if<boost::system::error_code>(&result)) {
    ADD_FAILURE() << "no answer: " << ec->message();
    return Response{};
  }
  return std::get<Response>(std::move(result));
}

}  // namespace vuru::test::routing
