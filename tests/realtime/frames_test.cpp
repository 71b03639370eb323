/*
 * Tests the realtime wire format as plain text, without a connection. Client frames must come out
 * as exact JSON; server frames are decoded into a variant, from which a test takes the alternative
 * it expects, and bad input must give a failed result. The closing test reads event records with
 * the general JSON reader and checks which refresh domains an event type leads to.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/realtime/frames.hpp"

namespace vuru::core::realtime {
namespace {

// The message id is in braces and upper case, to show that it is read and then printed in plain
// lower-case form. The payload is null but present, which is enough; leaving it out is an error.
constexpr std::string_view kEventBody =
    R"({"event_id":7,"message_id":"{0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B}","event_type":"webhook.inbox.item_received",)"
    R"("payload":null,"occurred_at":"t","expires_at":"u"})";

// Holds every required member but server_time. The extra text goes in just before the closing
// brace, so it must be empty or begin with a comma.
std::string hello(std::string_view extra = "") {
  return std::string(R"({"type":"hello","protocol_version":1,"connection_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",)"
                     R"("user_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2c","device_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2d",)"
                     R"("resume_after_event_id":500,"heartbeat_interval_seconds":30,"idle_timeout_seconds":90,)"
                     R"("max_frame_size":65536)") +
         std::string(extra) + "}";
}

TEST(RealtimeFrames, ClientFramesAreCompactTypeFirstVersionOne) {
  EXPECT_EQ(client_frame_to_json(client_frame::Ack{42}), R"({"type":"ack","protocol_version":1,"event_id":42})");
  EXPECT_EQ(client_frame_to_json(client_frame::Resume{500}),
            R"({"type":"resume","protocol_version":1,"after_event_id":500})");
  // A ping without a request id writes null and does not leave the member out.
  EXPECT_EQ(client_frame_to_json(client_frame::Ping{}), R"({"type":"ping","protocol_version":1,"request_id":null})");
  EXPECT_EQ(client_frame_to_json(client_frame::Ping{"a\"b"}),
            R"({"type":"ping","protocol_version":1,"request_id":"a\"b"})");
}

TEST(RealtimeFrames, HelloNeedsServerTimeAndIgnoresUnknownMembers) {
  auto ok = deserialize_server_frame(hello(R"(,"server_time":"now","whatever":{"a":[1]})"));
  ASSERT_TRUE(ok) << ok.error();
  const auto& h = std::get<server_frame::Hello>(*ok);
  EXPECT_EQ(h.resume_after_event_id, 500u);
  EXPECT_EQ(h.max_frame_size, 65536u);
  // The same frame without server_time fails, so that member alone makes the difference.
  EXPECT_FALSE(deserialize_server_frame(hello()));
}

TEST(RealtimeFrames, RefusesMalformedFrames) {
  // The number cases each miss an unsigned integer in one way: a fraction, a sign, a string, then
  // 2^32 for the 32-bit version and 2^64 for the 64-bit event id, each one past the largest value.
  // The pong array is one item short, as it lacks the server time.
  const std::string cases[] = {
      R"({"protocol_version":1,"event_id":1})",                         // no type
      R"({"type":"acked","type":"acked","protocol_version":1,"event_id":1})",  // type twice
      R"({"type":"nope","protocol_version":1})",                        // unknown tag
      R"({"type":"acked","protocol_version":1,"event_id":1,"event_id":2})",    // field twice
      R"({"type":"acked","protocol_version":1.0,"event_id":1})",
      R"({"type":"acked","protocol_version":-1,"event_id":1})",
      R"({"type":"acked","protocol_version":"1","event_id":1})",
      R"({"type":"acked","protocol_version":4294967296,"event_id":1})",
      R"({"type":"acked","protocol_version":1,"event_id":18446744073709551616})",
      R"({"type":"acked","protocol_version":1,"event_id":1} x)",
      R"(["pong",1,null])",
      R"([])",
      "\"hello\"",
  };
  for (const auto& text : cases) EXPECT_FALSE(deserialize_server_frame(text)) << text;
}

TEST(RealtimeFrames, AcceptsEdgesOfTheValueRules) {
  // Both numbers are the largest their fields hold, one below the values refused above. Blanks
  // after the frame are allowed, though other text is not.
  auto max = deserialize_server_frame(R"({"type":"acked","protocol_version":4294967295,"event_id":18446744073709551615}  )");
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(std::get<server_frame::Acked>(*max).event_id, 18446744073709551615ull);
  // Decoding let the foreign version through; it is this separate check that refuses it, with a
  // message naming the expected and the actual version.
  EXPECT_FALSE(check_protocol_version(*max));
  EXPECT_EQ(check_protocol_version(*max).error().display().find("期望 1，实际 4294967295") != std::string::npos, true);

  // A request id that is absent and one that is null both decode to an empty optional. The array
  // form gives the members by position: tag, version, request id, server time.
  auto absent = deserialize_server_frame(R"({"type":"pong","protocol_version":1,"server_time":"t"})");
  auto null = deserialize_server_frame(R"({"type":"pong","protocol_version":1,"request_id":null,"server_time":"t"})");
  auto array = deserialize_server_frame(R"(["pong",1,"r1","t"])");
  ASSERT_TRUE(absent && null && array);
  EXPECT_FALSE(std::get<server_frame::Pong>(*absent).request_id);
  EXPECT_FALSE(std::get<server_frame::Pong>(*null).request_id);
  EXPECT_EQ(std::get<server_frame::Pong>(*array).request_id, "r1");
}

TEST(RealtimeFrames, EventFrameCarriesTheBusinessEvent) {
  auto frame = deserialize_server_frame(std::string(R"({"type":"event","protocol_version":1,"event":)") +
                                        std::string(kEventBody) + "}");
  ASSERT_TRUE(frame) << frame.error();
  const auto& e = std::get<server_frame::Event>(*frame).event;
  EXPECT_EQ(e.event_id, 7u);
  EXPECT_EQ(e.message_id.to_string(), "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  EXPECT_EQ(refresh_domains(e.event_type), std::vector{RealtimeRefreshDomain::webhooks});
  // The body has no aggregate_id, and unlike the payload it may be left out.
  EXPECT_FALSE(e.aggregate_id);

  // An unknown type (also one differing only in case) or a repeated member inside the event fails.
  EXPECT_FALSE(deserialize_server_frame(
      R"({"type":"event","protocol_version":1,"event":{"event_id":7,"message_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","event_type":"Webhook.inbox.item_received","payload":1,"occurred_at":"t","expires_at":"u"}})"));
  EXPECT_FALSE(deserialize_server_frame(
      R"({"type":"event","protocol_version":1,"event":{"event_id":7,"event_id":8,"message_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","event_type":"announcement.published","payload":1,"occurred_at":"t","expires_at":"u"}})"));
}

TEST(RealtimeFrames, NestingLimitIsLevel127) {
  auto nested = [](int levels) {
    // The frame object is level 1 and the event object level 2; the payload adds the rest.
    std::string payload;
    // For 127 levels this opens 125 arrays inside the two objects, and the second loop closes as
    // many, so the JSON is valid and only its depth can make it fail.
    for (int i = 0; i < levels - 2; ++i) payload += "[";
    for (int i = 0; i < levels - 2; ++i) payload += "]";
    return std::string(R"({"type":"event","protocol_version":1,"event":{"event_id":1,"message_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","event_type":"announcement.published","payload":)") +
           payload + R"(,"occurred_at":"t","expires_at":"u"}})";
  };
  // The limit counts the whole frame, not the payload alone: 125 arrays pass and 126 are refused.
  EXPECT_TRUE(deserialize_server_frame(nested(127)));
  EXPECT_FALSE(deserialize_server_frame(nested(128)));
}

TEST(RealtimeEvents, PageRecordsAndCatalogue) {
  auto page = json::from_text<RealtimeEventPageResponse>(R"({"events":[],"has_more":false,"next_after_event_id":0})");
  ASSERT_TRUE(page);
  // has_more has no default: a page without it fails, and the error names the member.
  auto missing = json::from_text<RealtimeEventPageResponse>(R"({"events":[],"next_after_event_id":0})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `has_more`");
  // The message id without hyphens is accepted, so the missing payload is the only fault, as the
  // error text confirms.
  auto no_payload = json::from_text<RealtimeBusinessEvent>(
      R"({"event_id":1,"message_id":"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b","event_type":"announcement.published","occurred_at":"t","expires_at":"u"})");
  ASSERT_FALSE(no_payload);
  EXPECT_EQ(no_payload.error().message, "missing field `payload`");
  EXPECT_EQ(refresh_domains(RealtimeEventType::project_activation_changed),
            std::vector{RealtimeRefreshDomain::project_tree});
  EXPECT_EQ(refresh_domains(RealtimeEventType::document_key_rotation_changed),
            std::vector{RealtimeRefreshDomain::document_keys});
}

}  // namespace
}  // namespace vuru::core::realtime
