// The WebSocket worker pool's stop, in one run: 16 idle workers against 16 workers that each hold
// a tunnel to a target that reads the worker's Close and never answers it. The difference is what
// the open tunnels add to a stop; the wait for a Close's answer (kCloseAnswerWait) runs beside
// the relay, so it should add next to nothing. In-process on loopback: the fake service with its
// public front, the pool on the agent's io threads, the local echo ("deaf-to-close").
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/agent/agent_runtime.hpp"
#include "core/tunnel_ws/worker_manager.hpp"
#include "tests/common/backoff_timer.hpp"
#include "tests/control/control_test_support.hpp"
#include "tests/fake_service/fake_tunnel.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"
#include "tests/fake_service/local_ws_echo.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace pb = ::vexlin::vuru::v1;
namespace core = vuru::core;
namespace fixture = vuru::core::project_tree::test;
using tcp = asio::ip::tcp;

// Serves as both the pool size and the tunnel count of the held run, so that run opens one tunnel
// per worker.
constexpr std::size_t kStopWorkers = 16;

// Takes the first three fields of /proc/loadavg as text. If the file cannot be opened the strings
// stay empty and the result is just two spaces, so the benchmark still prints its line.
std::string stop_bench_load() {
  std::ifstream in{"/proc/loadavg"};
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The pool's stop after `tunnels` of its workers opened a tunnel to a target that never answers a
// Close, in milliseconds; negative when the pool did not come up.
double stop_ms(std::size_t tunnels) {
  // Declared before the echo, whose callback holds a reference to it, so it is destroyed after the
  // echo.
  vuru::test::Recorder<vuru::test::LocalWsEvent> events;
  vuru::test::LocalWsEcho echo{[&events](vuru::test::LocalWsEvent event) { events.push(std::move(event)); }};
  vuru::test::FakeTunnel tunnel;
  vuru::test::FakeWebSocketWork work;
  work.install(tunnel, std::string(vuru::test::FakeAgentSession::kToken));
  pb::WebSocketWorkerRegistered registered;
  registered.set_open_timeout_seconds(5);
  registered.set_idle_timeout_seconds(60);
  registered.set_max_frame_size(1024);
  registered.set_max_buffer_size(4096);
  work.set_registration(registered);
  // Template for the opens the fake service sends. Its config revision is the same 5 that
  // valid_tree is built with below.
  pb::WebSocketOpen open;
  open.set_project_id(fixture::alpha().to_string());
  open.set_domain_id(fixture::domain_a1().to_string());
  open.set_activation_generation(7);
  open.set_config_revision(5);
  open.set_public_host("alpha.vuru.example");
  open.set_public_scheme("wss");
  work.set_open_template(open);

  auto cache = std::make_shared<core::project_tree::ProjectTreeCache>();
  auto tree = fixture::valid_tree(5);
  // Points the first project at the local echo, whose port is known only once it is constructed.
  tree.projects[0].device_config->target_port = echo.port();
  (void)core::project_tree::store_fetched_tree(*cache, tree);
  auto session = std::make_shared<vuru::test::FakeAgentSession>();
  auto channel = vuru::test::loopback_environment(tunnel.endpoint()).grpc_channel();
  core::tunnel_ws::WebSocketWorkerOptions options;
  options.backoff_timer = std::make_shared<vuru::test::TestBackoffTimer>();
  auto manager = core::tunnel_ws::WebSocketWorkerManager::create(
                     kStopWorkers, session, *channel, cache, std::make_shared<core::tunnel_ws::WebSocketInspector>(), options)
                     .value();
  vuru::test::ClientLoop loop{core::agent::agent_thread_count()};
  // Starts with no connection. The subscription is taken on this thread before the run is spawned,
  // so the context sent below comes after it.
  core::control::ConnectionWatch::Sender connection{std::nullopt};
  core::sync::CancellationToken token;
  auto run = loop.spawn(manager->run(connection.subscribe(), token));
  connection.send(core::control::ControlConnectionContext{"connection-1", session->identity().session_id.to_string(),
                                                          session->identity().device_id.to_string(), 5});
  // A worker that registered and then ended is not counted, so this needs 16 registrations that
  // are live at the same moment.
  const bool is_up = work.wait_for([](const auto& logs) {
    return std::count_if(logs.begin(), logs.end(), [](const auto& l) { return l.registered && !l.ended; }) >=
           static_cast<std::ptrdiff_t>(kStopWorkers);
  });

  // Never run: every client call below is synchronous and blocks this thread. It is declared
  // before the clients because their sockets must be destroyed first.
  asio::io_context client_io;
  // Keeps the client sockets open until the function returns, so the tunnels are still held while
  // the stop is timed.
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> clients;
  if (is_up) {
    for (std::size_t i = 0; i < tunnels; ++i) {
      auto client = std::make_unique<websocket::stream<tcp::socket>>(client_io);
      client->next_layer().connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), work.front_port()});
      // Blocks until the upgrade is answered, and throws if it fails, as does the connect above.
      client->handshake("127.0.0.1", "/echo");
      client->text(true);
      client->write(asio::buffer(std::string("deaf-to-close")));
      clients.push_back(std::move(client));
    }
  }
  // Waits until the target itself has received each text, since a client's write returning does
  // not show that it got through the tunnel. With 0 tunnels the condition holds with no events, so
  // the idle run needs only is_up.
  const bool is_ready = is_up && events.wait_for([tunnels](const auto& all) {
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& e) {
             return e.kind == "text" && e.payload == "deaf-to-close";
           })) >= tunnels;
  });

  // The clock starts after all the setup, so only the cancel and the wait for the run to end are
  // measured.
  const auto began = std::chrono::steady_clock::now();
  token.cancel();
  const bool is_stopped = run.wait_for(std::chrono::seconds{20}) == std::future_status::ready;
  const auto ended = std::chrono::steady_clock::now();
  // Checked after the cancel and the wait, so a pool that failed to come up is also told to stop
  // before the locals it uses are destroyed.
  if (!is_ready || !is_stopped) return -1;
  return std::chrono::duration<double, std::milli>(ended - began).count();
}

// Each stop_ms call builds its own service, echo and pool, so the idle run leaves no tunnels
// behind for the held one.
void BM_WebSocketPoolStop(benchmark::State& state) {
  double idle = 0;
  double held = 0;
  for (auto _ : state) {
    idle = stop_ms(0);
    held = stop_ms(kStopWorkers);
  }
  // A negative value is the failure mark of stop_ms, and one failed run is enough to skip, as the
  // difference needs both.
  if (idle < 0 || held < 0) {
    state.SkipWithError("the pool or its tunnels did not come up, or the stop did not end");
    return;
  }
  std::printf("load %s\n", stop_bench_load().c_str());
  std::printf("stop, %zu workers  idle %.1f ms | each with a target that never answers a Close %.1f ms | "
              "the tunnels add %.1f ms (close answer wait %lld ms)\n",
              kStopWorkers, idle, held, held - idle,
              static_cast<long long>(core::tunnel_ws::kCloseAnswerWait.count()));
  state.counters["stop_idle_ms"] = idle;
  state.counters["stop_held_ms"] = held;
  // For example, 12.0 ms idle and 15.5 ms held give 3.5 ms added. Noise can make it negative.
  state.counters["stop_added_ms"] = held - idle;
}

}  // namespace

// One iteration is one idle and held pair. The time the library reports covers the setup of both
// runs too, so the stop times are to be read from the counters.
BENCHMARK(BM_WebSocketPoolStop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
