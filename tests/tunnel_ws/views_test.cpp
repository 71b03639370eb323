/*
 * Checks the WebSocket inspector's list and delete commands, the parsing of list requests, and the
 * JSON text written for sessions, frames and worker events. The inspector tests configure a
 * WebSocketInspector, open one session from a shared message, and then read it back through the
 * commands or through list and detail. JSON output is compared as text, so key order and explicit
 * nulls are part of what these tests hold fixed.
 */
#include "desktop/commands/websocket_inspector_commands.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "agent_tunnel.pb.h"
#include "core/tunnel_ws/worker_event.hpp"

namespace vuru::desktop::commands {
namespace {

namespace pb = ::vexlin::vuru::v1;
namespace ws = core::tunnel_ws;

// Sets four ids and leaves the other fields at their protobuf defaults. The websocket id ending in
// 1 is looked up again by the delete and detail checks, so it must change in all places together.
pb::WebSocketOpen open_message() {
  pb::WebSocketOpen open;
  open.set_websocket_id("0190a0b0-0000-7000-8000-000000000001");
  open.set_request_id("0190a0b0-0000-7000-8000-000000000002");
  open.set_project_id("0190a0b0-0000-7000-8000-000000000003");
  open.set_domain_id("0190a0b0-0000-7000-8000-000000000004");
  return open;
}

TEST(InspectorCommands, ListAndDeleteCheckTheirIds) {
  ws::WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1000));
  ASSERT_TRUE(inspector.open_session(open_message()));

  WebSocketInspectorListCommandRequest request;
  request.limit = 50;
  // A project filter of nothing but blanks counts as no filter: the call succeeds and still finds
  // the session.
  request.project_id = "  \t";
  auto page = list_websocket_sessions(inspector, request);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 1u);

  // The nil UUID is well formed, yet it is refused with an invalid-UUID error.
  request.project_id = "00000000-0000-0000-0000-000000000000";
  auto nil = list_websocket_sessions(inspector, request);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().code, "INVALID_UUID");
  EXPECT_EQ(nil.error().message, "project_id 不是有效的 UUID");

  // The bad filter is cleared so that the limit, one above the maximum of 500, is what gets
  // refused.
  request.project_id.reset();
  request.limit = 501;
  auto too_many = list_websocket_sessions(inspector, request);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().category, "CAPTURE");
  EXPECT_EQ(too_many.error().message, "WebSocket Inspector 分页大小必须在 1 到 500 之间");

  // A leading blank makes the id invalid; it is not trimmed away.
  auto spaced = delete_websocket_session(inspector, " 0190a0b0-0000-7000-8000-000000000001");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().message, "websocket_id 不是有效的 UUID");
  // Ids without hyphens are accepted too. Deleting an unknown id is a success that yields false,
  // while the id ending in 1 yields true and so names the same session as its hyphenated form.
  EXPECT_EQ(*delete_websocket_session(inspector, "0190a0b0000070008000000000000009"), false);
  EXPECT_EQ(*delete_websocket_session(inspector, "0190a0b0000070008000000000000001"), true);
}

TEST(InspectorCommands, RequestStatusIsOneOfFourLowerCaseWords) {
  // The unknown key "extra" does not make the parse fail.
  auto parsed = core::json::from_value<WebSocketInspectorListCommandRequest>(
      boost::json::parse(R"({"offset":0,"limit":5,"status":"active","extra":1})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->status, ws::WebSocketInspectorStatus::active);
  // Status words are matched case-sensitively.
  EXPECT_FALSE(core::json::from_value<WebSocketInspectorListCommandRequest>(
      boost::json::parse(R"({"offset":0,"limit":5,"status":"Active"})")));
  // An offset alone is not enough; the absent fields are not all filled in with defaults.
  EXPECT_FALSE(core::json::from_value<WebSocketInspectorListCommandRequest>(boost::json::parse(R"({"offset":0})")));
}

TEST(InspectorViews, AnUnfinishedSessionWritesNulls) {
  ws::WebSocketInspector inspector;
  ASSERT_TRUE(inspector.configure(true, 10, 1000));
  ASSERT_TRUE(inspector.open_session(open_message()));
  // Frame type 2 is shown as BINARY below, and its text_preview is null although the payload "x"
  // is printable.
  ASSERT_TRUE(inspector.record_frame(core::Uuid::parse("0190a0b0-0000-7000-8000-000000000001").value(),
                                     ws::WebSocketInspectorDirection::local_to_public, 2, "x"));
  auto page = inspector.list(std::nullopt, std::nullopt, std::nullopt, 0, 10);
  const auto text = core::json::to_text(*page).value();
  EXPECT_NE(text.find(R"("closed_at":null,"close_code":null,"close_reason":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("status":"opening")"), std::string::npos);
  // The closing brace in the pattern pins error_code as the last key of its object.
  EXPECT_NE(text.find(R"("error_code":null})"), std::string::npos);
  auto detail = inspector.detail(core::Uuid::parse("0190a0b0-0000-7000-8000-000000000001").value());
  const auto detail_text = (*detail)->to_json().value();
  EXPECT_NE(detail_text.find(R"("direction":"local_to_public","frame_type":"BINARY")"), std::string::npos) << detail_text;
  EXPECT_NE(detail_text.find(R"("text_preview":null,"truncated":false)"), std::string::npos);
}

TEST(WorkerEvents, JsonStartsWithTheTypeAndKeepsNullWorkerIds) {
  EXPECT_EQ(boost::json::serialize(ws::WebSocketWorkerEvent{ws::worker_event::Reconnecting{0, 4}}.to_json()),
            R"({"type":"reconnecting","slot":0,"delay_seconds":4})");
  // A missing worker id is written as null and not left out, so the event keeps the same keys.
  EXPECT_EQ(boost::json::serialize(ws::WebSocketWorkerEvent{ws::worker_event::Disconnected{2, std::nullopt, "m"}}.to_json()),
            R"({"type":"disconnected","slot":2,"worker_id":null,"message":"m"})");
  EXPECT_EQ(boost::json::serialize(
                ws::WebSocketWorkerEvent{ws::worker_event::Closed{1, "w", "x", 4001, "bye", 3, 4}}.to_json()),
            R"({"type":"closed","slot":1,"worker_id":"w","websocket_id":"x","close_code":4001,"reason":"bye","upstream_bytes":3,"downstream_bytes":4})");
}

}  // namespace
}  // namespace vuru::desktop::commands
