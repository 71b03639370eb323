/*
 * Exercises the inspector's record of tunnelled WebSockets and their frames. A session enters
 * through open_session, becomes active with mark_handshake and ends with finish_session, while
 * record_frame adds frames under a limit per session and a byte budget shared by all sessions. The
 * tests read the state back through list and detail. A new inspector stores nothing until
 * configure enables it, so that call has to come before the sessions a test wants to see.
 */
#include "core/tunnel_ws/inspector.hpp"

#include <gtest/gtest.h>

#include "agent_tunnel.pb.h"

namespace vuru::core::tunnel_ws {
namespace {

namespace pb = ::vexlin::vuru::v1;
using Dir = WebSocketInspectorDirection;
using Status = WebSocketInspectorStatus;

constexpr std::string_view kProject = "0190a0b0-0000-7000-8000-0000000000aa";

// Pads n to 12 digits, so 1 ends in 000000000001. The 24-character prefix and the digits make 36
// characters, which fit the buffer with their terminator.
std::string id_text(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0190a0b0-0000-7000-8000-%012d", n);
  return buffer;
}
Uuid id(int n) { return Uuid::parse(id_text(n)).value(); }

// Session numbers in these tests stay below 10000, so they never meet the request ids, which start
// above 10000, or the domain id. The second header has a name that resembles a credential's, to
// show that redaction does not catch lookalikes.
pb::WebSocketOpen open_message(int n, std::string host = "app.example.test") {
  pb::WebSocketOpen open;
  open.set_websocket_id(id_text(n));
  open.set_request_id(id_text(10000 + n));
  open.set_project_id(std::string(kProject));
  open.set_domain_id(id_text(20000));
  open.set_public_host(std::move(host));
  open.set_public_path_and_query("/p");
  open.set_path_and_query("/local");
  open.set_source_ip("127.0.0.1");
  open.set_request_origin(pb::REQUEST_ORIGIN_DOCUMENT_COMPOSER);
  auto* auth = open.add_headers();
  auth->set_name("Authorization");
  auth->set_value("Bearer secret");
  auto* lookalike = open.add_headers();
  lookalike->set_name("x-api-key-2");
  lookalike->set_value("kept");
  return open;
}

// detail gives a result around an optional: the outer layer reports failure, the inner one is
// empty for an unknown session. The frames are read through both, so n must name a session the
// inspector still holds.
std::vector<WebSocketInspectorFrame> frames_of(const WebSocketInspector& inspector, int n) {
  auto detail = inspector.detail(id(n));
  EXPECT_TRUE(detail && *detail);
  return (*detail)->frames;
}

TEST(Inspector, RecordsFramesWithTheirCostAndPreview) {
  WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 100, 1 << 20));
  ASSERT_TRUE(inspector.open_session(open_message(1)));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, "abc"));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::local_to_public, 2, "abc"));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::local_to_public, 3, "ping"));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, ""));

  const auto frames = frames_of(inspector, 1);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].cost(), 135u);
  EXPECT_EQ(frames[0].text_preview, std::optional<std::string>{"abc"});
  // The same three bytes cost 3 less as binary than as text, 132 against 135, which is the length
  // of the preview that only the text frame has.
  EXPECT_EQ(frames[1].cost(), 132u);
  EXPECT_FALSE(frames[1].text_preview);
  EXPECT_EQ(frames[3].payload_base64, "");
  // An empty text frame has a preview that is present but empty, unlike the binary frame, which
  // has none.
  EXPECT_EQ(frames[3].text_preview, std::optional<std::string>{""});
  EXPECT_EQ(frames[3].sequence, 4u);

  const auto detail = *inspector.detail(id(1));
  EXPECT_EQ(detail->summary.upstream_bytes, 3u);    // ping and empty text add nothing beyond "abc"
  // The four-byte ping went this way too but is not counted, which leaves the 3 bytes of the
  // binary frame.
  EXPECT_EQ(detail->summary.downstream_bytes, 3u);
  EXPECT_EQ(detail->summary.request_origin, "DOCUMENT_COMPOSER");
  EXPECT_EQ(detail->request_headers[0].value, "<redacted>");
  EXPECT_TRUE(detail->request_headers[0].redacted);
  EXPECT_EQ(detail->request_headers[1].value, "kept");

  // A frame for an unknown id uses no sequence number.
  ASSERT_TRUE(inspector.record_frame(id(99), Dir::public_to_local, 1, "x"));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, "x"));
  EXPECT_EQ(frames_of(inspector, 1).back().sequence, 5u);
}

TEST(Inspector, LargeFramesAreTruncatedWithoutASplitPreview) {
  WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1 << 24));
  ASSERT_TRUE(inspector.open_session(open_message(1)));
  // A payload of 262144 bytes is kept whole. The other has 262143 + 3 = 262146 bytes, so the cut
  // leaves one byte of the last character, and the kept part is no longer valid UTF-8.
  std::string exact(262144, 'a');
  std::string split(262143, 'a');
  split += "\xE4\xB8\xAD";  // a 3-byte character across the cut
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, exact));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, split));
  const auto frames = frames_of(inspector, 1);
  EXPECT_FALSE(frames[0].truncated);
  EXPECT_TRUE(frames[1].truncated);
  // The size reported is that of the full payload, not of the part that was kept.
  EXPECT_EQ(frames[1].payload_size, 262146u);
  EXPECT_FALSE(frames[1].text_preview);
}

TEST(Inspector, LimitsDropTheOldestFramesAcrossSessions) {
  WebSocketInspector inspector;
  // Each "abc" text frame costs 135, so the budget holds three of them, and a session may hold
  // two.
  ASSERT_TRUE(inspector.configure(true, 2, 135 * 3));
  ASSERT_TRUE(inspector.open_session(open_message(1)));
  ASSERT_TRUE(inspector.open_session(open_message(2)));
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 1, "abc"));  // 1
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));  // 2
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));  // 3
  // Four frames would cost 540, over the budget of 405. The limit per session has to act first and
  // drop frame 2; if the budget acted first, it would take session 1's only frame.
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));  // 4: session 2 keeps 3 and 4
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));  // 5
  EXPECT_EQ(frames_of(inspector, 2).size(), 2u);
  EXPECT_EQ(frames_of(inspector, 2).front().sequence, 4u);
  EXPECT_EQ(frames_of(inspector, 1).size(), 1u);

  // The memory budget takes the globally oldest frame: session 1's, though session 2 grew.
  ASSERT_TRUE(inspector.configure(true, 2, 135 * 2));
  // configure applies new limits to frames already stored: 405 bytes must shrink to 270, so frame
  // 1 goes while 4 and 5 stay.
  EXPECT_TRUE(frames_of(inspector, 1).empty());
  auto page = inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->estimated_memory_bytes, 270u);

  // A frame that alone exceeds the budget is dropped too.
  ASSERT_TRUE(inspector.record_frame(id(1), Dir::public_to_local, 2, std::string(1000, 'x')));
  EXPECT_TRUE(frames_of(inspector, 1).empty());

  // Disabling drops every frame and keeps the sessions.
  ASSERT_TRUE(inspector.configure(false, 0, 0));
  page = inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  EXPECT_EQ(page->total, 2u);
  EXPECT_EQ(page->estimated_memory_bytes, 0u);
  // A limit of zero frames is refused when enabling, though the same zero passed above when
  // disabling.
  EXPECT_FALSE(inspector.configure(true, 0, 10));
}

TEST(Inspector, ActiveSessionsStayWhileOthersGo) {
  WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1 << 20));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(inspector.open_session(open_message(n)));
  // From here the sessions are in three different states: 1 is still opening, 2 is active, and 3
  // is finished below.
  ASSERT_TRUE(inspector.mark_handshake(id(2), {{"Set-Cookie", "x"}}));
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));
  ASSERT_TRUE(inspector.finish_session(id(3), Status::closed, 1000, "bye", std::nullopt, 5, 6));

  EXPECT_EQ(*inspector.remove(id(1)), true);  // opening
  auto active = inspector.remove(id(2));
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().display().find("活动 WebSocket 连接不能直接删除") != std::string::npos, true);
  // Removing an unknown id succeeds with false; only an active session gives an error.
  EXPECT_EQ(*inspector.remove(id(42)), false);

  ASSERT_TRUE(inspector.clear());
  auto page = inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].websocket_id, id(2));
  EXPECT_EQ(page->items[0].frame_count, 0u);
  // clear drops an active session's frames but not its byte totals.
  EXPECT_EQ(page->items[0].upstream_bytes, 3u);
  ASSERT_TRUE(inspector.record_frame(id(2), Dir::public_to_local, 1, "abc"));
  // The sequence goes on from before the clear instead of starting again at 1.
  EXPECT_EQ(frames_of(inspector, 2).front().sequence, 2u);

  // Finishing makes the session removable, and absent values clear what was set.
  ASSERT_TRUE(inspector.finish_session(id(2), Status::closed, 1000, "r", std::string("E"), 1, 1));
  ASSERT_TRUE(inspector.finish_session(id(2), Status::closed, std::nullopt, std::nullopt, std::nullopt, 1, 1));
  auto detail = *inspector.detail(id(2));
  EXPECT_FALSE(detail->summary.close_code);
  EXPECT_FALSE(detail->summary.error_code);
  EXPECT_EQ(*inspector.remove(id(2)), true);
}

TEST(Inspector, TheSoftCapEvictsTheOldestFinishedSession) {
  WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1 << 20));
  // Fills the cap of 500 with active sessions, so that finishing session 7 leaves a single
  // candidate for eviction.
  for (int n = 1; n <= 500; ++n) {
    ASSERT_TRUE(inspector.open_session(open_message(n)));
    ASSERT_TRUE(inspector.mark_handshake(id(n), {}));
  }
  ASSERT_TRUE(inspector.finish_session(id(7), Status::closed, 1000, "", std::nullopt, 0, 0));
  ASSERT_TRUE(inspector.open_session(open_message(501)));
  EXPECT_EQ(inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 1)->total, 500u);
  // An evicted session is not an error: detail succeeds and holds an empty optional.
  EXPECT_FALSE(*inspector.detail(id(7)));
  // Session 501 is made active as well, so the next open finds nothing it may evict.
  ASSERT_TRUE(inspector.mark_handshake(id(501), {}));
  ASSERT_TRUE(inspector.open_session(open_message(502)));  // every session active: the cap is exceeded
  EXPECT_EQ(inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 1)->total, 501u);
}

TEST(Inspector, ListFiltersSearchesAndPages) {
  WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1 << 20));
  ASSERT_TRUE(inspector.open_session(open_message(1, "one.example.test")));
  ASSERT_TRUE(inspector.open_session(open_message(2, "two.example.test")));
  ASSERT_TRUE(inspector.mark_handshake(id(2), {}));

  // A search of blanks counts as no search.
  auto all = inspector.list(std::nullopt, std::nullopt, std::string("   "), 0, 50);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items.size(), 2u);
  EXPECT_EQ(all->items[0].websocket_id, id(2));  // newest first
  // The search text is trimmed and compared without regard to case.
  EXPECT_EQ(inspector.list(std::nullopt, std::nullopt, std::string(" TWO.Example "), 0, 50)->total, 1u);
  // Both sessions carry this project id, but the search does not look at it.
  EXPECT_EQ(inspector.list(std::nullopt, std::nullopt, std::string(kProject), 0, 50)->total, 0u);
  EXPECT_EQ(inspector.list(std::nullopt, Status::active, std::nullopt, 0, 50)->total, 1u);
  auto beyond = inspector.list(std::nullopt, std::nullopt, std::nullopt, 100, 50);
  EXPECT_TRUE(beyond->items.empty());
  // The total counts the matches before paging, so an offset past the end still reports 2.
  EXPECT_EQ(beyond->total, 2u);
  // Page sizes of 0 and 501 are refused with an error, not clamped.
  for (std::uint64_t bad : {0u, 501u}) EXPECT_FALSE(inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, bad));
}

TEST(Inspector, DisabledRecordsNothingNewAndDisconnectNeedsAWorker) {
  WebSocketInspector inspector;
  // Opening a session while disabled succeeds without storing anything, so the same id can be
  // opened again below.
  ASSERT_TRUE(inspector.open_session(open_message(1)));
  EXPECT_EQ(inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 10)->total, 0u);
  EXPECT_FALSE(inspector.disconnect(id(1)));

  ASSERT_TRUE(inspector.configure(true, 10, 1000));
  ASSERT_TRUE(inspector.open_session(open_message(1)));
  // The two refusals are distinct: this session is still opening, while after the handshake the
  // error is that nobody is subscribed.
  EXPECT_EQ(inspector.disconnect(id(1)).error().display().find("只有活动WebSocket连接可以主动断开") != std::string::npos, true);
  ASSERT_TRUE(inspector.mark_handshake(id(1), {}));
  EXPECT_NE(inspector.disconnect(id(1)).error().display().find("当前没有可处理断开命令的WebSocket Worker"), std::string::npos);
  // The subscription has to exist before the disconnect, which then queues its request at once, so
  // try_recv finds it without waiting.
  auto receiver = inspector.subscribe_disconnects();
  EXPECT_TRUE(inspector.disconnect(id(1)));
  auto request = receiver.try_recv();
  ASSERT_TRUE(request);
  const auto* sent = std::get_if<WebSocketInspectorDisconnectRequest>(&*request);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->close_code, 1001);
}

TEST(Inspector, ADamagedLockFailsEveryOperation) {
  WebSocketInspector inspector;
  inspector.poison_for_test();
  // A new inspector is disabled, and open_session normally succeeds then. Here it has to fail, so
  // the damaged lock must be noticed before the disabled state is considered.
  for (const auto& result : {inspector.configure(false, 0, 0), inspector.clear(), inspector.open_session(open_message(1))}) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("WebSocket Inspector 内存锁已经损坏"), std::string::npos);
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
