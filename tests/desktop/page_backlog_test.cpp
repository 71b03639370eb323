#include "desktop/shell/page_backlog.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vuru::desktop::shell {
namespace {

PageMessage queued_event(std::string_view name, std::string_view payload) {
  return {std::string(name), emit_message(name, payload)};
}
PageMessage queued_reply(std::uint64_t id) { return {{}, settle_message(id, true, "null")}; }

const auto everything = [](std::string_view) { return true; };

// Every message the backlog holds, delivery after delivery, as compact "event payload" or
// "reply id" texts.
std::vector<std::string> drain_backlog(PageBacklog& backlog) {
  std::vector<std::string> out;
  for (std::string delivery = backlog.take_delivery(everything); !delivery.empty();
       delivery = backlog.take_delivery(everything)) {
    const boost::json::value parsed = boost::json::parse(delivery);
    for (const auto& m : parsed.as_array()) {
      const auto& a = m.as_array();
      if (a.at(0) == 0) {
        out.push_back("reply " + std::to_string(a.at(1).to_number<std::uint64_t>()));
      } else {
        const auto& payload = a.at(2);
        out.push_back(std::string(a.at(1).as_string()) + " " +
                      (payload.is_object() && payload.as_object().contains("code")
                           ? std::string(payload.at("code").as_string()) + ": " + std::string(payload.at("message").as_string())
                           : boost::json::serialize(payload)));
      }
    }
  }
  return out;
}

TEST(PageBacklogTest, StateTopicsAndStreamsAreToldApart) {
  for (const char* state : {"vexlin://auth-state", "vexlin://agent-state", "vexlin://project-tree", "vexlin://update-state",
                            "vexlin://local-routing-state", "vexlin://realtime-state", "vexlin://profile-state",
                            "vexlin://device-stability-state", "vexlin://document-keyring-state",
                            "vexlin://notification-center-state", "vexlin://resource-usage",
                            "vexlin://content-workspace-state"}) {
    EXPECT_TRUE(is_state_topic(state)) << state;
  }
  for (const char* stream : {"vexlin://capture", "vexlin://control", "vexlin://http-worker", "vexlin://websocket-worker",
                             "vexlin://websocket-inspector", "vexlin://realtime-refresh", "vexlin://notification",
                             "vexlin://auth-state2", ""}) {
    EXPECT_FALSE(is_state_topic(stream)) << stream;
  }
}

// Only the newest value of a state waits, where it came: a reply queued between two values goes
// before the newer one (the page applies the reply's data, then the newer state, never the reverse).
TEST(PageBacklogTest, OnlyTheNewestValueOfAStateWaitsWhereItCame) {
  PageBacklog backlog;
  backlog.add(queued_event("vexlin://notification-center-state", "1"));
  backlog.add(queued_event("vexlin://resource-usage", "1"));
  backlog.add(queued_reply(7));
  backlog.add(queued_event("vexlin://capture", "1"));
  backlog.add(queued_event("vexlin://notification-center-state", "2"));
  backlog.add(queued_event("vexlin://capture", "2"));
  backlog.add(queued_event("vexlin://notification-center-state", "3"));
  EXPECT_EQ(backlog.size(), 5u);
  EXPECT_EQ(drain_backlog(backlog), (std::vector<std::string>{"vexlin://resource-usage 1", "reply 7", "vexlin://capture 1",
                                                       "vexlin://capture 2", "vexlin://notification-center-state 3"}));
  EXPECT_EQ(backlog.bytes(), 0u);
  // Nothing of the old values is remembered: the next one waits again.
  backlog.add(queued_event("vexlin://notification-center-state", "4"));
  EXPECT_EQ(drain_backlog(backlog), std::vector<std::string>{"vexlin://notification-center-state 4"});
}

// Past the limits a stream's changes that wait go, with one notice in their place that the page
// reloads from (counting them all where the notice has a count); replies, states and the other
// streams' changes stay. Each limit (count, bytes) on its own.
TEST(PageBacklogTest, AStreamsChangesPastTheLimitGoAndOneLagNoticeTakesTheirPlace) {
  struct Case {
    const char* name;
    PageBacklogLimits limits;
    std::string payload;
  };
  const Case cases[] = {
      {"by count", {.max_stream_events = 3, .max_stream_bytes = 1 << 20}, "1"},
      {"by bytes", {.max_stream_events = 1000, .max_stream_bytes = 100}, std::string(30, '1')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBacklog backlog{c.limits};
    backlog.add(queued_reply(1));
    backlog.add(queued_event("vexlin://auth-state", "1"));
    backlog.add(queued_event("vexlin://realtime-refresh", c.payload));
    backlog.add(queued_event("vexlin://notification", R"({"code":"KEPT","message":"m"})"));
    for (int i = 0; i < 4; ++i) backlog.add(queued_event("vexlin://capture", c.payload));
    backlog.add(queued_reply(2));
    for (int i = 0; i < 4; ++i) backlog.add(queued_event("vexlin://websocket-inspector", c.payload));
    for (int i = 0; i < 3; ++i) backlog.add(queued_event("vexlin://realtime-refresh", c.payload));
    EXPECT_EQ(drain_backlog(backlog),
              (std::vector<std::string>{
                  "reply 1",
                  "vexlin://auth-state 1",
                  "vexlin://notification KEPT: m",
                  "vexlin://notification CAPTURE_EVENTS_LAGGED: 请求调试器事件处理滞后，请重新加载列表",
                  "reply 2",
                  "vexlin://notification WEBSOCKET_INSPECTOR_EVENTS_LAGGED: WebSocket Inspector事件处理滞后，请重新加载连接列表",
                  "vexlin://notification EVENT_STREAM_LAGGED: 客户端状态事件处理滞后，已跳过 4 条事件，请刷新当前页面",
              }));
  }
}

// Once the page has read the notice, the count starts again.
TEST(PageBacklogTest, TheLagCountStartsAgainAfterThePageWasTold) {
  PageBacklog backlog{{.max_stream_events = 2}};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) backlog.add(queued_event("vexlin://realtime-refresh", "1"));
    EXPECT_EQ(drain_backlog(backlog),
              std::vector<std::string>{"vexlin://notification EVENT_STREAM_LAGGED: 客户端状态事件处理滞后，已跳过 3 条事件，请刷新当前页面"});
  }
}

// A delivery stops before the size limit, a longer message goes alone, and events the page does
// not listen to take no delivery of their own.
TEST(PageBacklogTest, ALongBacklogGoesInPieces) {
  PageBacklog backlog{{.max_delivery_bytes = 100}};
  const std::string twenty(20, 'a');
  for (int i = 0; i < 10; ++i) backlog.add(queued_event("vexlin://capture", '"' + twenty + '"'));
  backlog.add(queued_event("vexlin://auth-state", '"' + std::string(300, 'b') + '"'));
  backlog.add(queued_event("vexlin://unheard", "1"));
  backlog.add(queued_event("vexlin://unheard", "2"));
  backlog.add(queued_reply(5));
  const auto heard = [](std::string_view name) { return name != "vexlin://unheard"; };
  std::vector<std::size_t> sizes;
  for (std::string delivery = backlog.take_delivery(heard); !delivery.empty(); delivery = backlog.take_delivery(heard)) {
    EXPECT_TRUE(delivery.size() <= 102 || boost::json::parse(delivery).as_array().size() == 1) << delivery;
    sizes.push_back(boost::json::parse(delivery).as_array().size());
  }
  // Messages of 45 bytes: two to a piece; then the long state alone; then the reply, the unheard
  // events left out of its piece.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 2, 2, 2, 1, 1}));
  EXPECT_TRUE(backlog.empty());
}

}  // namespace
}  // namespace vuru::desktop::shell
