#pragma once
// The session tests' fixture: the fake service with its session endpoints, a device identity, an
// in-memory credential store the test can look into, a settable clock, and an AuthManager over
// them pointed at the fake's plain or TLS listener.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/device_identity/device_identity.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"

namespace vuru::core::auth::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using vuru::test::FakeRoute;
using vuru::test::FakeService;
using vuru::test::FakeSession;
using vuru::test::FakeTokenPair;
using vuru::test::run_to_completion;

inline CoreResult<api::ClientEnvironment> environment_for(const std::string& origin) {
  api::ProductProfile profile = api::PRODUCTION_PROFILE;
  profile.network.api_origin = origin;
  profile.network.grpc_endpoint = "http://127.0.0.1:1";
  profile.network.webhook_origin = "http://127.0.0.1:2";
  profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
  return api::ClientEnvironment::resolve(profile);
}

inline std::shared_ptr<const device_identity::DeviceIdentity> new_identity() {
  auto identity = device_identity::generate();
  EXPECT_TRUE(identity) << identity.error().display();
  return std::make_shared<const device_identity::DeviceIdentity>(std::move(identity).value());
}

// Runs every awaitable on one io_context at once and returns their results in order.
template <class T>
std::vector<T> run_together(std::vector<boost::asio::awaitable<T>> tasks) {
  boost::asio::io_context io;
  std::vector<std::optional<T>> results(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    boost::asio::co_spawn(
        io, [&results, i, task = std::move(tasks[i])]() mutable -> boost::asio::awaitable<void> {
          results[i].emplace(co_await std::move(task));
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
  }
  io.run();
  std::vector<T> out;
  for (auto& result : results) out.push_back(std::move(*result));
  return out;
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }

  // (Re)builds the manager against the plain or the TLS listener; the store and session stay.
  void start(bool tls) {
    origin_ = tls ? fake_.https().origin() : fake_.http().origin();
    auto env = environment_for(origin_);
    ASSERT_TRUE(env) << env.error().display();
    AuthManagerOptions options;
    options.api.extra_ca_pem_for_test = fake_.ca().certificate_pem();
    options.clock = [this] { return now_; };
    auto manager = AuthManager::create(std::move(env).value(), identity_, facility_, std::move(options));
    ASSERT_TRUE(manager) << manager.error().display();
    auth_ = std::move(manager).value();
  }

  std::string entry() const { return session_entry_name(auth_->api_client().environment().api_origin); }

  // The raw secret of the refresh credential entry, or nothing.
  std::optional<std::string> stored_secret() {
    auto secret = facility_->read(kCredentialService, entry());
    EXPECT_TRUE(secret);
    return secret ? *secret : std::nullopt;
  }
  std::optional<std::string> stored_refresh_token() {
    auto secret = stored_secret();
    if (!secret) return std::nullopt;
    return std::string(boost::json::parse(*secret).at("refresh_token").as_string());
  }
  void store_refresh_token(const std::string& token, std::optional<std::string> api_origin = std::nullopt) {
    auto saved = PlatformCredentialStore(entry(), facility_).save(api_origin.value_or(auth_->api_origin()), token);
    ASSERT_TRUE(saved) << saved.error().display();
  }

  // Signs in through the fake: the first pair is installed as a sign-in flow would.
  AuthSessionSnapshot sign_in(const FakeSession::Issue& issue = {}) {
    const FakeTokenPair pair = session_.sign_in();
    auto response = TokenResponse::from_json(session_.token_response_json(pair, issue));
    EXPECT_TRUE(response) << response.error().text();
    auto snapshot = run_to_completion(auth_->accept_token_response(std::move(response).value()));
    EXPECT_TRUE(snapshot) << snapshot.error().display();
    return snapshot ? *snapshot : AuthSessionSnapshot{};
  }

  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
  }

  void expect_clean_audit() {
    for (const auto& fault : session_.audit()) ADD_FAILURE() << fault;
  }

  static const errors::Api* api_error(const CoreError& e) { return e.get_if<errors::Api>(); }
  static std::string message_of(const CoreError& e) {
    if (const auto* a = e.get_if<errors::Authentication>()) return a->message;
    if (const auto* p = e.get_if<errors::Protocol>()) return p->message;
    if (const auto* s = e.get_if<errors::SecureStorage>()) return s->message;
    return e.display();
  }

  // Far from any expiry the fake's default issue uses.
  Timestamp now_ = Timestamp::parse_rfc3339("2030-01-01T00:00:00Z").value();
  FakeService fake_;
  std::shared_ptr<const device_identity::DeviceIdentity> identity_ = new_identity();
  std::shared_ptr<platform::InMemoryCredentialStore> facility_ = std::make_shared<platform::InMemoryCredentialStore>();
  FakeSession session_{fake_, identity_->installation_id().to_string()};
  std::string origin_;
  std::shared_ptr<AuthManager> auth_;
};

}  // namespace vuru::core::auth::test
