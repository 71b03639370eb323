// The controlled local proxy against going straight to the target, in one run:
// - 1 KiB keep-alive GETs through one CONNECT tunnel vs plain GETs straight to the target;
// - new tunnels (CONNECT, TLS, one request) vs new TLS connections to a server with the same leaf;
// - one 16 MiB upload through a tunnel (time and the process's peak RSS).
// Reported as counters with the ours/direct ratios. (nginx terminating TLS before the same target
// is not part of this run.)
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <boost/asio/detached.hpp>

#include "core/tunnel_http/exact_domain_tls.hpp"
#include "tests/same_domain_routing/proxy_fixture.hpp"

namespace {

using namespace vuru::test::routing;
using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 1024;

// A TLS server presenting the route's own leaf, answering every request with 1 KiB.
class DirectTlsServer {
 public:
  explicit DirectTlsServer(const sdr::RouteTlsIdentity& identity)
      : acceptor_{io_, {net::ip::make_address("127.0.0.1"), 0}} {
    auto config = vuru::core::tunnel_http::exact_domain_tls_server_config(
        {identity.certificate_chain, identity.private_key_der});
    SSL_CTX_up_ref(config.value().get());
    context_.emplace(config.value().get());
    net::co_spawn(io_, accept_loop(), net::detached);
    thread_ = std::thread{[this] { io_.run(); }};
  }
  ~DirectTlsServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(net::as_tuple(net::use_awaitable));
      if (ec) co_return;
      net::co_spawn(io_, serve(std::move(socket)), net::detached);
    }
  }
  net::awaitable<void> serve(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> tls{std::move(socket), *context_};
    auto [hs] = co_await tls.async_handshake(ssl::stream_base::server, net::as_tuple(net::use_awaitable));
    if (hs) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [ec, n] = co_await http::async_read(tls, buffer, request, net::as_tuple(net::use_awaitable));
      if (ec) co_return;
      http::response<http::string_body> response{http::status::ok, 11};
      response.body() = std::string(kBodyBytes, 'x');
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      auto [wec, wn] = co_await http::async_write(tls, response, net::as_tuple(net::use_awaitable));
      if (wec || !request.keep_alive()) co_return;
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> context_;
  std::thread thread_;
};

struct Setup {
  Setup() {
    fx.target.rest().answer({"GET", "/kib"}, FakeAnswer::text(std::string(kBodyBytes, 'x')));
    fx.target.rest().respond({"POST", "/upload"},
                             [](const FakeRequest& r) { return FakeAnswer::text(std::to_string(r.body.size())); });
    auto route = fx.route({});
    identity = route.tls_identity;
    fx.set_routes({std::move(route)});
    direct.emplace(identity);
  }
  ProxyFixture fx;
  sdr::RouteTlsIdentity identity;
  std::optional<DirectTlsServer> direct;
};

Setup& setup() {
  static Setup s;
  return s;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_KeepAliveGets(benchmark::State& state) {
  Setup& s = setup();
  ProxyClient tunnel{s.fx.port()};
  (void)tunnel.connect("app.example.test:443");
  (void)tunnel.start_tls(s.fx.authority->certificate_pem(), "app.example.test");
  ProxyClient straight{s.fx.target.http().port()};
  double ours = 0, direct = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(tunnel.exchange(get("/kib", "app.example.test")));
    ours += seconds_since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(straight.exchange(get("/kib", "127.0.0.1")));
    direct += seconds_since(start);
    ++n;
  }
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["direct_us"] = direct / n * 1e6;
  state.counters["ours_per_direct"] = ours / direct;
}
BENCHMARK(BM_KeepAliveGets)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_NewTunnels(benchmark::State& state) {
  Setup& s = setup();
  const std::string ca = s.fx.authority->certificate_pem();
  double ours = 0, direct = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      ProxyClient tunnel{s.fx.port()};
      (void)tunnel.connect("app.example.test:443");
      (void)tunnel.start_tls(ca, "app.example.test");
      benchmark::DoNotOptimize(tunnel.exchange(get("/kib", "app.example.test")));
    }
    ours += seconds_since(start);
    start = Clock::now();
    {
      ProxyClient tls{s.direct->port()};
      (void)tls.start_tls(ca, "app.example.test");
      benchmark::DoNotOptimize(tls.exchange(get("/kib", "app.example.test")));
    }
    direct += seconds_since(start);
    ++n;
  }
  state.counters["ours_per_s"] = n / ours;
  state.counters["direct_per_s"] = n / direct;
  state.counters["ours_per_direct"] = ours / direct;
}
BENCHMARK(BM_NewTunnels)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_Upload16MiB(benchmark::State& state) {
  Setup& s = setup();
  ProxyClient tunnel{s.fx.port()};
  (void)tunnel.connect("app.example.test:443");
  (void)tunnel.start_tls(s.fx.authority->certificate_pem(), "app.example.test");
  http::request<http::string_body> upload{http::verb::post, "/upload", 11};
  upload.set(http::field::host, "app.example.test");
  upload.body() = std::string(16 * 1024 * 1024, 'u');
  for (auto _ : state) benchmark::DoNotOptimize(tunnel.exchange(upload));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Upload16MiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
