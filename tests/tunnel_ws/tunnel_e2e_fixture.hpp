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
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/control/control_test_support.hpp"
#include "tests/fake_service/fake_websocket_work.hpp"
#include "tests/fake_service/local_ws_echo.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::tunnel_ws::e2e_test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fixture = project_tree::test;
namespace pb = ::vexlin::vuru::v1;
using tcp = net::ip::tcp;
using test::ClientLoop;
using test::FakeTunnel;
using test::FakeWebSocketWork;
using test::Recorder;
using namespace std::chrono_literals;
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);

constexpr std::uint64_t kMaxFrame = 1024;
constexpr std::uint64_t kInspectorFrames = 3;

using LocalEvent = vuru::test::LocalWsEvent;

// The local echo service, with what it saw.
struct EchoServer {
  Recorder<LocalEvent> events;
  vuru::test::LocalWsEcho service{[this](LocalEvent event) { events.push(std::move(event)); }};

  std::uint16_t port() const { return service.port(); }
};

// A browser-like client of the public front, blocking.
struct PublicClient {
  explicit PublicClient(std::uint16_t port) {
    ws.next_layer().connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
    });
    websocket::response_type response;
    boost::system::error_code ec;
    ws.handshake(response, "alpha.vuru.example", "/echo?room=1", ec);
    if (ec) {
      ADD_FAILURE() << "the front refused the upgrade: " << response.result_int() << " " << response.body();
      throw boost::system::system_error{ec};
    }
  }
  // The next data message, or the close code when the connection closed. A read that gets nothing
  // within the bound fails the test instead of hanging it.
  std::variant<std::string, std::uint16_t> read() {
    beast::flat_buffer buffer;
    std::optional<boost::system::error_code> done;
    ws.async_read(buffer, [&done](boost::system::error_code ec, std::size_t) { done = ec; });
    io.restart();
    io.run_for(test::kBound);
    if (!done) {
      ADD_FAILURE() << "nothing arrived on the public connection";
      boost::system::error_code ignored;
      ws.next_layer().close(ignored);
      io.restart();
      io.run();
      return std::string("<nothing arrived>");
    }
    if (*done) return static_cast<std::uint16_t>(ws.reason().code);
    return beast::buffers_to_string(buffer.data());
  }
  void text(const std::string& message) {
    ws.text(true);
    ws.write(net::buffer(message));
  }

  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::vector<std::string> pings;
};

class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() {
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
    options.backoff_second_for_test = 1ms;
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
