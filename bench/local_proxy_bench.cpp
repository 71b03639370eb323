// The controlled local proxy against going straight to the target, in one run:
// - 1 KiB keep-alive GETs through one CONNECT tunnel vs plain GETs straight to the target;
// - new tunnels (CONNECT, TLS, one request) vs new TLS connections to a server with the same leaf;
// - one 16 MiB upload through a tunnel vs straight to the target (times, and the process's peak RSS).
// Reported as counters with the ours/direct ratios. When nginx is installed, the bench also runs
// its own instance (temporary prefix, daemon off, 127.0.0.1, the route's leaf) as a TLS-terminating
// reverse proxy before the same target, and adds ours/nginx.
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/detached.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/net/http_stream.hpp"
#include "core/tunnel_http/exact_domain_tls.hpp"
#include "tests/common/proxy_fixture.hpp"

namespace {

using namespace vuru::test::routing;
using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using Clock = std::chrono::steady_clock;

// Shared by the direct TLS server and the target's /kib answer, so the compared replies carry the
// same payload size.
constexpr std::size_t kBodyBytes = 1024;

// A TLS server presenting the route's own leaf, answering every request with 1 KiB.
class DirectTlsServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. The acceptor is already
  // listening when the constructor returns, so clients may connect at once.
  explicit DirectTlsServer(const sdr::RouteTlsIdentity& identity)
      : acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}} {
    auto config = vuru::core::tunnel_http::exact_domain_tls_server_config(
        {identity.certificate_chain, identity.private_key_der});
    // ssl::context takes ownership of the raw handle and frees it in its destructor. The extra
    // reference lets config keep and release its own; without it the same SSL_CTX would be
    // released once too often.
    SSL_CTX_up_ref(config.value().get());
    context_.emplace(config.value().get());
    // Spawned before the thread starts because io_.run() returns as soon as it finds no work,
    // which would leave the server dead.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread{[this] { io_.run(); }};
  }
  ~DirectTlsServer() {
    // The accept loop is always waiting for another client, so run() would not return by itself
    // and join() would block forever without this stop.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Each connection gets its own detached coroutine, so a slow or failed client does not hold up
  // the next accept. They all run on the single thread_ and need no locking.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> tls{std::move(socket), *context_};
    auto [hs] = co_await tls.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hs) co_return;
    vuru::core::net::AnyTcpStream stream{std::move(tls)};
    // Kept across requests because a read may take in bytes beyond the current message, and those
    // belong to the next one on this connection.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      auto [ec, n] = co_await vuru::core::net::http_ops::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const http::request<http::string_body> request = parser.release();
      http::response<http::string_body> response{http::status::ok, 11};
      response.body() = std::string(kBodyBytes, 'x');
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body, so a client on a kept-alive connection can tell where
      // the reply ends.
      response.prepare_payload();
      auto [wec, wn] = co_await vuru::core::net::http_ops::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      if (wec || !request.keep_alive()) co_return;
    }
  }

  // Declared first because acceptor_ is constructed from it, and members are destroyed in reverse
  // order, so it also outlives the acceptor.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> context_;
  std::thread thread_;
};

std::string der_to_pem(const std::string& der, bool key) {
  BIO* out = BIO_new(BIO_s_mem());
  // The d2i functions advance the pointer they are given, so they get this separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (key) {
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    // With no cipher and no passphrase the key is written unencrypted, so nginx can load it
    // without prompting.
    PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    EVP_PKEY_free(pkey);
  } else {
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    PEM_write_bio_X509(out, cert);
    X509_free(cert);
  }
  char* data = nullptr;
  // data points into memory that the BIO owns, so the text has to be copied into pem before
  // BIO_free.
  const long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  return pem;
}

// Binds to port 0, reads back the number the system chose, and closes the probe on return so that
// nginx can bind that port itself.
std::uint16_t free_loopback_port() {
  asio::io_context io;
  tcp::acceptor probe{io, {asio::ip::make_address("127.0.0.1"), 0}};
  return probe.local_endpoint().port();
}

// nginx terminating TLS with the route's leaf and proxying to the target, kept alive upstream.
class NginxFront {
 public:
  // Returns the first of the two paths that is executable. An empty result makes Setup leave nginx
  // out, and the benchmarks then report no nginx counters.
  static std::optional<std::string> binary() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
  }

  NginxFront(const std::string& nginx, const sdr::RouteTlsIdentity& identity, std::uint16_t target_port) {
    // The process id keeps the directories of simultaneous runs apart.
    dir_ = std::filesystem::temp_directory_path() / ("vuru-nginx-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string chain;
    // nginx expects the server certificate first in ssl_certificate, followed by its issuers. The
    // DER order is kept as it is, so certificate_chain must start with the leaf.
    for (const auto& der : identity.certificate_chain) chain += der_to_pem(der, false);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before nginx is started.
    std::ofstream(dir_ / "leaf.pem") << chain;
    std::ofstream(dir_ / "leaf.key") << der_to_pem(identity.private_key_der, true);
    port_ = free_loopback_port();
    const std::string d = dir_.string();
    // With "daemon off" the forked pid stays the nginx master, which the destructor relies on to
    // signal and wait for it. Upstream keepalive needs both HTTP/1.1 and the cleared Connection
    // header. The 17m limit lets the 16 MiB upload through, where the nginx default of 1m would
    // reject it with 413.
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n access_log off;\n client_body_temp_path " << d << "/body;\n proxy_temp_path " << d
        << "/proxy;\n fastcgi_temp_path " << d << "/fastcgi;\n uwsgi_temp_path " << d << "/uwsgi;\n scgi_temp_path "
        << d << "/scgi;\n upstream target { server 127.0.0.1:" << target_port << "; keepalive 16; }\n"
        << " server {\n  listen 127.0.0.1:" << port_ << " ssl;\n  ssl_certificate " << d << "/leaf.pem;\n"
        << "  ssl_certificate_key " << d << "/leaf.key;\n  client_max_body_size 17m;\n"
        << "  location / { proxy_pass http://target; proxy_http_version 1.1; proxy_set_header Connection \"\"; }\n"
        << " }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string conf = d + "/nginx.conf";
      ::execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
      // Reached only when execl fails. _Exit ends the child without running the exit handlers and
      // static destructors it inherited from the parent.
      std::_Exit(127);
    }
    // Ready once it accepts.
    for (int i = 0; i < 200 && !ready_; ++i) {
      // Each try uses a fresh socket, and a failed one is followed by a 20 ms sleep, so 200 tries
      // wait about 4 seconds in total. If none connects, ready_ stays false.
      asio::io_context io;
      tcp::socket socket{io};
      boost::system::error_code ec;
      socket.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) ready_ = true;
      else ::usleep(20'000);
    }
  }
  ~NginxFront() {
    // pid_ is -1 when fork failed, and kill(-1, ...) would signal every process this user may
    // signal. SIGQUIT asks nginx for a graceful shutdown, and waitpid then reaps it, so the
    // directory is removed only after it has exited.
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving this
    // destructor would terminate the program.
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct Setup {
  Setup() {
    fx.target.rest().answer({"GET", "/kib"}, FakeAnswer::text(std::string(kBodyBytes, 'x')));
    // Answers with just the received byte count, "16777216" for a full upload, so the reply adds
    // next to nothing to the transfer being timed.
    fx.target.rest().respond({"POST", "/upload"},
                             [](const FakeRequest& r) { return FakeAnswer::text(std::to_string(r.body.size())); });
    auto route = fx.route({});
    // Must be copied before the route is moved into set_routes on the next line. The direct server
    // and nginx then present this same identity.
    identity = route.tls_identity;
    fx.set_routes({std::move(route)});
    direct.emplace(identity);
    if (auto binary = NginxFront::binary()) {
      nginx.emplace(*binary, identity, fx.target.http().port());
      // Resetting runs the destructor, which stops the process and removes its files. From here
      // on, a non-empty nginx means one that accepted a connection.
      if (!nginx->ready()) nginx.reset();
    }
  }
  // Declared first and so destroyed last: nginx and the direct server are shut down while the
  // fixture and its target still exist.
  ProxyFixture fx;
  sdr::RouteTlsIdentity identity;
  std::optional<DirectTlsServer> direct;
  std::optional<NginxFront> nginx;
};

Setup& setup() {
  // Built by the first benchmark that asks for it, shared by the later ones and destroyed at
  // program exit, which is also when nginx is stopped.
  static Setup s;
  return s;
}

double elapsed_seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs one exchange and adds its time to `total`.
template <class Exchange>
void timed(double& total, Exchange exchange) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(exchange());
  total += elapsed_seconds(start);
}

// Each side's time per exchange (seconds times `scale`, counters named with `unit`) and the ratios
// of ours to the others.
void report_times(benchmark::State& state, const std::string& unit, double scale, std::int64_t n, double ours,
                  double direct, std::optional<double> nginx) {
  // For example, 0.05 s over 500 exchanges with a scale of 1e6 gives 100 us each. The ratios
  // divide the totals directly, since all sides ran the same n; a ratio of 2 means ours took twice
  // as long.
  state.counters["ours_" + unit] = ours / n * scale;
  state.counters["direct_" + unit] = direct / n * scale;
  state.counters["ours_per_direct"] = ours / direct;
  if (nginx) {
    state.counters["nginx_" + unit] = *nginx / n * scale;
    state.counters["ours_per_nginx"] = ours / *nginx;
  }
}

// One kept-alive connection per side: through a tunnel of ours, straight to the target, and
// through nginx when there is one.
struct KeptAlive {
  // Connecting and handshaking happen here, before the timed loops, so those measure exchanges
  // only. The tunnel needs CONNECT first, as its TLS session runs inside it; nginx is a reverse
  // proxy, so its client starts TLS directly.
  explicit KeptAlive(Setup& s) : tunnel{s.fx.port()}, straight{s.fx.target.http().port()} {
    (void)tunnel.connect("app.example.test:443");
    (void)tunnel.start_tls(s.fx.authority->certificate_pem(), "app.example.test");
    if (s.nginx) {
      front.emplace(s.nginx->port());
      (void)front->start_tls(s.fx.authority->certificate_pem(), "app.example.test");
    }
  }
  ProxyClient tunnel;
  ProxyClient straight;
  std::optional<ProxyClient> front;
};

// The sides take turns within each iteration, so a change in machine load during the run touches
// them all rather than skewing one.
void BM_KeepAliveGets(benchmark::State& state) {
  KeptAlive c{setup()};
  double ours = 0, direct = 0, nginx = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    timed(ours, [&] { return c.tunnel.exchange(get("/kib", "app.example.test")); });
    timed(direct, [&] { return c.straight.exchange(get("/kib", "127.0.0.1")); });
    if (c.front) timed(nginx, [&] { return c.front->exchange(get("/kib", "app.example.test")); });
    ++n;
  }
  report_times(state, "us", 1e6, n, ours, direct, c.front ? std::optional<double>{nginx} : std::nullopt);
}
// The time the library itself prints covers all sides of an iteration together; the per-side
// figures are in the counters.
BENCHMARK(BM_KeepAliveGets)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_NewTunnels(benchmark::State& state) {
  Setup& s = setup();
  const std::string ca = s.fx.authority->certificate_pem();
  double ours = 0, direct = 0, nginx = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      // The inner block destroys the client before the clock is read, so closing the connection
      // counts towards each side's time.
      ProxyClient tunnel{s.fx.port()};
      (void)tunnel.connect("app.example.test:443");
      (void)tunnel.start_tls(ca, "app.example.test");
      benchmark::DoNotOptimize(tunnel.exchange(get("/kib", "app.example.test")));
    }
    ours += elapsed_seconds(start);
    start = Clock::now();
    {
      // Unlike the straight side of KeptAlive, this one uses the TLS server, so both sides pay for
      // a handshake.
      ProxyClient tls{s.direct->port()};
      (void)tls.start_tls(ca, "app.example.test");
      benchmark::DoNotOptimize(tls.exchange(get("/kib", "app.example.test")));
    }
    direct += elapsed_seconds(start);
    if (s.nginx) {
      start = Clock::now();
      {
        ProxyClient tls{s.nginx->port()};
        (void)tls.start_tls(ca, "app.example.test");
        benchmark::DoNotOptimize(tls.exchange(get("/kib", "app.example.test")));
      }
      nginx += elapsed_seconds(start);
    }
    ++n;
  }
  // 200 connections in 0.5 s give 400 per second, where higher is better. The ratios below divide
  // times instead, so there a value above 1 means ours was slower.
  state.counters["ours_per_s"] = n / ours;
  state.counters["direct_per_s"] = n / direct;
  state.counters["ours_per_direct"] = ours / direct;
  if (s.nginx) {
    state.counters["nginx_per_s"] = n / nginx;
    state.counters["ours_per_nginx"] = ours / nginx;
  }
}
BENCHMARK(BM_NewTunnels)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_Upload16MiB(benchmark::State& state) {
  KeptAlive c{setup()};
  http::request<http::string_body> upload{http::verb::post, "/upload", 11};
  upload.set(http::field::host, "app.example.test");
  upload.body() = std::string(16 * 1024 * 1024, 'u');
  // Both requests are built once outside the loop and differ only in the Host header, so filling
  // the 16 MiB body is not timed.
  http::request<http::string_body> straight_upload = upload;
  straight_upload.set(http::field::host, "127.0.0.1");
  double ours = 0, direct = 0, nginx = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    timed(ours, [&] { return c.tunnel.exchange(upload); });
    timed(direct, [&] { return c.straight.exchange(straight_upload); });
    if (c.front) timed(nginx, [&] { return c.front->exchange(upload); });
    ++n;
  }
  report_times(state, "ms", 1e3, n, ours, direct, c.front ? std::optional<double>{nginx} : std::nullopt);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 262144 becomes 256 MiB. It is the peak over the whole life
  // of this process, including the clients and any benchmarks that ran earlier, but not the
  // separate nginx process.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Upload16MiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
