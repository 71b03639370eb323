/*
 * Runs a control session against a scripted tunnel and tree service and checks how it keeps its
 * cached project tree at the revision the server demands. Each test scripts the hello and the
 * first tree, starts the session, then sends a message or changes what the service returns. The
 * outcome is read from the apply results sent back on the stream, the published events, the number
 * of fetches and the cache. The session works on its own, so a test must wait for a result or an
 * event before reading any of these.
 */
#include "core/control/control_stream.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <variant>

#include "tests/control/control_harness.hpp"

namespace vuru::core::control {
namespace {

using test::ControlHarness;
using test::HelloScript;

// Reaches ready with a cached tree of `revision`.
void reach_ready(ControlHarness& h, std::uint64_t revision) {
  // The hello and the tree are scripted before the start and carry the same revision, so the
  // initial sync succeeds with one fetch and one apply result. Later counts build on both.
  HelloScript hello;
  hello.expected_config_revision = revision;
  h.tunnel.reply_hello(hello);
  h.trees->serve_revision(revision);
  h.start();
  // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
  ASSERT_TRUE(h.wait_event_count("ready", 1));
}

// A failed apply must be reported without ending the session. Each case gets its own harness, so
// fetch counts and event lists start afresh.
TEST(ConfigApplyTest, ConfigChangedBringsTheCacheToTheRevisionAndReportsIt) {
  const CoreError unreachable = CoreError::api(503, "SERVICE_UNAVAILABLE", "服务暂不可用");
  struct Case {
    const char* name;
    std::uint64_t initial;                               // revision of the hello and of the first tree
    // A number makes the service return a tree of that revision; an error makes the fetch fail.
    std::variant<std::uint64_t, CoreError> service_then;  // what the next fetch returns
    std::uint64_t demanded;
    std::size_t fetches;  // in all, the initial sync included
    // The cached revision after a successful apply, but the demanded one after a failure: a
    // service at 6 when 7 is demanded is reported as 7, not applied.
    std::uint64_t reported_revision;
    bool applied;
    std::string message;  // of a failed apply
  };
  // In the late answer case the cache holds 8 and 7 is demanded. A fetch still takes place and
  // returns 5; the older tree does not replace 8, and 8 satisfies the demand, so 8 is reported as
  // applied.
  const std::vector<Case> cases = {
      {"already current", 7, std::uint64_t{7}, 7, 1, 7, true, ""},
      {"the service lags", 3, std::uint64_t{6}, 7, 2, 7, false,
       "服务端协议错误：项目树Revision落后于服务端要求：要求7，实际6"},
      {"the service is ahead", 3, std::uint64_t{9}, 7, 2, 9, true, ""},
      {"a late, older answer keeps the cached tree", 8, std::uint64_t{5}, 7, 2, 8, true, ""},
      {"the fetch fails", 3, unreachable, 7, 2, 7, false, unreachable.display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    reach_ready(h, c.initial);
    if (const auto* revision = std::get_if<std::uint64_t>(&c.service_then)) {
      h.trees->serve_revision(*revision);
    } else {
      h.trees->fail_with(std::get<CoreError>(c.service_then));
    }
    // Marks the end of the events published so far, so that the apply's own can be cut out later.
    const std::size_t events_before = h.events->items().size();
    ASSERT_TRUE(h.tunnel.send(test::config_changed(c.demanded)));
    // The first result belongs to the initial sync, so the apply under test is complete when there
    // are two, and its result has index 1.
    ASSERT_TRUE(h.tunnel.wait_for([](const auto& logs) { return logs[0].config_apply_results().size() == 2; }));

    const auto result = h.tunnel.stream(0).config_apply_results()[1];
    EXPECT_EQ(result.config_revision(), c.reported_revision);
    EXPECT_EQ(result.applied(), c.applied);
    EXPECT_EQ(result.error_code(), c.applied ? "" : "CLIENT_CONFIG_APPLY_FAILED");
    EXPECT_EQ(result.error_message(), c.message);
    EXPECT_EQ(h.trees->fetch_count(), c.fetches);

    // Stopping publishes `stopped` after whatever the apply published: the events between are the apply's.
    EXPECT_TRUE(h.stop());
    ASSERT_TRUE(h.wait_event_count("stopped", 1));
    const auto events = h.events->items();
    // Skips the events counted before the message and drops the final `stopped`. With 5 events
    // before and 7 in all, one is left.
    const std::vector<ControlEvent> after(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end() - 1);
    // One fetch in all means that the message caused none, which happens here only when the tree
    // is already current.
    if (c.fetches == 1) {
      EXPECT_TRUE(after.empty()) << "an apply that found the tree current publishes nothing";
    } else if (c.applied) {
      ASSERT_EQ(after.size(), 1u);
      ASSERT_NE(after[0].get_if<event::ConfigApplied>(), nullptr);
      EXPECT_EQ(after[0].get_if<event::ConfigApplied>()->config_revision, c.reported_revision);
    } else {
      ASSERT_EQ(after.size(), 1u);
      const auto* failed = after[0].get_if<event::ConfigApplyFailed>();
      ASSERT_NE(failed, nullptr);
      // The event names the revision that was demanded, not the one the service returned.
      EXPECT_EQ(failed->config_revision, c.demanded);
      EXPECT_EQ(failed->message, c.message);
    }
    // A failed apply is reported; the session goes on.
    EXPECT_EQ(h.tunnel.stream_count(), 1u);
    EXPECT_EQ(test::count_type(events, "disconnected"), 0u);
  }
}

// The cache reached the revision another way (the client's own refresh after a write): the
// apply finds it current and announces it once, so that the agent status learns of it.
TEST(ConfigApplyTest, ACurrentTreeOfANewRevisionIsAnnouncedOnce) {
  ControlHarness h;
  reach_ready(h, 7);
  // Puts revision 9 straight into the cache, past the session, so the fetch count stays at one.
  ASSERT_TRUE(project_tree::store_fetched_tree(*h.cache, test::make_tree(9)));
  const std::size_t events_before = h.events->items().size();
  for (std::size_t sent = 1; sent <= 2; ++sent) {
    ASSERT_TRUE(h.tunnel.send(test::config_changed(9)));
    // Waits for two results, then three, the initial one included, so the second message is sent
    // only after the first was answered.
    ASSERT_TRUE(h.tunnel.wait_for([&](const auto& logs) { return logs[0].config_apply_results().size() == 1 + sent; }));
  }
  EXPECT_EQ(h.trees->fetch_count(), 1u) << "no fetch for a current tree";
  EXPECT_TRUE(h.stop());
  ASSERT_TRUE(h.wait_event_count("stopped", 1));
  const auto events = h.events->items();
  const std::vector<ControlEvent> after(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end() - 1);
  // Two messages were answered but one event came out: the second apply found revision 9 already
  // announced.
  ASSERT_EQ(after.size(), 1u);
  ASSERT_NE(after[0].get_if<event::ConfigApplied>(), nullptr);
  EXPECT_EQ(after[0].get_if<event::ConfigApplied>()->config_revision, 9u);
}

// The service has 4 where the hello demands 5. During the initial sync this ends the session
// before ready, unlike a later apply that falls short.
TEST(ConfigApplyTest, InitialSyncThatCannotReachTheDemandedRevisionEndsTheSession) {
  ControlHarness h;
  HelloScript hello;
  hello.expected_config_revision = 5;
  h.tunnel.reply_hello(hello);
  h.trees->serve_revision(4);
  h.start();
  ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
  const auto events = h.events->items();
  EXPECT_EQ(test::count_type(events, "ready"), 0u);
  // At least one, as the session retries and may have failed again by the time the events are
  // read. For the same reason the message is taken from the first disconnect.
  EXPECT_GE(test::count_type(events, "config_apply_failed"), 1u);
  EXPECT_EQ(test::disconnect_messages(events).front(),
            "服务端协议错误：当前配置Revision落后于ServerHello要求：要求5，实际4");
  EXPECT_TRUE(h.stop());
}

// The event must come after the refresh, so that whoever receives it finds the new tree: once it
// is seen, the second fetch is done and the cache holds 4.
TEST(ConfigApplyTest, ProjectStoppedRefreshesTheTreeThenPublishes) {
  ControlHarness h;
  reach_ready(h, 3);
  h.trees->serve_revision(4);
  ASSERT_TRUE(h.tunnel.send(test::project_stopped("p-1", 12, "OWNER_STOPPED", "项目已停止")));
  ASSERT_TRUE(h.wait_event_count("project_stopped", 1));
  EXPECT_EQ(h.trees->fetch_count(), 2u);
  auto cached = project_tree::cached_tree(*h.cache);
  // Two layers are checked, that the cache could be read and that it holds a tree, before the tree
  // is used.
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((**cached)->config_revision(), 4u);
  const auto events = h.events->items();
  // Compares the whole text, so field names, their order and the number type of the generation are
  // all fixed.
  EXPECT_EQ(boost::json::serialize(events.back().to_json()),
            R"({"type":"project_stopped","project_id":"p-1","activation_generation":12,"reason":"OWNER_STOPPED","message":"项目已停止"})");
  EXPECT_TRUE(h.stop());
}

// Here a failed refresh does end the session. The stop is not announced, and the cached tree is
// dropped, as it may still show the project as active.
TEST(ConfigApplyTest, ActivationEventWhoseRefreshFailsClearsTheCacheAndBacksOff) {
  ControlHarness h;
  reach_ready(h, 3);
  const CoreError unreachable = CoreError::api(502, "BAD_GATEWAY", "网关错误");
  h.trees->fail_with(unreachable);
  ASSERT_TRUE(h.tunnel.send(test::project_stopped("p-1", 12, "OWNER_STOPPED", "")));
  ASSERT_TRUE(h.wait_event_count("reconnecting", 1));
  const auto events = h.events->items();
  EXPECT_EQ(test::count_type(events, "project_stopped"), 0u);
  EXPECT_EQ(test::disconnect_messages(events).front(), unreachable.display());
  auto cached = project_tree::cached_tree(*h.cache);
  // Reading the cache must succeed and give no tree; a read error would not prove that it was
  // cleared.
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->has_value());
  EXPECT_TRUE(h.stop());
}

}  // namespace
}  // namespace vuru::core::control
