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
  EXPECT_TRUE(outbox.push({"a", emit_call("a", "1")}));
  EXPECT_FALSE(outbox.push({"b", emit_call("b", "2")}));
  EXPECT_FALSE(outbox.push({{}, settle_call(1, true, "3")}));
  const auto taken = outbox.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].event, "a");
  EXPECT_EQ(taken[2].event, "");
  EXPECT_TRUE(outbox.take().empty());
  EXPECT_TRUE(outbox.push({"c", emit_call("c", "4")}));
}

}  // namespace
}  // namespace vuru::desktop::shell
