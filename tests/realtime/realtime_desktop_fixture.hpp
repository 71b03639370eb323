#pragma once
// A signed-in desktop program with a real realtime session: the state builder makes the realtime
// manager (back-off recorded, not waited) against the fake service's WebSocket listener, and the
// reconciler and the event coordinator run on the headless driver's runtime, as composition::setup
// starts them. What the front end sees is the state's event channel (realtime-state, realtime-refresh).

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/realtime/manager.hpp"
#include "desktop/app_state/event_coordinator.hpp"
#include "desktop/realtime/reconciler.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_notifications.hpp"
#include "tests/fake_service/fake_realtime.hpp"
#include "tests/fake_service/fake_webhooks.hpp"

namespace vuru::desktop::test {

using RealtimeListener = vuru::test::FakeRealtime;

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads client frames until one holds `needle`; false when the connection ended first.
inline bool read_until(RealtimeListener::Connection& c, const std::string& needle) {
  while (auto frame = c.read_text()) {
    if (frame->find(needle) != std::string::npos) return true;
  }
  return false;
}

inline std::string ack_of(std::uint64_t id) {
  return R"("type":"ack","protocol_version":1,"event_id":)" + std::to_string(id) + "}";
}

class RealtimeDesktopTest : public AppStateTest {
 protected:
  void SetUp() override {
    // The listener comes first: the profile's realtime endpoint is its address. The hello names
    // the session's user and device once the session exists.
    listener_.emplace(fake_, "pending", "pending");
    realtime_url_ = stall_connect_ ? stalled_endpoint() : listener_->connect_url();
    AppStateTest::SetUp();
    if (HasFatalFailure()) return;
    listener_->set_identity(session_->user_id(), session_->device_id());
    webhooks_.emplace(fake_);
    cursor_path_ = desktop_.temp_folder() / "Vexlin" / "Vuru" / "realtime" / "cursors-v1.json";
    attach_tasks();
  }
  void TearDown() override {
    if (state_) run(state_->services()->realtime->stop());
    listener_.reset();
    AppStateTest::TearDown();
  }

  void adjust_options(AppStateOptions& options) override {
    options.realtime = nullptr;  // the builder makes the real manager
    options.profile.network.realtime_url = realtime_url_;
    // The back-off is recorded, not waited; no handshake limit ends a stalled connect, only a stop.
    options.realtime_options.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      waits_.push_back(d);
      co_return;
    };
    options.realtime_options.handshake_timeout = std::chrono::minutes(10);
  }

  // What composition::setup starts for the state: the reconciler, then the coordinator.
  void attach_tasks() {
    auto manager = state_->services()->realtime->manager();
    ASSERT_TRUE(manager);
    realtime::spawn_reconciler(desktop_, manager->subscribe_events());
    composition::spawn_event_coordinator(desktop_);
  }

  // A listener that takes connections and never answers the upgrade.
  std::string stalled_endpoint() {
    stall_.open(boost::asio::ip::tcp::v4());
    stall_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    stall_.listen();
    return "ws://127.0.0.1:" + std::to_string(stall_.local_endpoint().port()) + "/v1/connect";
  }

  void sign_in() {
    store_signed_in_credential();
    auto reply = call("auth_restore");
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_TRUE(state_->is_online_mode());
  }

  // Everything published since the state was built, kept across calls.
  const std::vector<events::AppEvent>& published() {
    for (auto& e : take_events()) published_.push_back(std::move(e));
    return published_;
  }
  std::vector<boost::json::object> of(events::EventKind kind) {
    std::vector<boost::json::object> out;
    for (const auto& e : published())
      if (e.kind == kind && e.payload.is_object()) out.push_back(e.payload.as_object());
    return out;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& s : of(events::EventKind::realtime_state)) {
      std::string phase(s.at("phase").as_string());
      if (out.empty() || out.back() != phase) out.push_back(phase);
    }
    return out;
  }
  std::vector<boost::json::object> refreshes(std::string_view reason) {
    std::vector<boost::json::object> out;
    for (auto& r : of(events::EventKind::realtime_refresh))
      if (r.at("reason").as_string() == reason) out.push_back(r);
    return out;
  }
  std::optional<boost::json::object> last_state() {
    auto all = of(events::EventKind::realtime_state);
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  // The paths the fake was asked for from request `from` on.
  std::vector<std::string> paths_since(std::size_t from) {
    std::vector<std::string> out;
    const auto all = fake_.rest().requests();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].path);
    return out;
  }
  std::size_t index_of_ticket_request() {
    const auto all = fake_.rest().requests();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].path == RealtimeListener::kTicketPath) return i;
    return all.size();
  }

  bool stall_connect_ = false;
  boost::asio::io_context stall_io_;
  boost::asio::ip::tcp::acceptor stall_{stall_io_};
  std::optional<RealtimeListener> listener_;
  std::string realtime_url_;
  std::optional<vuru::test::FakeWebhooks> webhooks_;
  std::filesystem::path cursor_path_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<events::AppEvent> published_;
};

}  // namespace vuru::desktop::test
