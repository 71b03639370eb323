// The inspector's detail and disconnect commands against a live tunnelled WebSocket.

#include "desktop/commands/websocket_inspector_commands.hpp"

#include "tests/tunnel_ws/tunnel_e2e_fixture.hpp"

namespace vuru::core::tunnel_ws {
namespace {

using namespace e2e_test;

namespace commands = desktop::commands;

TEST_F(TunnelTest, DisconnectingAnActiveSessionClosesThePublicClientWith1001) {
  PublicClient client{work.front_port()};
  client.text("hello");
  // The echo shows that the tunnel carries messages both ways before the inspector is consulted.
  ASSERT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("hello")}));
  ASSERT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status == WebSocketInspectorStatus::active;
  }));
  // The commands take the id as text, while the inspector's own methods take a Uuid.
  const std::string id = inspector->list(std::nullopt, std::nullopt, std::nullopt, 0, 10)->items[0].websocket_id.to_string();

  auto detail = commands::websocket_session_detail(*inspector, id);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->summary.status, WebSocketInspectorStatus::active);
  EXPECT_FALSE(detail->frames.empty());

  ASSERT_TRUE(commands::disconnect_websocket_session(*inspector, id));
  // A read yields either a message or, once the peer has closed, the close code as a number, so
  // this also shows that no further message came first.
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{1001}}));
  EXPECT_EQ(std::string(client.ws.reason().reason.data(), client.ws.reason().reason.size()), "开发者从WebSocket Inspector主动断开");
  // The client may see the Close before the inspector has marked the session finished. Without
  // this wait the second disconnect could still find it active.
  ASSERT_TRUE(wait_inspector([](const auto& p) {
    return p.items.size() == 1 && p.items[0].status != WebSocketInspectorStatus::active;
  }));
  auto again = commands::disconnect_websocket_session(*inspector, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "只有活动WebSocket连接可以主动断开");
  // A finished session's detail is still there while the inspector keeps it.
  EXPECT_TRUE(commands::websocket_session_detail(*inspector, id));
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
