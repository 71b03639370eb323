#include "desktop/shell/ipc_bridge_script.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::shell {
namespace {

// The page runs the body with the argument as `call`; what the body parses is what the page gets.
boost::json::array parsed(const PageCall& call) { return boost::json::parse(call.argument).as_array(); }

TEST(PageCallsTest, RepliesAndEventsShareOneBodyPerKindAndCarryTheirValuesAsData) {
  struct Case {
    const char* json;  // a reply or payload as the JSON writer gives it
  };
  const Case cases[] = {
      {R"({"items":[{"id":"a"}],"total":1})"},
      {R"("text with \" quote ] bracket and \u2028 separator")"},
      {R"({"__proto__":{"polluted":true},"code":"X"})"},
      {"null"},
  };
  const PageCall first_reply = settle_call(1, true, "{}");
  const PageCall first_event = emit_call("capture://changed", "{}");
  EXPECT_NE(first_reply.body, first_event.body);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const PageCall reply = settle_call(42u, false, c.json);
    // The same text every time: WebKit compiles it once instead of keeping a script per reply.
    EXPECT_EQ(reply.body, first_reply.body);
    EXPECT_EQ(reply.body.find(c.json), std::string_view::npos);
    const auto values = parsed(reply);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].to_number<std::uint64_t>(), 42u);
    EXPECT_EQ(values[1], false);
    EXPECT_EQ(values[2], boost::json::parse(c.json));

    const PageCall event = emit_call("realtime://state \"quoted\"", c.json);
    EXPECT_EQ(event.body, first_event.body);
    const auto delivered = parsed(event);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], "realtime://state \"quoted\"");
    EXPECT_EQ(delivered[1], boost::json::parse(c.json));
  }
  EXPECT_EQ(parsed(settle_call(7, true, "[1]"))[1], true);
}

// Events queued together reach the page in one call, but never overtake a reply queued between
// them, and an event nobody listens to is left out.
TEST(PageCallsTest, EventsQueuedTogetherGoInOneCallInTheirOrderAroundReplies) {
  const auto emit = [](const char* event, const char* payload) { return QueuedPageCall{event, emit_call(event, payload)}; };
  std::vector<QueuedPageCall> queued;
  queued.push_back(emit("capture", R"({"n":1})"));
  queued.push_back(emit("capture", R"({"n":2})"));
  queued.push_back({{}, settle_call(9, true, R"("list")")});
  queued.push_back(emit("unheard", R"({"n":3})"));
  queued.push_back(emit("capture", R"({"n":4})"));
  queued.push_back({{}, settle_call(10, true, "null")});
  queued.push_back(emit("unheard", R"({"n":5})"));
  const auto calls = coalesced_calls(std::move(queued), [](std::string_view event) { return event != "unheard"; });

  ASSERT_EQ(calls.size(), 4u);
  const PageCall one_event = emit_call("e", "{}");
  const PageCall reply = settle_call(1, true, "{}");
  // Two events, emitted one after the other by one call.
  EXPECT_NE(calls[0].body, one_event.body);
  EXPECT_NE(calls[0].body, reply.body);
  EXPECT_EQ(boost::json::parse(calls[0].argument), boost::json::parse(R"([["capture",{"n":1}],["capture",{"n":2}]])"));
  EXPECT_EQ(calls[1].body, reply.body);
  EXPECT_EQ(parsed(calls[1])[0].to_number<std::uint64_t>(), 9u);
  // A single event keeps the call of one event.
  EXPECT_EQ(calls[2].body, one_event.body);
  EXPECT_EQ(boost::json::parse(calls[2].argument), boost::json::parse(R"(["capture",{"n":4}])"));
  EXPECT_EQ(parsed(calls[3])[0].to_number<std::uint64_t>(), 10u);
}

TEST(PageCallsTest, TheOutboxAsksForOneFlushUntilItIsTaken) {
  PageOutbox outbox;
  EXPECT_EQ(outbox.push({"a", emit_call("a", "1")}), PageFlush::now);
  EXPECT_EQ(outbox.push({"b", emit_call("b", "2")}), PageFlush::arranged);
  EXPECT_EQ(outbox.push({{}, settle_call(1, true, "3")}), PageFlush::arranged);
  const auto taken = outbox.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].event, "a");
  EXPECT_EQ(taken[2].event, "");
  EXPECT_TRUE(outbox.take().empty());
  EXPECT_EQ(outbox.push({"c", emit_call("c", "4")}), PageFlush::now);
}

// Capture changes wait for the timed flush to go together; a reply or another event does not
// wait, and takes the waiting changes along ahead of it, in their order.
TEST(PageCallsTest, CaptureChangesWaitForOneTimedFlushUntilACallThatCannotWait) {
  EXPECT_TRUE(event_may_wait("vexlin://capture"));
  EXPECT_FALSE(event_may_wait("vexlin://notification"));
  PageOutbox outbox;
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_call("vexlin://capture", "1")}, true), PageFlush::after_hold);
  for (int i = 2; i <= 100; ++i) {
    EXPECT_EQ(outbox.push({"vexlin://capture", emit_call("vexlin://capture", std::to_string(i))}, true), PageFlush::arranged);
  }
  EXPECT_EQ(outbox.take_held().size(), 100u);
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_call("vexlin://capture", "101")}, true), PageFlush::after_hold);
  // The reply goes now, with the change before it; the timer then finds nothing.
  EXPECT_EQ(outbox.push({{}, settle_call(7, true, "null")}), PageFlush::now);
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_call("vexlin://capture", "102")}, true), PageFlush::arranged);
  const auto taken = outbox.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].call.argument, R"(["vexlin://capture",101])");
  EXPECT_EQ(taken[1].event, "");
  EXPECT_EQ(taken[2].call.argument, R"(["vexlin://capture",102])");
  EXPECT_TRUE(outbox.take_held().empty());
  // With the timer gone, the next change starts one again.
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_call("vexlin://capture", "103")}, true), PageFlush::after_hold);
}

}  // namespace
}  // namespace vuru::desktop::shell
