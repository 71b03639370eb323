#pragma once
// The WebSocket tunnel on loopback: a public client on the fake service's front, FakeWebSocketWork
// on a FakeTunnel, the WebSocket worker pool under a ready connection, and a local echo server.

#include "core/tunnel_ws/worker_manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "core/net/websocket_stream.hpp"
#include "tests/common/backoff_timer.hpp"
#include "tests/control/control_test_support.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"
#include "tests/fake_service/local_ws_echo.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::tunnel_ws::e2e_test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fixture = project_tree::test;
namespace pb = ::vexlin::vuru::v1;
using tcp = asio::ip::tcp;
using test::ClientLoop;
using test::FakeTunnel;
using test::FakeWebSocketWork;
using test::Recorder;
using namespace std::chrono_literals;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kMaxFrame = 1024;
constexpr std::uint64_t kInspectorFrames = 3;

using LocalEvent = vuru::test::LocalWsEvent;

// The local echo service, with what it saw.
struct EchoServer {
  Recorder<LocalEvent> events;
  vuru::test::LocalWsEcho service{[this](LocalEvent event) { events.push(std::move(event)); }};

  std::uint16_t port() const { return service.port(); }
};

// Runs `io` until the operation `start` begins completes, at most test::kBound; none when it did
// not complete in time. The operation's handler is the callback `start` is given.
template <class Start>
std::optional<boost::system::error_code> run_op(asio::io_context& io, Start start) {
  std::optional<boost::system::error_code> done;
  start([&done](boost::system::error_code ec, auto&&...) { done = ec; });
  io.restart();
  io.run_for(test::kBound);
  return done;
}

// Connects `ws` to the public front at `port` and asks it to upgrade `target`; the handshake's
// outcome as run_op gives it, the front's answer in `response`.
inline std::optional<boost::system::error_code> upgrade(asio::io_context& io, core::net::WebSocketStream& ws,
                                                        std::uint16_t port, std::string_view target,
                                                        websocket::response_type& response) {
  ws.next_layer().socket().connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
  return run_op(io, [&](auto handler) {
    core::net::websocket_ops::async_handshake(ws, &response, "alpha.vuru.example", target, std::move(handler));
  });
}

// The front's answer to an upgrade of `target` at `port` that it refuses: the handshake's error
// and the response.
inline std::pair<boost::system::error_code, websocket::response_type> refused_upgrade(std::uint16_t port,
                                                                                      std::string_view target) {
  asio::io_context io;
  core::net::WebSocketStream ws{core::net::AnyTcpStream{beast::tcp_stream{io}}};
  websocket::response_type response;
  const auto done = upgrade(io, ws, port, target, response);
  if (!done) ADD_FAILURE() << "the front did not answer the upgrade";
  return {done.value_or(beast::error::timeout), std::move(response)};
}

// A browser-like client of the public front, blocking. Its operations are core::net's
// compiled-once WebSocket operations, so that the tests instantiate none of Beast's.
struct PublicClient {
  explicit PublicClient(std::uint16_t port) {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
    });
    websocket::response_type response;
    const auto done = upgrade(io, ws, port, "/echo?room=1", response);
    if (!done || *done) {
      ADD_FAILURE() << "the front refused the upgrade: " << response.result_int() << " " << response.body();
      throw boost::system::system_error{done.value_or(beast::error::timeout)};
    }
  }
  // The next data message, or the close code when the connection closed. A read that gets nothing
  // within the bound fails the test instead of hanging it.
  std::variant<std::string, std::uint16_t> read() {
    beast::flat_buffer buffer;
    const auto done = run_op(io, [&](auto handler) { core::net::websocket_ops::async_read(ws, buffer, std::move(handler)); });
    if (!done) {
      ADD_FAILURE() << "nothing arrived on the public connection";
      ws.next_layer().close();
      io.restart();
      io.run();
      return std::string("<nothing arrived>");
    }
    if (*done) return static_cast<std::uint16_t>(ws.reason().code);
    return beast::buffers_to_string(buffer.data());
  }
  void text(const std::string& message) { send(message, false); }
  void binary(const std::string& message) { send(message, true); }
  void ping(std::string_view payload) {
    const websocket::ping_data data{payload.data(), payload.size()};  // referenced until written
    expect_done("ping", run_op(io, [&](auto handler) { core::net::websocket_ops::async_ping(ws, data, std::move(handler)); }));
  }
  void close(const websocket::close_reason& reason) {
    expect_done("close", run_op(io, [&](auto handler) { core::net::websocket_ops::async_close(ws, reason, std::move(handler)); }));
  }

  asio::io_context io;
  core::net::WebSocketStream ws{core::net::AnyTcpStream{beast::tcp_stream{io}}};
  std::vector<std::string> pings;

 private:
  void send(const std::string& message, bool is_binary) {
    ws.binary(is_binary);
    expect_done("write", run_op(io, [&](auto handler) {
                  core::net::websocket_ops::async_write(ws, asio::buffer(message), std::move(handler));
                }));
  }
  static void expect_done(const char* what, const std::optional<boost::system::error_code>& done) {
    if (!done) {
      ADD_FAILURE() << "the public client's " << what << " did not complete";
    } else if (*done) {
      ADD_FAILURE() << "the public client's " << what << " failed: " << done->message();
    }
  }
};

class TunnelTest : public ::testing::Test {
 protected:
  // `close_answer_wait`: how long a Close the workers send waits for the local peer's answer.
  explicit TunnelTest(std::chrono::nanoseconds close_answer_wait = kCloseAnswerWait) {
    work.install(tunnel, std::string(test::FakeAgentSession::kToken));
    pb::WebSocketWorkerRegistered registered;
    registered.set_open_timeout_seconds(5);
    registered.set_idle_timeout_seconds(60);
    registered.set_max_frame_size(kMaxFrame);
    registered.set_max_buffer_size(4 * kMaxFrame);
    registered.set_inspector_enabled(true);
    registered.set_inspector_max_frame_records(kInspectorFrames);
    registered.set_inspector_max_memory_bytes(1 << 20);
    work.set_registration(registered);

    pb::WebSocketOpen open;
    open.set_project_id(fixture::alpha().to_string());
    open.set_domain_id(fixture::domain_a1().to_string());
    open.set_activation_generation(7);
    open.set_config_revision(5);
    open.set_public_host("alpha.vuru.example");
    open.set_public_scheme("wss");
    open.set_request_origin(pb::REQUEST_ORIGIN_NETWORK_COMPOSER);
    work.set_open_template(open);

    auto tree = fixture::valid_tree(5);
    tree.projects[0].device_config->target_port = echo.port();
    EXPECT_TRUE(project_tree::store_fetched_tree(*cache, tree));

    auto channel = test::loopback_environment(tunnel.endpoint()).grpc_channel();
    EXPECT_TRUE(channel);
    WebSocketWorkerOptions options;
    options.backoff_timer = std::make_shared<test::TestBackoffTimer>();
    options.close_answer_wait = close_answer_wait;
    auto built = WebSocketWorkerManager::create(2, session, *channel, cache, inspector, options);
    EXPECT_TRUE(built);
    manager = *built;
    run = loop.spawn(manager->run(connection.subscribe(), token));
    connection.send(control::ControlConnectionContext{"connection-1", session->identity().session_id.to_string(),
                                                      session->identity().device_id.to_string(), 5});
    EXPECT_TRUE(work.wait_for([](const auto& logs) {
      return std::count_if(logs.begin(), logs.end(), [](const auto& l) { return l.registered && !l.ended; }) >= 2;
    }));
  }

  ~TunnelTest() override {
    token.cancel();
    EXPECT_EQ(run.wait_for(test::kBound), std::future_status::ready);
  }

  // The close notice of the next tunnel to close (the streams' logs hold no common order).
  std::optional<pb::ClientWebSocketClose> next_close() {
    std::optional<pb::ClientWebSocketClose> found;
    work.wait_for([&](const auto& logs) {
      for (const auto& l : logs) {
        for (const auto& close : l.closes()) {
          if (seen_closes_.insert(close.websocket_id()).second) {
            found = close;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }
  // The inspector learns of a close or a refusal right after the service does; waits (bounded)
  // until `ready` holds for its first list page.
  bool wait_inspector(const std::function<bool(const WebSocketInspectorListPage&)>& ready) {
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    while (std::chrono::steady_clock::now() < until) {
      auto page = inspector->list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
      if (page && ready(*page)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool wait_local(const std::string& kind, const std::string& payload) {
    return echo.events.wait_for([&](const auto& all) {
      return std::any_of(all.begin(), all.end(), [&](const LocalEvent& e) { return e.kind == kind && e.payload == payload; });
    });
  }

  EchoServer echo;
  FakeTunnel tunnel;
  FakeWebSocketWork work;
  ClientLoop loop;
  std::shared_ptr<test::FakeAgentSession> session = std::make_shared<test::FakeAgentSession>();
  std::shared_ptr<project_tree::ProjectTreeCache> cache = std::make_shared<project_tree::ProjectTreeCache>();
  std::shared_ptr<WebSocketInspector> inspector = std::make_shared<WebSocketInspector>();
  control::ConnectionWatch::Sender connection{std::nullopt};
  std::set<std::string> seen_closes_;
  std::shared_ptr<WebSocketWorkerManager> manager;
  sync::CancellationToken token;
  std::future<CoreResult<void>> run;
};

}  // namespace vuru::core::tunnel_ws::e2e_test
