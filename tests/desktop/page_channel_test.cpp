#include "desktop/shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/manual_page_loop.hpp"

namespace vuru::desktop::shell {
namespace {

using testing::ManualPageLoop;

using std::chrono::milliseconds;

// The answers a poll got, in order; each poll is answered once.
struct PollAnswers {
  std::vector<std::string> answers;
  PagePoll poll() {
    const std::size_t index = polls++;
    return PagePoll{[this, index](PageDelivery delivery) {
      EXPECT_EQ(answered.count(index), 0u) << "a poll answered twice";
      answered.insert(index);
      answers.push_back(*delivery);
    }};
  }
  std::size_t polls = 0;
  std::set<std::size_t> answered;
};

// The messages of a delivery as [kind, id or event, ...] arrays.
boost::json::array messages(const std::string& delivery) { return boost::json::parse(delivery).as_array(); }

struct ChannelFixture : ::testing::Test {
  ManualPageLoop loop;
  std::set<std::string, std::less<>> unheard;
  PageChannel channel{loop, [this](std::string_view event) { return !unheard.contains(event); }};
  PollAnswers page;

  void TearDown() override { EXPECT_EQ(loop.cancelled_unknown(), 0u) << "a timer cancelled that had run or never was"; }
};

using PageChannelTest = ChannelFixture;

TEST_F(PageChannelTest, AHeldPollIsAnsweredWithWhatComesInTheOrderItWasMade) {
  channel.hold_poll(page.poll(), 0);
  EXPECT_TRUE(page.answers.empty());
  channel.emit("vexlin://auth-state", R"({"mode":"online"})");
  channel.settle(channel.page_load(), 3, true, "[1]");
  loop.run();
  ASSERT_EQ(page.answers.size(), 1u);
  EXPECT_EQ(messages(page.answers[0]), boost::json::parse(R"([[1,"vexlin://auth-state",{"mode":"online"}],[0,3,true,[1]]])"));
  EXPECT_FALSE(channel.is_poll_held_for_test());

  // Without a poll it waits; the next poll takes it at once.
  channel.settle(channel.page_load(), 4, false, R"({"code":"E"})");
  loop.run();
  EXPECT_EQ(page.answers.size(), 1u);
  channel.hold_poll(page.poll(), 1);
  ASSERT_EQ(page.answers.size(), 2u);
  EXPECT_EQ(messages(page.answers[1]), boost::json::parse(R"([[0,4,false,{"code":"E"}]])"));
}

TEST_F(PageChannelTest, ANewPollReplacesTheOldWhichGoesWithNoMessages) {
  channel.hold_poll(page.poll(), 0);
  channel.hold_poll(page.poll(), 0);
  ASSERT_EQ(page.answers, std::vector<std::string>{"[]"});
  EXPECT_EQ(page.answered, std::set<std::size_t>{0});
  // The quiet timer follows the poll held: one runs, for the new poll.
  EXPECT_EQ(loop.timers(), 1u);
  channel.settle(channel.page_load(), 1, true, "null");
  loop.run();
  ASSERT_EQ(page.answers.size(), 2u);
  EXPECT_EQ(page.answers[1], "[[0,1,true,null]]");
  EXPECT_EQ(loop.timers(), 0u);
}

TEST_F(PageChannelTest, APollIsAnsweredEmptyAfterItsQuietHold) {
  const milliseconds hold = std::chrono::seconds(kIpcPollHoldSeconds);
  channel.hold_poll(page.poll(), 0);
  loop.advance(hold - milliseconds(1));
  EXPECT_TRUE(page.answers.empty());
  loop.advance(milliseconds(1));
  EXPECT_EQ(page.answers, std::vector<std::string>{"[]"});
  EXPECT_FALSE(channel.is_poll_held_for_test());

  // A poll answered with messages leaves no timer behind to answer the next poll early.
  channel.hold_poll(page.poll(), 0);
  loop.advance(hold / 2);
  channel.emit("vexlin://notification", "{}");
  loop.run();
  channel.hold_poll(page.poll(), 1);
  loop.advance(hold - milliseconds(1));
  EXPECT_EQ(page.answers.size(), 2u);
  loop.advance(milliseconds(1));
  EXPECT_EQ(page.answers.back(), "[]");
}

TEST_F(PageChannelTest, AForgottenPageLosesItsPollAndWhatWaitedForIt) {
  // A reload or a crash, with a poll held and without one.
  channel.hold_poll(page.poll(), 0);
  channel.forget_page();
  EXPECT_EQ(page.answers, std::vector<std::string>{"[]"});
  EXPECT_EQ(loop.timers(), 0u);

  channel.settle(channel.page_load(), 1, true, "1");
  channel.emit("vexlin://notification-center-state", "{}");
  loop.run();
  EXPECT_FALSE(channel.backlog_for_test().empty());
  channel.forget_page();
  EXPECT_TRUE(channel.backlog_for_test().empty());
  // The new document's bridge counts its deliveries from nothing.
  channel.hold_poll(page.poll(), 0);
  channel.emit("vexlin://notification", "{}");
  loop.run();
  EXPECT_EQ(page.answers.back(), R"([[1,"vexlin://notification",{}]])");
}

// The next document numbers its calls from 1 again: a reply to a call of the page before it, made
// before or after the page went, whether or not it was taken from the outbox yet, settles nothing
// of the new page.
TEST_F(PageChannelTest, AReplyForAnEarlierPageLoadIsDropped) {
  const std::uint64_t before = channel.page_load();
  channel.settle(before, 1, true, R"("old, queued before the reload")");
  loop.run();
  channel.settle(before, 2, true, R"("old, posted before the reload")");
  channel.forget_page();
  loop.run();
  channel.settle(before, 1, true, R"("old, after the reload")");
  EXPECT_NE(channel.page_load(), before);
  channel.hold_poll(page.poll(), 0);
  channel.settle(channel.page_load(), 1, true, R"("new")");
  channel.settle(before, 2, true, R"("old, after the new page's call")");
  loop.run();
  EXPECT_EQ(page.answers, std::vector<std::string>{R"([[0,1,true,"new"]])"});
  EXPECT_TRUE(channel.backlog_for_test().empty());

  // A page whose process ended and was loaded again: twice forgotten, the same rule.
  const std::uint64_t crashed = channel.page_load();
  channel.settle(crashed, 2, true, R"("before the crash")");
  channel.forget_page();
  channel.forget_page();
  channel.hold_poll(page.poll(), 0);
  channel.emit("vexlin://notification", "{}");
  loop.run();
  EXPECT_EQ(page.answers.back(), R"([[1,"vexlin://notification",{}]])");
}

// A bridge that lost the answer to a call request sends again the calls the program says it never
// took; a copy of one it took is not run twice. The probe's answer says what it took and how many
// deliveries went to the page's polls; a new page starts from nothing.
TEST_F(PageChannelTest, EachCallOfAPageLoadIsTakenOnceAndTheProbeSaysWhatWasTaken) {
  EXPECT_EQ(probe_answer(channel.last_call_taken(), channel.deliveries()), R"({"calls":0,"deliveries":0})");
  for (std::uint64_t id : {1, 2, 5}) EXPECT_TRUE(channel.take_call(id)) << id;
  for (std::uint64_t id : {5, 2, 1}) EXPECT_FALSE(channel.take_call(id)) << id;
  EXPECT_EQ(channel.last_call_taken(), 5u);
  channel.hold_poll(page.poll(), 0);
  channel.settle(channel.page_load(), 5, true, "null");
  loop.run();
  EXPECT_EQ(probe_answer(channel.last_call_taken(), channel.deliveries()), R"({"calls":5,"deliveries":1})");

  channel.forget_page();
  EXPECT_EQ(channel.last_call_taken(), 0u);
  EXPECT_EQ(channel.deliveries(), 0u);
  EXPECT_TRUE(channel.take_call(1));
}

// The page's bridge gives up a poll whose answer was lost with its network process; the next poll
// says which deliveries it took, and the lost one comes again before anything newer.
TEST_F(PageChannelTest, ADeliveryThePageDidNotGetGoesAgainFirst) {
  channel.hold_poll(page.poll(), 0);
  channel.settle(channel.page_load(), 1, true, R"("lost")");
  loop.run();
  ASSERT_EQ(page.answers.size(), 1u);
  channel.settle(channel.page_load(), 2, true, R"("later")");
  loop.run();

  channel.hold_poll(page.poll(), 0);
  ASSERT_EQ(page.answers.size(), 2u);
  EXPECT_EQ(page.answers[1], page.answers[0]);
  // Taken now: the next poll gets what came after it.
  channel.hold_poll(page.poll(), 1);
  ASSERT_EQ(page.answers.size(), 3u);
  EXPECT_EQ(page.answers[2], R"([[0,2,true,"later"]])");
  // Taken as well; nothing more is sent again.
  channel.hold_poll(page.poll(), 2);
  EXPECT_EQ(page.answers.size(), 3u);
  EXPECT_TRUE(channel.is_poll_held_for_test());
}

TEST_F(PageChannelTest, CaptureChangesWaitForTheHoldThenGoTogether) {
  channel.hold_poll(page.poll(), 0);
  for (int i = 1; i <= 3; ++i) channel.emit("vexlin://capture", std::to_string(i));
  loop.run();
  EXPECT_TRUE(page.answers.empty());
  loop.advance(milliseconds(kPageEventHoldMs));
  ASSERT_EQ(page.answers.size(), 1u);
  EXPECT_EQ(messages(page.answers[0]).size(), 3u);
}

TEST_F(PageChannelTest, EventsThePageNoLongerListensToAreLeftOutAndKeepThePollHeld) {
  channel.hold_poll(page.poll(), 0);
  unheard.insert("vexlin://notification");
  channel.emit("vexlin://notification", "{}");
  loop.run();
  EXPECT_TRUE(page.answers.empty());
  EXPECT_TRUE(channel.is_poll_held_for_test());
}

// The page stopped (its process hangs) while a notification centre churns and traffic comes
// through the tunnel: what waits for it stays bounded, and the catch-up comes in pieces.
TEST(PageChannelBoundTest, APageThatDoesNotPollGathersABoundedBacklog) {
  ManualPageLoop loop;
  const PageBacklogLimits limits{.max_stream_events = 100, .max_stream_bytes = 64 * 1024, .max_delivery_bytes = 16 * 1024};
  PageChannel channel{loop, [](std::string_view) { return true; }, limits};
  const std::string snapshot(20 * 1024, 'x');
  std::size_t most_bytes = 0;
  for (int second = 0; second < 180; ++second) {
    for (int i = 0; i < 5; ++i) {
      channel.emit("vexlin://notification-center-state", R"({"s":")" + std::to_string(second) + snapshot + "\"}");
    }
    for (int i = 0; i < 150; ++i) channel.emit("vexlin://capture", R"({"type":"created","n":)" + std::to_string(i) + "}");
    loop.advance(std::chrono::seconds(1));
    most_bytes = std::max(most_bytes, channel.backlog_for_test().bytes());
  }
  // One snapshot, at most the changes' limit, and the lag notice.
  EXPECT_LE(most_bytes, snapshot.size() + 64 + limits.max_stream_bytes + 1024);

  PollAnswers page;
  std::uint64_t taken = 0;
  std::vector<boost::json::value> got;
  for (channel.hold_poll(page.poll(), taken); page.answers.size() > taken;) {
    EXPECT_LE(page.answers.back().size(), std::max(limits.max_delivery_bytes, snapshot.size() + 128));
    const boost::json::array piece = messages(page.answers.back());
    for (const auto& message : piece) got.push_back(message);
    channel.hold_poll(page.poll(), ++taken);
  }
  EXPECT_GT(taken, 1u) << "the backlog comes in pieces";
  std::size_t snapshots = 0;
  std::size_t notices = 0;
  for (const auto& message : got) {
    const auto& event = message.as_array().at(1).as_string();
    if (event == "vexlin://notification-center-state") {
      ++snapshots;
      EXPECT_EQ(std::string_view(message.as_array().at(2).at("s").as_string()).substr(0, 3), "179");
    }
    if (event == "vexlin://notification") {
      ++notices;
      EXPECT_EQ(message.as_array().at(2).at("code"), "CAPTURE_EVENTS_LAGGED");
    }
  }
  EXPECT_EQ(snapshots, 1u);
  EXPECT_EQ(notices, 1u);
}

}  // namespace
}  // namespace vuru::desktop::shell
