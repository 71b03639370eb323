#pragma once
// The fixture of the command families whose context holds the session service: a session
// service of its own against the fake service on 127.0.0.1 (no application state), signed in
// through the fake on go_online(), and the online working mode as a flag of the test. A subclass
// fills its family's member of the contexts in SetUp and hands them to the driver
// (manage_command_contexts).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/device_identity/device_identity.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/async.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::desktop::test {

class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto environment = core::api::ClientEnvironment::resolve(profile);
    ASSERT_TRUE(environment) << environment.error().display();
    auto identity = core::device_identity::generate();
    ASSERT_TRUE(identity) << identity.error().display();
    auto shared_identity = std::make_shared<const core::device_identity::DeviceIdentity>(std::move(identity).value());
    auto auth = core::auth::AuthManager::create(std::move(environment).value(), shared_identity,
                                                std::make_shared<platform::InMemoryCredentialStore>());
    ASSERT_TRUE(auth) << auth.error().display();
    auth_ = std::move(auth).value();
    session_.emplace(fake_, shared_identity->installation_id().to_string());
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
  // The working mode as the test sets it, for a context's is_online.
  std::function<bool()> is_online() {
    return [this] { return online_; };
  }

  vuru::testing::IpcReply call(std::string_view name, std::string_view payload = "{}") {
    return desktop_.call(name, payload);
  }
  void run_until(const std::function<bool()>& done) { desktop_.run_until(done); }

  std::string error_field(const vuru::testing::IpcReply& reply, std::string_view key) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
    const auto& member = v.at(key);
    return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
  }
  void expect_clean_audit() {
    for (const auto& fault : session_->audit()) ADD_FAILURE() << fault;
  }

  vuru::test::FakeService fake_;
  std::string origin_ = fake_.http().origin();  // the profile holds a view of it
  vuru::testing::DesktopDriver desktop_;
  std::shared_ptr<core::auth::AuthManager> auth_;
  bool online_ = false;
  std::optional<vuru::test::FakeSession> session_;
};

}  // namespace vuru::desktop::test
