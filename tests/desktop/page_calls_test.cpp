#include "desktop/shell/ipc_bridge_script.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::shell {
namespace {

// What the bridge's poll gets: JSON.parse of the delivery gives the page its messages.
boost::json::array delivered(const std::string& delivery) { return boost::json::parse(delivery).as_array(); }

// Replies and events travel as data of one JSON text: no value of theirs can end the message it is
// in or become code in the page.
TEST(PageCallsTest, RepliesAndEventsReachThePageAsDataInTheirOrder) {
  const char* cases[] = {
      R"({"items":[{"id":"a"}],"total":1})",
      R"("text with \" quote ] bracket , comma and \u2028 separator")",
      R"({"__proto__":{"polluted":true},"code":"X"})",
      "null",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    std::vector<PageMessage> queued;
    queued.push_back({{}, settle_message(42u, false, json)});
    queued.push_back({"realtime://state \"quoted\"", emit_message("realtime://state \"quoted\"", json)});
    const auto messages = delivered(page_delivery(std::move(queued), [](std::string_view) { return true; }));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], boost::json::parse(std::string("[0,42,false,") + json + "]"));
    EXPECT_EQ(messages[1].as_array().at(0), 1);
    EXPECT_EQ(messages[1].as_array().at(1), "realtime://state \"quoted\"");
    EXPECT_EQ(messages[1].as_array().at(2), boost::json::parse(json));
  }
  EXPECT_EQ(boost::json::parse(settle_message(7, true, "[1]")), boost::json::parse("[0,7,true,[1]]"));
}

// Everything queued goes in one delivery, in its order, without the events nobody listens to; a
// delivery of nothing is no delivery, so the poll stays held.
TEST(PageCallsTest, ADeliveryKeepsTheOrderAndLeavesOutEventsNobodyListensTo) {
  const auto emit = [](const char* event, const char* payload) { return PageMessage{event, emit_message(event, payload)}; };
  std::vector<PageMessage> queued;
  queued.push_back(emit("capture", R"({"n":1})"));
  queued.push_back(emit("capture", R"({"n":2})"));
  queued.push_back({{}, settle_message(9, true, R"("list")")});
  queued.push_back(emit("unheard", R"({"n":3})"));
  queued.push_back(emit("capture", R"({"n":4})"));
  queued.push_back({{}, settle_message(10, true, "null")});
  queued.push_back(emit("unheard", R"({"n":5})"));
  const auto heard = [](std::string_view event) { return event != "unheard"; };
  EXPECT_EQ(delivered(page_delivery(std::move(queued), heard)),
            boost::json::parse(R"([[1,"capture",{"n":1}],[1,"capture",{"n":2}],[0,9,true,"list"],)"
                               R"([1,"capture",{"n":4}],[0,10,true,null]])"));

  std::vector<PageMessage> unheard;
  unheard.push_back(emit("unheard", "1"));
  EXPECT_EQ(page_delivery(std::move(unheard), heard), "");
  EXPECT_EQ(page_delivery({}, heard), "");
}

// A call request holds the calls invoke wrote, one per line; JSON.stringify never writes a raw
// line break, so a line is a whole call.
TEST(PageCallsTest, ACallRequestSplitsIntoItsLines) {
  struct Case {
    std::string_view body;
    std::vector<std::string_view> calls;
  };
  const Case cases[] = {
      {"", {}},
      {R"({"id":1})", {R"({"id":1})"}},
      {"{\"id\":1}\n{\"id\":2,\"payload\":{\"text\":\"a\\nb\"}}", {R"({"id":1})", R"({"id":2,"payload":{"text":"a\nb"}})"}},
      {"\n{\"id\":3}\n\n", {R"({"id":3})"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posted_calls(c.body), c.calls) << c.body;
  }
}

TEST(PageCallsTest, APollCountsOnlyWithTheWholeFrameKey) {
  const std::string key = "00112233445566778899aabbccddeeff";
  EXPECT_TRUE(ipc::is_frame_key(key, key));
  for (std::string_view offered : {"", "00112233445566778899aabbccddeefe", "00112233445566778899aabbccddeeff0",
                                   "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff\n"}) {
    EXPECT_FALSE(ipc::is_frame_key(offered, key)) << offered;
  }
  // No key drawn: nothing opens the channel, not even an empty offer.
  EXPECT_FALSE(ipc::is_frame_key("", ""));
}

// A poll names the key it offers and the deliveries its page took; anything else is no poll.
TEST(PageCallsTest, APollBodyIsTheKeyAndTheCountOfDeliveriesTaken) {
  struct Case {
    std::string_view body;
    std::optional<std::pair<std::string_view, std::uint64_t>> poll;
  };
  const Case cases[] = {
      {"00112233445566778899aabbccddeeff\n0", {{"00112233445566778899aabbccddeeff", 0}}},
      {"k\n18446744073709551615", {{"k", 18446744073709551615u}}},
      {"\n3", {{"", 3}}},
      {"00112233445566778899aabbccddeeff", std::nullopt},
      {"k\n", std::nullopt},
      {"k\n-1", std::nullopt},
      {"k\n1 ", std::nullopt},
      {"k\n1\n", std::nullopt},
      {"k\n18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto poll = parse_poll_request(c.body);
    ASSERT_EQ(poll.has_value(), c.poll.has_value());
    if (!poll) continue;
    EXPECT_EQ(poll->offered_key, c.poll->first);
    EXPECT_EQ(poll->taken, c.poll->second);
  }
}

// Each document gets a key of its own: the one its bridge was installed with before it came, never
// the key of the document before it.
TEST(PageCallsTest, EveryDocumentGetsTheKeyDrawnAheadOfIt) {
  auto keys = FrameKeys::draw();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->page_key(), "");
  std::vector<std::string> seen;
  for (int load = 0; load < 3; ++load) {
    const std::string installed = keys->next_key();
    EXPECT_EQ(installed.size(), 32u);
    ASSERT_TRUE(keys->page_committed());
    EXPECT_EQ(keys->page_key(), installed);
    EXPECT_NE(keys->next_key(), installed);
    for (const std::string& before : seen) EXPECT_NE(keys->page_key(), before);
    seen.push_back(installed);
  }
}

TEST(PageCallsTest, TheOutboxAsksForOneFlushUntilItIsTaken) {
  PageOutbox outbox;
  EXPECT_EQ(outbox.push({"a", emit_message("a", "1")}), PageFlush::now);
  EXPECT_EQ(outbox.push({"b", emit_message("b", "2")}), PageFlush::arranged);
  EXPECT_EQ(outbox.push({{}, settle_message(1, true, "3")}), PageFlush::arranged);
  const auto taken = outbox.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].event, "a");
  EXPECT_EQ(taken[2].event, "");
  EXPECT_TRUE(outbox.take().empty());
  EXPECT_EQ(outbox.push({"c", emit_message("c", "4")}), PageFlush::now);
}

// Capture changes wait for the timed flush to go together; a reply or another event does not
// wait, and takes the waiting changes along ahead of it, in their order.
TEST(PageCallsTest, CaptureChangesWaitForOneTimedFlushUntilACallThatCannotWait) {
  EXPECT_TRUE(event_may_wait("vexlin://capture"));
  EXPECT_FALSE(event_may_wait("vexlin://notification"));
  PageOutbox outbox;
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_message("vexlin://capture", "1")}, true), PageFlush::after_hold);
  for (int i = 2; i <= 100; ++i) {
    EXPECT_EQ(outbox.push({"vexlin://capture", emit_message("vexlin://capture", std::to_string(i))}, true), PageFlush::arranged);
  }
  EXPECT_EQ(outbox.take_held().size(), 100u);
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_message("vexlin://capture", "101")}, true), PageFlush::after_hold);
  // The reply goes now, with the change before it; the timer then finds nothing.
  EXPECT_EQ(outbox.push({{}, settle_message(7, true, "null")}), PageFlush::now);
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_message("vexlin://capture", "102")}, true), PageFlush::arranged);
  const auto taken = outbox.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].message, R"([1,"vexlin://capture",101])");
  EXPECT_EQ(taken[1].event, "");
  EXPECT_EQ(taken[2].message, R"([1,"vexlin://capture",102])");
  EXPECT_TRUE(outbox.take_held().empty());
  // With the timer gone, the next change starts one again.
  EXPECT_EQ(outbox.push({"vexlin://capture", emit_message("vexlin://capture", "103")}, true), PageFlush::after_hold);
}

}  // namespace
}  // namespace vuru::desktop::shell
