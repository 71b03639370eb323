#pragma once
// A session service over the fake service, without an application state, for the fixtures of the
// command families that work on a context of their own: the session service (AuthManager) of a
// fresh device identity with an in-memory credential store, pointed at the fake's plain listener,
// and the fake's session endpoints for that identity.
//
//   FakeSignedInSession signed_in;
//   signed_in.start(fake_);      // in SetUp
//   signed_in.sign_in();         // the session is there; the test turns its online flag on

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/api/client_environment.hpp"
#include "core/api/product_profile.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/device_identity/device_identity.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::test {

struct FakeSignedInSession {
  // Builds the session service over `fake`; a failure fails the test.
  void start(FakeService& fake) {
    origin = fake.http().origin();
    core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin;
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto environment = core::api::ClientEnvironment::resolve(profile);
    ASSERT_TRUE(environment) << environment.error().display();
    auto identity = core::device_identity::generate();
    ASSERT_TRUE(identity) << identity.error().display();
    auto shared_identity = std::make_shared<const core::device_identity::DeviceIdentity>(std::move(identity).value());
    auto made = core::auth::AuthManager::create(std::move(environment).value(), shared_identity,
                                                std::make_shared<platform::InMemoryCredentialStore>());
    ASSERT_TRUE(made) << made.error().display();
    auth = std::move(made).value();
    session.emplace(fake, shared_identity->installation_id().to_string());
  }

  // Signs in through the fake, as a sign-in flow installs its first pair.
  void sign_in() {
    const auto pair = session->sign_in();
    auto response = core::auth::TokenResponse::from_json(session->token_response_json(pair));
    ASSERT_TRUE(response) << response.error().text();
    auto installed = run_to_completion(auth->accept_token_response(std::move(response).value()));
    ASSERT_TRUE(installed) << installed.error().display();
  }

  std::string origin;  // the profile holds a view of it
  std::shared_ptr<core::auth::AuthManager> auth;
  std::optional<FakeSession> session;
};

}  // namespace vuru::test
