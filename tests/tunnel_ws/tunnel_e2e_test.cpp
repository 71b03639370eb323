// End to end: a WebSocket client on the fake service's public front talks through the tunnel
// (FakeWebSocketWork on a FakeTunnel, the WebSocket worker pool under a ready connection) to a
// local echo server started here.

#include "tests/common/request_line_recorder.hpp"
#include "tests/tunnel_ws/tunnel_e2e_fixture.hpp"

namespace vuru::core::tunnel_ws {
namespace {

using namespace e2e_test;

// The tunnel end to end.
TEST_F(TunnelTest, FramesTravelBothWaysAndTheInspectorRecordsThem) {
  PublicClient client{work.front_port()};
  client.text("hello");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("hello")}));

  const std::string binary{"\x00\x01\xFF", 3};
  client.binary(binary);
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{binary}));

  client.ping("from-public");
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

// The upgrade request reaches the local service with the path as the service received it.
TEST_F(TunnelTest, UpgradeTargetsReachTheLocalServiceByteForByte) {
  vuru::test::RequestLineRecorder recorder;  // accepts the upgrade, then closes with 1000
  auto tree = fixture::valid_tree(5);
  tree.projects[0].device_config->target_port = recorder.port();
  ASSERT_TRUE(project_tree::store_fetched_tree(*cache, tree));
  std::size_t arrived = 0;
  for (const auto& c : vuru::test::kForwardedPaths) {
    SCOPED_TRACE(c.path);
    if (!c.is_origin_form) {
      // Not a request target the grammar admits: refused before anything is sent.
      const auto [ec, response] = refused_upgrade(work.front_port(), c.path);
      EXPECT_TRUE(ec);
      EXPECT_EQ(response.result_int(), 502u) << response.body();
      continue;
    }
    asio::io_context io;
    core::net::WebSocketStream ws{core::net::AnyTcpStream{beast::tcp_stream{io}}};
    websocket::response_type response;
    const auto done = upgrade(io, ws, work.front_port(), c.path, response);
    ASSERT_TRUE(done && !*done) << response.result_int() << " " << response.body();
    const auto lines = recorder.wait_for_lines(++arrived);
    ASSERT_EQ(lines.size(), arrived);
    EXPECT_EQ(lines.back(), "GET " + std::string(c.path) + " HTTP/1.1");
    // The local close ends the tunnel before the next one opens.
    beast::flat_buffer buffer;
    const auto read = run_op(io, [&](auto handler) { core::net::websocket_ops::async_read(ws, buffer, std::move(handler)); });
    EXPECT_TRUE(read && *read);
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1000u);
  }
  EXPECT_EQ(recorder.lines().size(), arrived);
}

// A ping of the local service reaches the public client.
TEST_F(TunnelTest, ALocalPingReachesThePublicClient) {
  PublicClient client{work.front_port()};
  client.text("ping-me");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("ping-me")}));
  EXPECT_EQ(client.pings, std::vector<std::string>{"from-local"});
}

// Every ping of a burst reaches the service as a record and the public client as a ping.
TEST_F(TunnelTest, EveryPingOfALocalBurstIsRelayed) {
  PublicClient client{work.front_port()};
  client.text("ping-burst");
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::string("ping-burst")}));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < vuru::test::kPingBurst; ++i) expected.push_back("b" + std::to_string(i));
  EXPECT_EQ(client.pings.size(), expected.size());
  EXPECT_EQ(client.pings, expected);
  std::vector<std::string> recorded;
  for (const auto& log : work.streams()) {
    for (const auto& frame : log.frames()) {
      if (frame.frame_type() == pb::FRAME_TYPE_PING) recorded.push_back(frame.payload());
    }
  }
  EXPECT_EQ(recorded.size(), expected.size());
  EXPECT_EQ(recorded, expected);
}

TEST_F(TunnelTest, CloseCodesTravelBothWays) {
  {
    PublicClient client{work.front_port()};
    client.close(websocket::close_reason{websocket::close_code::normal, "done here"});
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
    // 1014, which the WebSocket library holds reserved, reaches the service with its reason, and
    // the target gets its own code back.
    PublicClient client{work.front_port()};
    client.text("close-raw-1014");
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1014u);
    EXPECT_EQ(close->close_reason(), "target bye");
    EXPECT_TRUE(echo.events.wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const LocalEvent& e) { return e.kind == "close" && e.code == 1014; });
    }));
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

// A target's Close with a code the WebSocket library refuses reaches the service as 1011 with the
// target's reason, and the public client gets 1011.
TEST_F(TunnelTest, ACloseCodeTheLibraryRefusesKeepsTheTargetsReason) {
  for (const std::uint16_t code : {999, 1004, 1005, 1006, 1015, 1016, 2000, 2999}) {
    SCOPED_TRACE(code);
    PublicClient client{work.front_port()};
    client.text("close-raw:" + std::to_string(code));
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{1011}}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), 1011u);
    EXPECT_EQ(close->close_reason(), "target bye");
  }
}

// A target's ping right before its Close reaches the public client, and the close is the target's.
// They come in one write behind a few messages, so the relay is still busy with those when the
// Close has been read; tried a dozen times, as the timing varies. A tunnel of its own each time:
// the public client's pong may reach the worker after the tunnel closed, which ends its stream.
class TargetPingBeforeCloseTest : public TunnelTest, public ::testing::WithParamInterface<int> {};

TEST_P(TargetPingBeforeCloseTest, IsRelayedAndTheCloseKept) {
  PublicClient client{work.front_port()};
  client.text("edge:ping-close");
  for (std::size_t i = 0; i < vuru::test::kEdgeMessages; ++i) {
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{"m" + std::to_string(i)}));
  }
  EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{1000}}));
  EXPECT_EQ(client.pings, std::vector<std::string>{"last"});
  const auto close = next_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code(), 1000u);
  EXPECT_EQ(close->close_reason(), "bye");
}
INSTANTIATE_TEST_SUITE_P(Tries, TargetPingBeforeCloseTest, ::testing::Range(0, 12));

// Frames a conforming target never sends, each with what follows it in the same write: the
// tunnel closes for the first fault, with its code, towards the service and the public client.
TEST_F(TunnelTest, ATargetsFaultyFramesCloseForTheFirstFault) {
  struct Case {
    std::string word;
    std::uint16_t code;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"edge:rsv-999", 1002, "本地WebSocket协议错误"},
      {"edge:utf8-999", 1007, "本地WebSocket返回了无效UTF-8文本"},
      {"edge:two-closes", 1011, "first"},
      {"edge:long-length", 1002, "本地WebSocket协议错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    PublicClient client{work.front_port()};
    client.text(c.word);
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{c.code}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->close_code(), c.code);
    EXPECT_EQ(close->close_reason(), c.reason);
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

// A frame or Close the service sent for a tunnel before it learnt the tunnel had ended (a public
// client's pong under way as the target closed) is dropped: the worker's stream goes on, idle or
// with its next tunnel open.
TEST_F(TunnelTest, AMessageForATunnelThatEndedIsDroppedAndTheStreamGoesOn) {
  std::string ended_id;
  {
    PublicClient client{work.front_port()};
    client.text("close:4001");
    EXPECT_EQ(client.read(), (std::variant<std::string, std::uint16_t>{std::uint16_t{4001}}));
    const auto close = next_close();
    ASSERT_TRUE(close);
    ended_id = close->websocket_id();
  }
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < work.stream_count() && !index; ++i) {
    for (const auto& close : work.stream(i).closes()) {
      if (close.websocket_id() == ended_id) index = i;
    }
  }
  ASSERT_TRUE(index);
  const auto late = [&](const std::string& websocket_id, pb::FrameType type, const std::string& payload) {
    pb::ServerWebSocketMessage message;
    auto* frame = message.mutable_server_websocket_frame();
    frame->set_websocket_id(websocket_id);
    frame->set_frame_type(type);
    frame->set_payload(payload);
    return message;
  };
  pb::ServerWebSocketMessage late_close;
  late_close.mutable_server_websocket_close()->set_websocket_id(ended_id);
  late_close.mutable_server_websocket_close()->set_close_code(1000);
  // Idle: a late pong and a late Close.
  ASSERT_TRUE(work.send(*index, late(ended_id, pb::FRAME_TYPE_PONG, "late")));
  ASSERT_TRUE(work.send(*index, late_close));

  // The same stream takes the next tunnel...
  const pb::ServerWebSocketMessage open_message = work.open_message("/echo");
  const std::string next_id = open_message.websocket_open().websocket_id();
  ASSERT_TRUE(work.send(*index, open_message));
  ASSERT_TRUE(work.wait_for([&](const auto& logs) {
    return std::any_of(logs[*index].received.begin(), logs[*index].received.end(), [&](const auto& m) {
      return m.has_websocket_opened() && m.websocket_opened().websocket_id() == next_id;
    });
  })) << "the stream ended: " << work.stream(*index).ended;

  // ...where a late frame for the ended one is dropped too, and the open tunnel still carries.
  ASSERT_TRUE(work.send(*index, late(ended_id, pb::FRAME_TYPE_PONG, "later")));
  ASSERT_TRUE(work.send(*index, late_close));
  ASSERT_TRUE(work.send(*index, late(next_id, pb::FRAME_TYPE_TEXT, "after-late")));
  EXPECT_TRUE(work.wait_for([&](const auto& logs) {
    const auto frames = logs[*index].frames();
    return std::any_of(frames.begin(), frames.end(),
                       [&](const auto& f) { return f.websocket_id() == next_id && f.payload() == "after-late"; });
  }));
  EXPECT_FALSE(work.stream(*index).ended);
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
    const auto [ec, response] = refused_upgrade(work.front_port(), "/echo");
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
