// The relay's event flow end to end: order and isolation under load, the stop, an inspector
// disconnect, a target that never answers a Close; and dropping a local connection while a read
// waits on it.
#include "tests/tunnel_ws/tunnel_e2e_fixture.hpp"

#include "core/tunnel_ws/local_connection.hpp"

#include <boost/asio/post.hpp>

#include "core/sync/bounded_queue.hpp"

namespace vuru::core::tunnel_ws::e2e_test {
namespace {

using Received = std::variant<std::string, std::uint16_t>;

// Messages of varied length, each naming its tunnel and position.
std::vector<std::string> numbered_messages(const std::string& tag, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string message = tag + "-" + std::to_string(i) + ":";
    message.append((i * 37) % 300, static_cast<char>('a' + i % 26));
    out.push_back(std::move(message));
  }
  return out;
}

TEST_F(TunnelTest, ConcurrentTunnelsRelayEveryMessageOnceAndInOrder) {
  constexpr std::size_t kMessages = 300;
  const std::vector<std::string> tags{"left", "right"};
  std::vector<std::vector<std::string>> sent(tags.size());
  std::vector<std::vector<std::string>> echoed(tags.size());
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < tags.size(); ++c) {
    sent[c] = numbered_messages(tags[c], kMessages);
    clients.emplace_back([&, c] {
      PublicClient client{work.front_port()};
      // Everything goes out before the first echo is read, so every hop queues and waits.
      for (const auto& message : sent[c]) client.text(message);
      for (std::size_t i = 0; i < kMessages; ++i) {
        auto got = client.read();
        if (!std::holds_alternative<std::string>(got)) break;
        echoed[c].push_back(std::get<std::string>(std::move(got)));
      }
    });
  }
  for (auto& t : clients) t.join();
  for (std::size_t c = 0; c < tags.size(); ++c) EXPECT_EQ(echoed[c], sent[c]) << tags[c];
}

TEST_F(TunnelTest, TheStopClosesTheOpenTunnelWith1012AndEndsTheRun) {
  PublicClient client{work.front_port()};
  client.text("before the stop");
  ASSERT_EQ(client.read(), (Received{std::string("before the stop")}));
  token.cancel();
  EXPECT_TRUE(echo.events.wait_for([](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const LocalEvent& e) {
      return e.kind == "close" && e.code == 1012 && e.payload == "Agent控制连接已关闭";
    });
  }));
  EXPECT_EQ(run.wait_for(test::kBound), std::future_status::ready);
  EXPECT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status == WebSocketInspectorStatus::closed &&
           p.items[0].close_code == std::optional<std::uint16_t>{1012};
  }));
}

TEST_F(TunnelTest, AnInspectorDisconnectClosesTheOpenTunnelAndTheWorkerStaysUsable) {
  {
    PublicClient client{work.front_port()};
    client.text("hello");
    ASSERT_EQ(client.read(), (Received{std::string("hello")}));
    auto page = inspector->list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    ASSERT_TRUE(inspector->disconnect(page->items[0].websocket_id));
    EXPECT_EQ(client.read(), (Received{kInspectorDisconnectCode}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), kInspectorDisconnectCode);
    EXPECT_EQ(close->close_reason(), kInspectorDisconnectReason);
    EXPECT_TRUE(echo.events.wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const LocalEvent& e) {
        return e.kind == "close" && e.code == kInspectorDisconnectCode && e.payload == kInspectorDisconnectReason;
      });
    }));
  }
  PublicClient again{work.front_port()};
  again.text("still here");
  EXPECT_EQ(again.read(), (Received{std::string("still here")}));
}

// The relay lets go of a tunnel's local connection while its forwarder waits for the next item:
// the wait must end, or the forwarder and the connection would stay behind.
// A target that never answers a Close, and a wait for its answer that cannot end within the
// test: whatever the worker does next must not wait for it.
class UnansweredCloseTest : public TunnelTest {
 protected:
  UnansweredCloseTest() : TunnelTest(std::chrono::hours{1}) {}

  // Opens a tunnel to a target that will not answer the worker's Close; the stream serving it
  // and the tunnel's id.
  std::pair<std::size_t, std::string> open_deaf_tunnel(PublicClient& client) {
    client.text("hello");
    EXPECT_EQ(client.read(), (Received{std::string("hello")}));
    client.text("deaf-to-close");
    EXPECT_TRUE(wait_local("text", "deaf-to-close"));
    std::size_t index = 0;
    for (const auto& log : work.streams()) {
      if (log.busy) {
        for (const auto& m : log.received) {
          if (m.has_websocket_opened()) return {index, m.websocket_opened().websocket_id()};
        }
      }
      ++index;
    }
    ADD_FAILURE() << "no stream serves the tunnel";
    return {0, ""};
  }

  bool target_saw_unanswered_close(std::uint16_t code, const std::string& reason) {
    return echo.events.wait_for([&](const auto& all) {
      return std::any_of(all.begin(), all.end(), [&](const LocalEvent& e) {
        return e.kind == "close-unanswered" && e.code == code && e.payload == reason;
      });
    });
  }
  bool target_saw_eof() {
    const auto all = echo.events.items();
    return std::any_of(all.begin(), all.end(), [](const LocalEvent& e) { return e.kind == "eof"; });
  }
};

TEST_F(UnansweredCloseTest, TheCloseNoticeGoesOutWhileTheTargetHasNotAnswered) {
  PublicClient client{work.front_port()};
  const auto [index, websocket_id] = open_deaf_tunnel(client);
  ASSERT_FALSE(websocket_id.empty());
  pb::ServerWebSocketMessage server_close;
  server_close.mutable_server_websocket_close()->set_websocket_id(websocket_id);
  server_close.mutable_server_websocket_close()->set_close_code(4000);
  server_close.mutable_server_websocket_close()->set_close_reason("service bye");
  ASSERT_TRUE(work.send(index, server_close));
  EXPECT_TRUE(target_saw_unanswered_close(4000, "service bye"));
  const auto close = next_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code(), 4000u);
  EXPECT_EQ(close->close_reason(), "service bye");
  // The wait for the answer still holds the connection.
  EXPECT_FALSE(target_saw_eof());
}

TEST_F(UnansweredCloseTest, TheStopEndsTheRunWhileTheTargetHasNotAnswered) {
  PublicClient client{work.front_port()};
  ASSERT_FALSE(open_deaf_tunnel(client).second.empty());
  token.cancel();
  EXPECT_TRUE(target_saw_unanswered_close(1012, "Agent控制连接已关闭"));
  EXPECT_EQ(run.wait_for(test::kBound), std::future_status::ready);
  // The worker finished the tunnel itself rather than being cut off at the end of the stop's grace.
  EXPECT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status == WebSocketInspectorStatus::closed &&
           p.items[0].close_code == std::optional<std::uint16_t>{1012};
  }));
  EXPECT_FALSE(target_saw_eof());
}

TEST(LocalConnectionDrop, AWaitingReadEndsOnceTheConnectionIsDropped) {
  EchoServer echo;
  ClientLoop loop;
  const auto url = core::net::Url::parse("ws://127.0.0.1:" + std::to_string(echo.port()) + "/");
  ASSERT_TRUE(url);
  const bool ended = loop.run([](core::net::Url target) -> asio::awaitable<bool> {
    auto connected = co_await connect_local_target(target, {}, "127.0.0.1", false, 1024, 4096, 5s);
    if (!connected) co_return false;
    std::shared_ptr<LocalWebSocket> local = std::move(connected->connection);
    const auto executor = co_await asio::this_coro::executor;
    sync::BoundedQueue<LocalItem::Kind> got{1};
    asio::co_spawn(executor, local->next(), [got](const std::exception_ptr& failure, LocalItem item) {
      if (!failure) (void)got.try_send(item.kind);
    });
    // Let the read park first.
    for (int i = 0; i < 4; ++i) co_await asio::post(executor, asio::use_awaitable);
    local->drop();
    auto kind = co_await got.recv();
    co_return kind && *kind == LocalItem::Kind::ended;
  }(*url));
  EXPECT_TRUE(ended);
}

// A target's burst of pings meets a reader that takes nothing for a while: every ping still
// comes out, in order, before the message that followed them.
TEST(LocalConnectionBackpressure, APingBurstIsHeldBackNotDropped) {
  EchoServer echo;
  ClientLoop loop;
  const auto url = core::net::Url::parse("ws://127.0.0.1:" + std::to_string(echo.port()) + "/");
  ASSERT_TRUE(url);
  std::shared_ptr<LocalWebSocket> local = loop.run([](core::net::Url target) -> asio::awaitable<std::shared_ptr<LocalWebSocket>> {
    auto connected = co_await connect_local_target(target, {}, "127.0.0.1", false, 1024, 4096, 5s);
    if (!connected) co_return nullptr;
    std::shared_ptr<LocalWebSocket> opened = std::move(connected->connection);
    std::string word = "ping-burst";
    auto sent = co_await opened->send(LocalMessageKind::text, std::move(word));
    if (!sent) co_return nullptr;
    co_return opened;
  }(*url));
  ASSERT_TRUE(local);
  // The library answers each ping it reads; with every answer in, the reader has read the whole
  // burst (a reader that holds back may answer fewer: the wait then ends at its deadline).
  (void)echo.events.wait_for(
      [](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const LocalEvent& e) { return e.kind == "pong"; }) >=
               static_cast<std::ptrdiff_t>(vuru::test::kPingBurst);
      },
      3s);
  const auto pings = loop.run([](std::shared_ptr<LocalWebSocket> connection) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    for (;;) {
      LocalItem item = co_await connection->next();
      if (item.kind != LocalItem::Kind::message) break;
      if (item.message == LocalMessageKind::text) break;  // the echo after the burst
      if (item.message == LocalMessageKind::ping) got.push_back(std::move(item.payload));
    }
    connection->drop();
    co_return got;
  }(std::move(local)));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < vuru::test::kPingBurst; ++i) expected.push_back("b" + std::to_string(i));
  EXPECT_EQ(pings, expected);
}

}  // namespace
}  // namespace vuru::core::tunnel_ws::e2e_test
