// Values under credential names that are plainly no secret, by their shape.

#include "core/credentials/values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vuru::core::credentials {
namespace {

// A value is a credential by its name and its shape: words, URLs without a password or a
// credential pair, empty texts and paging tokens are plain; anything that may be a secret is not.
TEST(CredentialValues, PlainValuesAreKnownByNameAndShape) {
  const struct {
    std::string_view name;
    std::string_view text;
    bool is_plain;
  } cases[] = {
      {"secrets", "read", true},
      {"secret_scanning", "enabled", true},
      {"token_type", "Bearer", true},
      {"scopes_token", "read:org", true},
      {"session_mode", "ReadOnly", true},
      {"X-Api-Key", "", true},
      {"token_url", "https://auth.test/oauth/token", true},
      {"secrets_url", "https://api.test/repos/o/r/secrets{/name}?per_page=30", true},
      {"NextToken", "AAMA-EFRSURBSGhzY3Qz0123+/==", true},
      {"nextPageToken", "CiAKGjBpNDd2Nmp2Zml2cXRwYjBpOXA", true},
      {"continuation_token", "x y z", true},
      {"password", "sunshine", false},
      {"client_password_hint", "Sunshine", false},
      {"token", "q-secret", false},
      {"secret", "my-secret", false},
      {"Authorization", "Bearer abc", false},
      {"api_key", "AKIAIOSFODNN7EXAMPLE", false},
      {"api_key", "ABCDEFGHIJKLMNOPQRST", false},
      {"token", "aBcDeFgHiJ", false},
      {"session", "x", false},
      {"token", "ghp_16C7e42F292c6912E7710c838347Ae178B4a", false},
      {"login_url", "https://ann:pw@login.test/", false},
      {"webhook_secret_url", "https://hooks.test/h?token=abc&v=1", false},
      {"next_session_token", "eyJvZmZzZXQiOjUwfQ", false},
      // Under a secret's, key's or token's name, more than one plain word may be a passphrase.
      {"client_secret", "correct-horse-battery-staple", false},
      {"API_TOKEN", "abcdefghijklmnopqrstuvwx", false},
      {"sessionKey", "fooBarBazQux", false},
      {"api_key", "enabled", true},
      {"token_scope", "read_write", true},
      // A number under a setting's name is no secret; under the credential's own name it may be.
      {"session_timeout", "1800", true},
      {"password_min_length", "12", true},
      {"token_ttl", "90s", true},
      {"session", "1800", false},
      {"password", "123456", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::string(c.text));
    EXPECT_EQ(is_plain_credential_text(c.name, c.text), c.is_plain);
  }
}

}  // namespace
}  // namespace vuru::core::credentials
