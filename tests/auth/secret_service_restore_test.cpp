/*
 * Restores and logs out a session against a real Secret Service, with one test binary playing two
 * roles. The outer test starts an isolated keyring session and runs the inner test in it by name,
 * and an environment variable tells each test which side it is on. Inside, a refresh token saved
 * in the keyring is exchanged for a new pair, the store must then hold the rotated token, and a
 * logout must remove the record.
 */
#include "core/auth/auth_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credential_store_secret_service.hpp"
#include "tests/auth/auth_test_support.hpp"
#include "tests/common/keyring_session.hpp"

namespace vuru::core::auth::test {
namespace {

// Set inside the D-Bus session the outer test starts; there the inner test runs for real.
constexpr const char* kInsideVariable = "VURU_AUTH_KEYRING_SESSION";

class SecretServiceRestore : public AuthTest {};

// Runs only inside the keyring session: the whole start-up restore through the Secret Service.
TEST_F(SecretServiceRestore, InsideKeyring) {
  if (std::getenv(kInsideVariable) == nullptr) GTEST_SKIP() << "runs inside the keyring session started below";
  auto keyring = std::make_shared<platform::SecretServiceCredentialStore>();
  auto env = environment_for(origin_);
  ASSERT_TRUE(env);
  auto manager = AuthManager::create(std::move(env).value(), identity_, keyring);
  ASSERT_TRUE(manager) << manager.error().display();
  // Works on the same keyring object that the manager was given, so a record saved here is one the
  // restore can find, and a later load sees what the restore wrote.
  PlatformCredentialStore store(entry(), keyring);
  // The origin text comes from the manager itself, because a restore deletes a credential whose
  // origin differs even by a trailing slash.
  ASSERT_TRUE(store.save((*manager)->api_origin(), session_.sign_in().refresh_token));
  const FakeTokenPair next = session_.arm_refresh();

  auto restored = run_to_completion((*manager)->restore_session());
  ASSERT_TRUE(restored) << restored.error().display();
  ASSERT_TRUE(restored->has_value());
  EXPECT_TRUE((*restored)->credential_persisted);
  auto loaded = store.load();
  ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "no record" : loaded.error().display());
  EXPECT_EQ((*loaded)->refresh_token, next.refresh_token);

  session_.answer_logout();
  ASSERT_TRUE(run_to_completion((*manager)->logout()));
  auto after = keyring->read(kCredentialService, entry());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value()) << "logout leaves no refresh credential in the keyring";
  expect_clean_audit();
}

TEST(SecretServiceRestoreSession, RestoresAndLogsOutThroughAnIsolatedKeyring) {
  // Keeps a keyring session from starting another one inside itself if the inner run ever matches
  // this test too.
  if (std::getenv(kInsideVariable) != nullptr) GTEST_SKIP() << "already inside the keyring session";
  const auto run = vuru::testing::run_in_keyring_session(kInsideVariable, "SecretServiceRestore.InsideKeyring");
  // A skip reason has to be looked at before the result is judged, or a machine that cannot host
  // the session would count as a failure.
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  vuru::testing::expect_keyring_session_passed(run, 1);
}

}  // namespace
}  // namespace vuru::core::auth::test
