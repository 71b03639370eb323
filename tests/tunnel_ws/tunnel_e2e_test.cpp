// End to end: a WebSocket client on the fake service's public front talks through the tunnel
// (FakeWebSocketWork on a FakeTunnel, the WebSocket worker pool under a ready connection) to a
// local echo server started here.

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

namespace vuru::core::tunnel_ws {
namespace {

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

// The tunnel end to end.
TEST_F(TunnelTest, FramesTravelBothWaysAndTheInspectorRecordsThem) {
  PublicClient client{work.front_port()};
  client.text("hello");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("hello")}));

  const std::string binary{"\x00\x01\xFF", 3};
  client.ws.binary(true);
  client.ws.write(net::buffer(binary));
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{binary}));

  client.ws.ping("from-public");
  EXPECT_TRUE(wait_local("ping", "from-public"));
  // The local side's answering pong is recorded before the next message goes out.
  ASSERT_TRUE(wait_inspector([this](const auto& p) {
    if (p.items.size() != 1) return false;
    auto detail = inspector->detail(p.items[0].websocket_id);
    return detail && *detail && !(*detail)->frames.empty() && (*detail)->frames.back().frame_type == "PONG";
  }));

  // The local side closes with a code of its own; the public client sees it.
  client.text("close:4001");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{4001}}));
  const auto close = next_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code(), 4001u);
  EXPECT_EQ(close->close_reason(), "target bye");
  EXPECT_EQ(close->upstream_bytes(), 5u + 3u + 10u);  // text and binary only
  EXPECT_EQ(close->downstream_bytes(), 5u + 3u);

  // The inspector lists the session, finished although the local side closed it, with no more
  // frames than its limit.
  ASSERT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status == WebSocketInspectorStatus::closed;
  }));
  auto page = inspector->list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  const auto& session_view = page->items[0];
  EXPECT_EQ(session_view.status, WebSocketInspectorStatus::closed);
  EXPECT_EQ(session_view.close_code, std::optional<std::uint16_t>{4001});
  EXPECT_EQ(session_view.request_origin, "NETWORK_COMPOSER");
  EXPECT_EQ(session_view.upstream_path_and_query, "/echo?room=1");
  EXPECT_LE(session_view.frame_count, kInspectorFrames);
  auto detail = inspector->detail(session_view.websocket_id);
  ASSERT_TRUE(detail && *detail);
  ASSERT_EQ((*detail)->frames.size(), kInspectorFrames);
  EXPECT_EQ((*detail)->frames.back().frame_type, "TEXT");
  EXPECT_EQ((*detail)->frames.back().direction, WebSocketInspectorDirection::public_to_local);
  EXPECT_EQ((*detail)->frames.back().text_preview, std::optional<std::string>{"close:4001"});
  // A finished record can be deleted; one the local side closed no longer counts as active.
  EXPECT_EQ(*inspector->remove(session_view.websocket_id), true);
}

// A ping of the local service reaches the public client.
TEST_F(TunnelTest, ALocalPingReachesThePublicClient) {
  PublicClient client{work.front_port()};
  client.text("ping-me");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("ping-me")}));
  EXPECT_EQ(client.pings, std::vector<std::string>{"from-local"});
}

TEST_F(TunnelTest, CloseCodesTravelBothWays) {
  {
    PublicClient client{work.front_port()};
    client.ws.close(websocket::close_reason{websocket::close_code::normal, "done here"});
    EXPECT_TRUE(echo.events.wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(),
                         [](const LocalEvent& e) { return e.kind == "close" && e.code == 1000 && e.payload == "done here"; });
    }));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1000u);
    EXPECT_EQ(close->close_reason(), "done here");
  }
  {
    // A local Close frame with 1005 is reported as 1011.
    PublicClient client{work.front_port()};
    client.text("close-raw-1005");
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{1011}}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1011u);
  }
  {
    // The service closes with 1005 and a long reason: the local peer gets 1011 and at most 123 bytes.
    PublicClient client{work.front_port()};
    client.text("hi");
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("hi")}));
    std::size_t index = 0;
    std::string websocket_id;
    for (const auto& log : work.streams()) {
      if (!log.busy) {
        ++index;
        continue;
      }
      for (const auto& m : log.received) {
        if (m.has_websocket_opened()) websocket_id = m.websocket_opened().websocket_id();
      }
      break;
    }
    ASSERT_FALSE(websocket_id.empty());
    pb::ServerWebSocketMessage server_close;
    server_close.mutable_server_websocket_close()->set_websocket_id(websocket_id);
    server_close.mutable_server_websocket_close()->set_close_code(1005);
    server_close.mutable_server_websocket_close()->set_close_reason(std::string(200, 'r'));
    ASSERT_TRUE(work.send(index, server_close));
    EXPECT_TRUE(echo.events.wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const LocalEvent& e) {
        return e.kind == "close" && e.code == 1011 && e.payload == std::string(123, 'r');
      });
    }));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1011u);
    EXPECT_EQ(close->close_reason().size(), 123u);
  }
}

TEST_F(TunnelTest, AFrameOverTheLimitClosesWith1009AndTheWorkerServesTheNextTunnel) {
  {
    PublicClient client{work.front_port()};
    client.text(std::string(kMaxFrame, 'a'));  // exactly the limit passes
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string(kMaxFrame, 'a')}));
    client.text(std::string(kMaxFrame + 1, 'b'));
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{1009}}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1009u);
    EXPECT_EQ(close->close_reason(), "WebSocket消息超过允许大小");
  }
  PublicClient again{work.front_port()};
  again.text("still here");
  EXPECT_EQ(again.read(), (std::variant<std::string, std::uint16_t>{std::string("still here")}));
}

TEST_F(TunnelTest, AnOpenTheTreeRefusesFailsWithItsCode) {
  pb::WebSocketOpen open;
  open.set_project_id(fixture::alpha().to_string());
  open.set_domain_id(fixture::domain_a1().to_string());
  open.set_activation_generation(7);
  open.set_config_revision(6);  // the tree holds 5
  open.set_public_host("alpha.vuru.example");
  work.set_open_template(open);
  {
    // The front answers the refused upgrade with 502 and the worker's code.
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    ws.next_layer().connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), work.front_port()});
    websocket::response_type response;
    boost::system::error_code ec;
    ws.handshake(response, "alpha.vuru.example", "/echo", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(response.result_int(), 502u) << response.body();
    EXPECT_EQ(response.body(), "CONFIG_REVISION_MISMATCH");
  }
  ASSERT_TRUE(work.wait_for([](const auto& logs) {
    return std::any_of(logs.begin(), logs.end(), [](const auto& l) { return !l.open_failures().empty(); });
  }));
  for (const auto& log : work.streams()) {
    for (const auto& failure : log.open_failures()) {
      EXPECT_EQ(failure.error_code(), "CONFIG_REVISION_MISMATCH");
      EXPECT_EQ(failure.error_message(), "客户端配置版本已变化");
    }
  }
  EXPECT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status == WebSocketInspectorStatus::failed &&
           p.items[0].error_code == std::optional<std::string>{"CONFIG_REVISION_MISMATCH"};
  }));
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
