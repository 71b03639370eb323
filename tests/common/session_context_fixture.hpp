#pragma once
// A fixture for the command families whose contexts reach the service through the session: the
// headless desktop driver with no application state, a session service over a loopback profile
// pointed at the fake service, signed in through the fake on go_online(), the online working mode
// as a flag of the test (is_online() answers it for a context), and an agent lifecycle over that
// session publishing into an event channel of the test. A test fills its family's context in
// manage() and registers it with the driver.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/device_identity/device_identity.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "desktop/events/app_event.hpp"
#include "desktop/lifecycle/agent_lifecycle.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/async.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::testing {

class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    profile.network.grpc_endpoint = grpc_endpoint_;
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto environment = core::api::ClientEnvironment::resolve(profile);
    ASSERT_TRUE(environment) << environment.error().display();
    environment_.emplace(std::move(environment).value());
    auto identity = core::device_identity::generate();
    ASSERT_TRUE(identity) << identity.error().display();
    identity_ = std::make_shared<const core::device_identity::DeviceIdentity>(std::move(identity).value());
    auto auth = core::auth::AuthManager::create(*environment_, identity_,
                                                std::make_shared<platform::InMemoryCredentialStore>());
    ASSERT_TRUE(auth) << auth.error().display();
    auth_ = std::move(auth).value();
    session_.emplace(fake_, identity_->installation_id().to_string());
    lifecycle_ = std::make_shared<desktop::lifecycle::AgentLifecycle>(*environment_, auth_, identity_, events_);
  }
  void TearDown() override {
    if (lifecycle_) (void)vuru::test::run_to_completion(desktop::lifecycle::shutdown_runtime(*lifecycle_));
  }

  // Registers the contexts `fill` completes, as the shell registers the ones it built.
  void manage(const std::function<void(desktop::commands::CommandContexts&)>& fill) {
    auto contexts = std::make_shared<desktop::commands::CommandContexts>();
    fill(*contexts);
    desktop_.manage_command_contexts(std::move(contexts));
  }
  std::function<bool()> is_online() {
    return [this] { return online_; };
  }

  // Signs in through the fake, as a sign-in flow installs its first pair; the mode turns online.
  void go_online() {
    const auto pair = session_->sign_in();
    auto response = core::auth::TokenResponse::from_json(session_->token_response_json(pair));
    ASSERT_TRUE(response) << response.error().text();
    auto installed = vuru::test::run_to_completion(auth_->accept_token_response(std::move(response).value()));
    ASSERT_TRUE(installed) << installed.error().display();
    online_ = true;
  }

  IpcReply call(std::string_view name, std::string_view payload = "{}") { return desktop_.call(name, payload); }
  void run_until(const std::function<bool()>& done) { desktop_.run_until(done); }

  // The member `key` of a CommandError reply (a string as it is, else its JSON), or the reply's
  // whole JSON when it has none.
  static std::string error_field(const IpcReply& reply, std::string_view key) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
    const auto& member = v.at(key);
    return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
  }

  // The events published since the last call (of `kind` only, with one).
  std::vector<desktop::events::AppEvent> take_events(std::optional<desktop::events::EventKind> kind = std::nullopt) {
    std::vector<desktop::events::AppEvent> out;
    while (auto next = receiver_.try_recv()) {
      auto* event = std::get_if<desktop::events::AppEvent>(&*next);
      if (event && (!kind || event->kind == *kind)) out.push_back(std::move(*event));
    }
    return out;
  }

  void expect_clean_audit() {
    for (const auto& fault : session_->audit()) ADD_FAILURE() << fault;
  }

  vuru::test::FakeService fake_;
  std::string origin_ = fake_.http().origin();  // the profile holds a view of it
  // What an agent would connect to; a test with a fake tunnel sets it before SetUp.
  std::string grpc_endpoint_ = "http://127.0.0.1:1";
  DesktopDriver desktop_;
  std::optional<core::api::ClientEnvironment> environment_;
  std::shared_ptr<const core::device_identity::DeviceIdentity> identity_;
  std::shared_ptr<core::auth::AuthManager> auth_;
  bool online_ = false;
  std::optional<vuru::test::FakeSession> session_;
  desktop::events::EventSender events_{desktop::events::kEventChannelCapacity};
  desktop::events::EventReceiver receiver_ = events_.subscribe();
  std::shared_ptr<desktop::lifecycle::AgentLifecycle> lifecycle_;
};

}  // namespace vuru::testing
