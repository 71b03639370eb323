/*
 * Covers where a refresh token is kept and in what form. The entry name is derived from the
 * service URL, and the record under it is a small versioned JSON object. Tests write raw secrets
 * into an in-memory store and load them through the credential store, or save and then inspect the
 * raw text, so both directions are checked against the exact format. Absence is a normal result,
 * while unreadable records and store failures come back as secure storage errors.
 */
#include "core/auth/credential_store.hpp"

#include <gtest/gtest.h>

#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::auth {
namespace {

TEST(SessionEntryName, FollowsSchemeHostAndPort) {
  struct Case {
    std::string url;
    std::string entry;
  };
  // Scheme, lower-cased host and port make up the name, and the path is left out. A missing port
  // becomes the scheme's default, so the first two URLs share one entry while 8443 gets its own. A
  // URL without a host falls back to "unknown" and port 0. Changing this mapping would leave
  // credentials saved under the old names unfound.
  const std::vector<Case> cases = {
      {"https://API.Vexlin.example/", "auth-session-v1-https-api.vexlin.example-443"},
      {"https://api.vexlin.example:443/", "auth-session-v1-https-api.vexlin.example-443"},
      {"https://api.vexlin.example:8443/", "auth-session-v1-https-api.vexlin.example-8443"},
      {"http://127.0.0.1:8080/base", "auth-session-v1-http-127.0.0.1-8080"},
      {"http://[::1]/", "auth-session-v1-http-[::1]-80"},
      {"ftp://files.example/", "auth-session-v1-ftp-files.example-21"},
      {"mailto:someone@example.com", "auth-session-v1-mailto-unknown-0"},
  };
  for (const auto& c : cases) {
    auto url = net::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(session_entry_name(*url), c.entry) << c.url;
  }
}

class StoredCredentialTest : public ::testing::Test {
 protected:
  void put(std::string_view secret) { ASSERT_TRUE(facility_->write(kCredentialService, kEntry, secret)); }
  std::optional<std::string> raw() { return *facility_->read(kCredentialService, kEntry); }

  static constexpr std::string_view kEntry = "auth-session-v1-https-api.example-443";
  // Must stay declared before the store below, which copies this pointer in its initialiser;
  // members are initialised in declaration order.
  std::shared_ptr<platform::InMemoryCredentialStore> facility_ = std::make_shared<platform::InMemoryCredentialStore>();
  PlatformCredentialStore store_{std::string(kEntry), facility_};
};

TEST_F(StoredCredentialTest, SavesTheCompactRecordAndLoadsItBack) {
  // The quote and the newline in the token need JSON escapes, so the raw text shows them escaped
  // and the load must turn them back.
  ASSERT_TRUE(store_.save("https://api.example/", "tok\"en\n"));
  EXPECT_EQ(raw(), R"({"version":1,"api_origin":"https://api.example/","refresh_token":"tok\"en\n"})");
  auto loaded = store_.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->refresh_token, "tok\"en\n");
  ASSERT_TRUE(store_.remove());
  EXPECT_FALSE(raw());
  EXPECT_TRUE(store_.remove()) << "a missing entry deletes fine";
  auto none = store_.load();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(StoredCredentialTest, LoadAcceptsOnlyReadableVersionOneRecords) {
  struct Case {
    std::string secret;
    std::optional<std::string> error;  // nothing: loads
  };
  const std::string damaged(kDamagedCredential);
  // Unknown members, trailing white space and the positional array form are accepted. A missing
  // token, a repeated member or text after the object is damage. Version 2 is well formed and gets
  // its own message naming the number, whereas -1 is reported as damage, not as an unsupported
  // version.
  const std::vector<Case> cases = {
      {R"({"version":1,"api_origin":"o","refresh_token":"t"})", std::nullopt},
      {R"({"version":1,"extra":[1],"api_origin":"o","refresh_token":"t"} )" "\n", std::nullopt},
      {R"([1,"o","t"])", std::nullopt},
      {R"({"version":2,"api_origin":"o","refresh_token":"t"})", "不支持的登录凭证存储版本：2"},
      {R"({"version":1,"api_origin":"o"})", damaged},
      {R"({"version":1,"api_origin":"o","refresh_token":"t"}x)", damaged},
      {R"({"version":1,"version":1,"api_origin":"o","refresh_token":"t"})", damaged},
      {R"({"version":-1,"api_origin":"o","refresh_token":"t"})", damaged},
      {"not json", damaged},
  };
  for (const auto& c : cases) {
    put(c.secret);
    auto loaded = store_.load();
    if (!c.error) {
      ASSERT_TRUE(loaded) << c.secret << ": " << loaded.error().display();
      EXPECT_EQ((*loaded)->refresh_token, "t");
      continue;
    }
    ASSERT_FALSE(loaded) << c.secret;
    ASSERT_NE(loaded.error().get_if<errors::SecureStorage>(), nullptr);
    EXPECT_EQ(loaded.error().get_if<errors::SecureStorage>()->message, *c.error) << c.secret;
  }
}

TEST_F(StoredCredentialTest, FacilityFailuresBecomeSecureStorageErrorsWithItsText) {
  // The failure applies to the next read alone. Its text reaches the user behind a fixed prefix.
  facility_->fail_next_read_for_test({platform::StoreErrorKind::unavailable, "no Secret Service"});
  auto loaded = store_.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "安全凭证存储失败：no Secret Service");

  // At 1300 characters the token is too large to store. The save must fail as a whole and leave no
  // shortened record behind.
  auto too_large = store_.save("https://api.example/", std::string(1300, 't'));
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().get_if<errors::SecureStorage>(), nullptr);
  EXPECT_FALSE(raw());
}

}  // namespace
}  // namespace vuru::core::auth
