#include "desktop/lifecycle/event_bridges.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/request_debugger.hpp"
#include "core/tunnel_http/worker_events.hpp"
#include "desktop/tray/tray_controller.hpp"

namespace vuru::desktop::lifecycle {
namespace {

namespace asio = boost::asio;
using core::capture::CaptureChangeEvent;
using core::tunnel_http::HttpWorkerEvent;

// The agent's side of the worker bridge: what the registry was told.
struct RecordingAgent {
  std::vector<std::string> calls;
  void worker_registered(core::agent::WorkerKind, std::uint64_t slot) { calls.push_back("registered " + std::to_string(slot)); }
  void worker_ended(core::agent::WorkerKind, std::uint64_t slot) { calls.push_back("ended " + std::to_string(slot)); }
  void worker_events_lagged(core::agent::WorkerKind) { calls.push_back("lagged"); }
};

// ToJson that counts its conversions.
struct CountingJson {
  std::shared_ptr<int> conversions = std::make_shared<int>(0);
  template <class Item>
  boost::json::value operator()(const Item& item) const {
    ++*conversions;
    return item.to_json();
  }
};

// What one receiver of the event channel got, as "<kind> <payload>" lines.
std::vector<std::string> drain(events::EventReceiver& receiver) {
  std::vector<std::string> got;
  while (auto next = receiver.try_recv()) {
    if (const auto* event = std::get_if<events::AppEvent>(&*next)) {
      got.push_back(std::to_string(static_cast<int>(event->kind)) + " " + boost::json::serialize(event->payload));
    } else if (std::holds_alternative<core::sync::Lagged>(*next)) {
      got.push_back("lagged");
    } else {
      break;
    }
  }
  return got;
}

HttpWorkerEvent request_started(std::uint64_t n) {
  return core::tunnel_http::event::RequestStarted{0, "w0", "r" + std::to_string(n)};
}

// With no receiver keeping the worker kind, a request's events reach the registry's logic but are
// neither turned into JSON nor sent; once a receiver keeps them, every one is, unchanged.
TEST(EventBridgesTest, WorkerEventsNobodyKeepsAreNotConvertedNorSent) {
  for (const bool is_listened : {false, true}) {
    SCOPED_TRACE(is_listened ? "listened" : "not listened");
    asio::io_context io;
    auto agent = std::make_shared<RecordingAgent>();
    events::EventSender channel{events::kEventChannelCapacity};
    events::EventReceiver page = channel.subscribe();
    page.keep_only([is_listened](const events::AppEvent& e) {
      return e.kind == events::EventKind::notification || (is_listened && e.kind == events::EventKind::http_worker);
    });
    std::optional<core::sync::Broadcast<HttpWorkerEvent>::Sender> workers{std::in_place, 64};
    CountingJson json;
    asio::co_spawn(io,
                   bridge_worker_events(std::weak_ptr(agent), workers->subscribe(), core::agent::WorkerKind::http,
                                        events::EventKind::http_worker, channel, json),
                   asio::detached);
    io.poll();
    workers->send(core::tunnel_common::worker_event::Registered{0, "w0"});
    for (std::uint64_t n = 0; n < 20; ++n) workers->send(request_started(n));
    workers->send(core::tunnel_common::worker_event::Stopped{0});
    workers.reset();
    io.run();

    EXPECT_EQ(agent->calls, (std::vector<std::string>{"registered 0", "ended 0"}));
    const auto got = drain(page);
    if (!is_listened) {
      EXPECT_EQ(*json.conversions, 0);
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 22u);
      EXPECT_EQ(got[1], "3 " + request_started(0).to_json_text());
      EXPECT_EQ(got[21], "3 {\"type\":\"stopped\",\"slot\":0}");
    }
  }
}

CaptureChangeEvent deleted(std::uint64_t n) {
  core::capture::change::Deleted change;
  core::Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  change.capture_id = core::Uuid{bytes};
  return CaptureChangeEvent{change};
}

struct RecordFixture {
  asio::io_context io;
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  events::EventSender channel{events::kEventChannelCapacity * 8};
  events::EventReceiver page = channel.subscribe();
  std::optional<core::sync::Broadcast<CaptureChangeEvent>::Sender> store{std::in_place,
                                                                          core::capture::kCaptureEventCapacity};
  core::sync::CancellationToken token;

  // Without a gathering time unless asked: the tests below are about what one wake forwards.
  template <class Payload = ToJson>
  explicit RecordFixture(Payload payload = {}, std::chrono::milliseconds gather = {}) {
    asio::co_spawn(io,
                   bridge_record_events(std::weak_ptr(owner), store->subscribe(),
                                        RecordBridge{events::EventKind::capture, "CAPTURE_EVENTS_LAGGED", "reload", gather},
                                        token, channel, payload),
                   asio::detached);
    io.poll();
  }
};

constexpr std::string_view kNotice = R"(18 {"level":"warning","code":"CAPTURE_EVENTS_LAGGED","message":"reload"})";

// A woken bridge lets the changes of the next moments gather before it forwards any: the first
// change is not forwarded at once, and the ones sent meanwhile go with it, in order.
TEST(EventBridgesTest, ChangesGatherBeforeTheyAreForwarded) {
  RecordFixture f{ToJson{}, kRecordGather};
  f.store->send(deleted(1));
  f.io.poll();
  f.store->send(deleted(2));
  f.io.poll();
  EXPECT_TRUE(drain(f.page).empty());
  f.store->send(deleted(3));
  f.store.reset();
  f.io.run();

  std::vector<std::string> expected;
  for (std::uint64_t n = 1; n <= 3; ++n) expected.push_back("7 " + boost::json::serialize(deleted(n).to_json()));
  EXPECT_EQ(drain(f.page), expected);
}

// A store that sends changes in batches of a few hundred while the bridge gets its turns: every
// change arrives, in order, and there is nothing to report.
TEST(EventBridgesTest, RecordChangesSentInBatchesAllArriveWithoutALagNotice) {
  RecordFixture f;
  constexpr std::uint64_t kBatches = 20, kBatch = 300;
  asio::co_spawn(
      f.io,
      [&]() -> asio::awaitable<void> {
        for (std::uint64_t b = 0; b < kBatches; ++b) {
          for (std::uint64_t i = 0; i < kBatch; ++i) f.store->send(deleted(b * kBatch + i));
          co_await asio::post(f.io, asio::use_awaitable);
        }
        f.store.reset();
      },
      asio::detached);
  f.io.run();

  const auto got = drain(f.page);
  EXPECT_EQ(std::count(got.begin(), got.end(), std::string(kNotice)), 0);
  ASSERT_EQ(got.size(), kBatches * kBatch);
  for (std::uint64_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], "7 " + boost::json::serialize(deleted(n).to_json()));
}

// A burst beyond what the store holds for the bridge loses the oldest changes for good: the page
// is told once, and gets the changes still held.
TEST(EventBridgesTest, ABurstBeyondTheStoresCapacityGivesOneLagNotice) {
  RecordFixture f;
  const std::uint64_t total = core::capture::kCaptureEventCapacity * 3;
  for (std::uint64_t n = 0; n < total; ++n) f.store->send(deleted(n));
  f.io.poll();
  f.store.reset();
  f.io.run();

  const auto got = drain(f.page);
  ASSERT_EQ(std::count(got.begin(), got.end(), std::string(kNotice)), 1);
  std::vector<std::string> changes;
  for (const auto& line : got)
    if (line != kNotice) changes.push_back(line);
  ASSERT_EQ(changes.size(), core::capture::kCaptureEventCapacity);
  EXPECT_EQ(changes.back(), "7 " + boost::json::serialize(deleted(total - 1).to_json()));
}

// The store overflows again while the bridge is still behind (here: while it writes the first
// changes it reads): one burst, one notice.
TEST(EventBridgesTest, OverflowsWhileStillBehindGiveOneNotice) {
  RecordFixture* fixture = nullptr;
  int calls = 0;
  const auto overflow_twice = [&](const CaptureChangeEvent& change) {
    if (++calls <= 2) {
      for (std::uint64_t n = 0; n < core::capture::kCaptureEventCapacity + 10; ++n) fixture->store->send(deleted(n));
    }
    return change.to_json();
  };
  RecordFixture f{overflow_twice};
  fixture = &f;
  for (std::uint64_t n = 0; n < 2 * core::capture::kCaptureEventCapacity; ++n) f.store->send(deleted(n));
  f.io.poll();
  f.store.reset();
  f.io.run();

  const auto got = drain(f.page);
  EXPECT_EQ(std::count(got.begin(), got.end(), std::string(kNotice)), 1);
  EXPECT_EQ(got.back(), kNotice) << "told once it has caught up, after every loss";
}

CaptureChangeEvent control_changed(bool paused) {
  core::capture::change::ControlChanged change;
  change.state.paused = paused;
  return CaptureChangeEvent{change};
}

// With the Network page closed only the tray takes capture changes, and of them only the control
// changes: the others are not written out as JSON at all. A listening page gets every one.
TEST(EventBridgesTest, ChangesNoReceiverKeepsAreNeverWrittenOut) {
  for (const bool page_listens : {false, true}) {
    SCOPED_TRACE(page_listens ? "page listening" : "page closed");
    CountingJson counting;
    RecordFixture f{counting};
    events::EventReceiver tray = f.channel.subscribe();
    tray.keep_only(tray::tray_acts_on);
    if (!page_listens) f.page.keep_only([](const events::AppEvent&) { return false; });
    for (std::uint64_t n = 0; n < 50; ++n) f.store->send(deleted(n));
    f.store->send(control_changed(true));
    f.store->send(deleted(50));
    f.io.poll();
    f.store.reset();
    f.io.run();

    EXPECT_EQ(*counting.conversions, page_listens ? 52 : 1);
    const auto got = drain(tray);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "7 " + boost::json::serialize(control_changed(true).to_json()));
    EXPECT_EQ(drain(f.page).size(), page_listens ? 52u : 0u);
  }
}

// With the Network page closed a burst beyond what the store holds is nobody's loss: the changes
// are not held for the bridge, so the user is not told to reload a list nobody shows.
TEST(EventBridgesTest, ABurstNobodyKeepsGivesNoLagNotice) {
  RecordFixture f;
  f.page.keep_only([](const events::AppEvent& e) { return e.kind == events::EventKind::notification; });
  for (std::uint64_t n = 0; n < core::capture::kCaptureEventCapacity * 3; ++n) f.store->send(deleted(n));
  f.io.poll();
  f.store.reset();
  f.io.run();

  EXPECT_TRUE(drain(f.page).empty());
}

// Ending the bridges with their token stops forwarding at once, whatever the store still sends.
TEST(EventBridgesTest, TheTokenEndsTheBridge) {
  RecordFixture f;
  f.store->send(deleted(1));
  f.io.poll();
  f.token.cancel();
  f.io.poll();
  f.store->send(deleted(2));
  f.io.run();  // returns: the bridge has ended although the store is still open

  const auto got = drain(f.page);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "7 " + boost::json::serialize(deleted(1).to_json()));
}

}  // namespace
}  // namespace vuru::desktop::lifecycle
