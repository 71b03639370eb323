#pragma once
// The application-state tests' fixture: the headless desktop driver with a real AppState built
// from a loopback profile (the fake service's plain listener), an in-memory credential store the
// test can look into, the fake's session endpoints, and realtime and local-routing stand-ins that
// write what they are asked to do into one journal.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/credential_store.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/common/project_tree_json.hpp"
#include "tests/fake_service/fake_keyring.hpp"
#include "tests/fake_service/fake_notifications.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using vuru::test::FakeService;
using vuru::test::FakeSession;
using vuru::test::FakeTokenPair;

using Journal = std::vector<std::string>;

class RecordingRealtime final : public RealtimeControl {
 public:
  explicit RecordingRealtime(std::shared_ptr<Journal> journal) : journal_{std::move(journal)} {}

  std::optional<core::CoreError> start_failure;
  std::function<void()> on_stop;  // runs inside stop(), before it returns

  boost::asio::awaitable<core::CoreResult<void>> start() override {
    journal_->push_back("realtime.start");
    if (start_failure) co_return *start_failure;
    co_return core::CoreResult<void>{};
  }
  boost::asio::awaitable<void> stop() override {
    journal_->push_back("realtime.stop");
    if (on_stop) on_stop();
    co_return;
  }
  boost::asio::awaitable<boost::json::value> snapshot() override { co_return disconnected_realtime_state(); }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingLocalRouting final : public LocalRoutingControl {
 public:
  explicit RecordingLocalRouting(std::shared_ptr<Journal> journal) : journal_{std::move(journal)} {}

  std::optional<std::string> stop_failure;
  std::optional<std::string> clear_failure;
  std::function<void()> on_stop;
  std::optional<std::string> reconcile_failure;
  int reconcile_count = 0;

  boost::json::value status_view() override { return initial_local_routing_status(false); }
  boost::asio::awaitable<core::Result<void, std::string>> stop_routing() override {
    journal_->push_back("routing.stop");
    if (on_stop) on_stop();
    if (stop_failure) co_return *stop_failure;
    co_return core::Result<void, std::string>{};
  }
  boost::asio::awaitable<core::Result<void, std::string>> clear_account_routes() override {
    journal_->push_back("routing.clear");
    if (clear_failure) co_return *clear_failure;
    co_return core::Result<void, std::string>{};
  }
  boost::asio::awaitable<core::Result<void, std::string>> reconcile(std::optional<core::Uuid>,
                                                                   std::optional<core::project_tree::ProjectTree>,
                                                                   bool, bool) override {
    ++reconcile_count;
    if (reconcile_failure) co_return *reconcile_failure;
    co_return core::Result<void, std::string>{};
  }
  void append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>&) override {}

 private:
  std::shared_ptr<Journal> journal_;
};

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = fake_.http().origin();
    auto state = composition::build_app_state(state_options());
    ASSERT_TRUE(state) << state.error().display();
    state_ = std::move(state).value();
    desktop_.register_state(state_);
    events_.emplace(state_->services()->events.subscribe());
    session_.emplace(fake_, state_->services()->device_identity->installation_id().to_string());
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(project_tree_json(7, session_->device_id(), session_->installation_id())));
    // The activation syncs the document keyring; an account without one answers it quietly.
    keyring_.emplace(fake_);
    keyring_->add_device(*session_);
    // The activation's account overview: a usage summary, and no platform-overview flag.
    fake_.rest().answer({"GET", "/api/v1/account/usage/summary"},
                        FakeAnswer::json(vuru::test::FakeUsage::account_summary_json()));
    fake_.rest().answer({"GET", "/api/v1/account/permissions"}, FakeAnswer::json(R"({"items":[]})"));
    // The activation's notification centre (empty) and stability report.
    vuru::test::FakeNotifications center{fake_};
    center.answer_center(vuru::test::FakeNotifications::page_json({}), 0,
                         vuru::test::FakeNotifications::announcements_json({}));
    center.answer_stability();
  }

  // What the state is built from: the same for every state a test builds (same store, same folder).
  AppStateOptions state_options() {
    profile_ = core::api::PRODUCTION_PROFILE;
    profile_.network.api_origin = origin_;
    profile_.network.grpc_endpoint = grpc_endpoint_;
    profile_.network.webhook_origin = "http://127.0.0.1:2";
    profile_.network.realtime_url = "ws://127.0.0.1:3/v1/connect";

    AppStateOptions options;
    options.credential_store = store_;
    options.profile = profile_;
    options.settings = settings::SettingsStore::load_from(desktop_.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
    options.exchange_rate_cache_path = desktop_.temp_folder() / "exchange-rates.json";
    options.realtime = realtime_;
    options.local_routing = routing_;
    options.agent = agent_setup_;
    // The stable device signal reads a machine of its own: this one may have no DMI table.
    options.device_signal_root = desktop_.temp_folder() / "machine";
    write_machine_file("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    write_machine_file("sys/class/dmi/id/sys_vendor", "LENOVO\n");
    adjust_options(options);
    return options;
  }

  // A subclass changes what the state is built from here (a real realtime manager, say).
  virtual void adjust_options(AppStateOptions&) {}

  void write_machine_file(const std::string& relative, const std::string& text) {
    const auto path = desktop_.temp_folder() / "machine" / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // --- The stored refresh credential ---
  std::string entry() const {
    return core::auth::session_entry_name(state_->services()->auth_manager->api_client().environment().api_origin);
  }
  void store_refresh_token(const std::string& token) {
    auto saved = core::auth::PlatformCredentialStore(entry(), store_).save(state_->services()->auth_manager->api_origin(), token);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  std::optional<std::string> stored_refresh_token() {
    auto secret = store_->read(core::auth::kCredentialService, entry());
    EXPECT_TRUE(secret);
    if (!secret || !*secret) return std::nullopt;
    return std::string(boost::json::parse(**secret).at("refresh_token").as_string());
  }
  // A credential the fake will accept at the next refresh, with that refresh armed.
  FakeTokenPair store_signed_in_credential() {
    store_refresh_token(session_->sign_in().refresh_token);
    return session_->arm_refresh();
  }

  // Restores a stored credential through auth_restore, so that the client is online; the
  // events and the journal of the start are taken away.
  void go_online() {
    store_signed_in_credential();
    auto reply = call("auth_restore");
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_TRUE(state_->is_online_mode());
    take_events();
    journal_->clear();
  }

  // --- Driving the worker runtime ---
  // Runs handlers until `done` holds; each step waits for the next handler (HTTP answers arrive
  // from the client's own thread), bounded so that a missing answer fails instead of hanging.
  void run_until(const std::function<bool()>& done) {
    auto& io = desktop_.runtime().context();
    io.restart();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the awaited state was not reached";
        return;
      }
      io.run_one_for(std::chrono::milliseconds(200));
    }
  }
  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    const std::size_t index = desktop_.invoke(name, payload);
    run_until([&] { return desktop_.reply(index).has_value(); });
    return desktop_.reply(index).value_or(vuru::testing::IpcReply{});
  }
  // Runs an awaitable of the state on the driver's runtime to its end.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    desktop_.runtime().spawn(store_result(std::move(task), &out));
    run_until([&] { return out.has_value(); });
    return std::move(*out);
  }
  void run(boost::asio::awaitable<void> task) {
    bool done = false;
    desktop_.runtime().spawn(mark_done(std::move(task), &done));
    run_until([&] { return done; });
  }
  template <class T>
  static boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>* out) {
    T value = co_await std::move(task);
    out->emplace(std::move(value));
  }
  static boost::asio::awaitable<void> mark_done(boost::asio::awaitable<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
  }

  // --- Events published since the last call ---
  std::vector<events::AppEvent> take_events() {
    std::vector<events::AppEvent> out;
    while (auto next = events_->try_recv()) {
      if (auto* event = std::get_if<events::AppEvent>(&*next)) out.push_back(std::move(*event));
    }
    return out;
  }
  static std::vector<events::AppEvent> of_kind(const std::vector<events::AppEvent>& all, events::EventKind kind) {
    std::vector<events::AppEvent> out;
    for (const auto& e : all) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // The status/mode pairs of the auth-state events, in order.
  static std::vector<std::string> auth_states(const std::vector<events::AppEvent>& all) {
    std::vector<std::string> out;
    for (const auto& e : of_kind(all, events::EventKind::auth_state)) {
      out.push_back(std::string(e.payload.at("status").as_string()) + "/" + std::string(e.payload.at("mode").as_string()));
    }
    return out;
  }
  // "level code message" of every notification, in order.
  static std::vector<std::string> notifications(const std::vector<events::AppEvent>& all) {
    std::vector<std::string> out;
    for (const auto& e : of_kind(all, events::EventKind::notification)) {
      out.push_back(std::string(e.payload.at("level").as_string()) + " " + std::string(e.payload.at("code").as_string()) +
                    " " + std::string(e.payload.at("message").as_string()));
    }
    return out;
  }

  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
  }
  void expect_clean_audit() {
    for (const auto& fault : session_->audit()) ADD_FAILURE() << fault;
  }

  FakeService fake_;
  std::string origin_;
  core::api::ProductProfile profile_ = core::api::PRODUCTION_PROFILE;
  // What the agent connects to; a test with a fake tunnel sets both before SetUp.
  std::string grpc_endpoint_ = "http://127.0.0.1:1";
  lifecycle::AgentSetup agent_setup_;
  vuru::testing::DesktopDriver desktop_;
  std::shared_ptr<platform::InMemoryCredentialStore> store_ = std::make_shared<platform::InMemoryCredentialStore>();
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingRealtime> realtime_ = std::make_shared<RecordingRealtime>(journal_);
  std::shared_ptr<RecordingLocalRouting> routing_ = std::make_shared<RecordingLocalRouting>(journal_);
  std::shared_ptr<AppState> state_;
  std::optional<events::EventReceiver> events_;
  std::optional<FakeSession> session_;
  std::optional<vuru::test::FakeKeyring> keyring_;
};

}  // namespace vuru::desktop::test
