// One list of credential names: the safe capture export, the import from captures, the code
// snippets and the document portal hide the same names.

#include "core/credentials/names.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/api_document/model.hpp"
#include "core/capture/export.hpp"
#include "core/credentials/json.hpp"
#include "core/document_exchange/examples.hpp"
#include "core/document_exchange/snippets.hpp"

namespace vuru::core {
namespace {

// Checks which names count as credentials and how JSON members under such names are hidden. The
// first test puts one table through the predicates of several areas, so a name that one area hides
// and another shows fails here. The later tests cover the finer name rules, then the redaction of
// parsed JSON values and of JSON text, which must hide the same scalars and report the same count.
// The redaction of a parsed value changes it in place, so the question whether it holds
// credentials has to be asked first.
TEST(CredentialNames, EveryAreaHidesTheSameNames) {
  struct Case {
    std::string_view name;
    bool is_credential;
  };
  // Matching ignores case and surrounding spaces and sees through hyphens, underscores and camel
  // case. Near misses matter as much: X-Auth is a credential, X-Authority and author are not, so
  // auth cannot be matched as a bare substring.
  const Case cases[] = {
      {"Authorization", true},       {"Proxy-Authorization", true},
      {"Set-Cookie", true},          {"X-Api-Key", true},
      {"private_key", true},         {"client_secret", true},
      {"x_refresh_token", true},     {"X-Token", true},
      {"X-Signature-V2", true},      {"passwd", true},
      {"sessionid", true},           {"X-Session", true},
      {"sessionKey", true},          {"X-Auth", true},
      {"x-auth", true},              {"X-Vexlin-Public-Request-Ticket", true},
      {" Cookie ", true},            {"Accept", false},
      {"Content-Type", false},       {"X-Trace", false},
      {"X-Authority", false},        {"author", false},
      {"X-Request-Id", false},       {"page", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(credentials::is_credential_name(c.name), c.is_credential);
    EXPECT_EQ(capture::is_sensitive_name(c.name), c.is_credential);
    EXPECT_EQ(api_document::is_secret_header(c.name), c.is_credential);
    EXPECT_EQ(api_document::is_sensitive_key(c.name), c.is_credential);
    EXPECT_EQ(document_exchange::is_sensitive_property_name(c.name), c.is_credential);
    EXPECT_EQ(document_exchange::is_snippet_sensitive_header(c.name), c.is_credential);
  }
}

// Names the fragments miss, read by their last words, and the names that only look like them.
TEST(CredentialNames, PasswordsAndKeysAreKnownByTheirLastWords) {
  // The pair check is the wider one: key, sig and code on their own count only there. A last word
  // must be a whole word, so DB_PASS matches and bypass does not, nor does pass_through, where
  // pass comes first. Ending in key is not enough either: PRIMARY_KEY and sort_key stay visible.
  // Some names match without ending in such a word, as AWS_ACCESS_KEY_ID does.
  const struct {
    std::string_view name;
    bool is_credential;
    bool is_pair_credential;
  } cases[] = {
      {"pass", true, true},           {"DB_PASS", true, true},          {"Pwd", true, true},
      {"MYSQL_PWD", true, true},      {"passphrase", true, true},       {"access_key", true, true},
      {"AccountKey", true, true},     {"live_key", true, true},         {"STRIPE_KEY", true, true},
      {"X-Auth-Key", true, true},     {"auth", true, true},             {"client-key-data", true, true},
      {"AWS_ACCESS_KEY_ID", true, true}, {"key", false, true},          {"sig", false, true},
      {"code", false, true},          {"bypass", false, false},         {"compass", false, false},
      {"pass_through", false, false}, {"PRIMARY_KEY", false, false},    {"sort_key", false, false},
      {"partitionKey", false, false}, {"monkey", false, false},         {"keyword", false, false},
      {"author", false, false},       {"authority", false, false},      {"zip_code", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(credentials::is_credential_name(c.name), c.is_credential);
    EXPECT_EQ(credentials::is_pair_credential_name(c.name), c.is_pair_credential);
  }
}

// A number under a name that measures or sets the credential is no secret; under the name alone
// it may be one.
TEST(CredentialNames, SettingNamesAreNamesOfMeasures) {
  for (std::string_view name : {"session_timeout", "password_min_length", "token_ttl", "max_tokens", "sessionTimeoutMs"}) {
    EXPECT_TRUE(credentials::is_setting_name(name)) << name;
  }
  // A credential word alone is no setting, and token_count is not treated as one although it reads
  // like a measure.
  for (std::string_view name : {"session", "password", "pin_token", "token_count", "api_key"}) {
    EXPECT_FALSE(credentials::is_setting_name(name)) << name;
  }
}

TEST(CredentialNames, MembersAreReplacedAtAnyDepthAndNotLookedInto) {
  boost::json::value value = boost::json::parse(
      R"({"user":"u","list":[{"api_key":"k"},[{"X-Session":{"token":"t"}}]],"login":{"password":null},"n":1})");
  EXPECT_TRUE(credentials::holds_json_credentials(value));
  // Three members are replaced: api_key, X-Session and password. X-Session is replaced whole, so
  // the token inside it is not counted as a fourth. Without a judge even the null password is
  // hidden.
  EXPECT_EQ(credentials::redact_json_members(value, "<hidden>"), 3u);
  EXPECT_EQ(value, boost::json::parse(
                       R"({"user":"u","list":[{"api_key":"<hidden>"},[{"X-Session":"<hidden>"}]],"login":{"password":"<hidden>"},"n":1})"));
  // Here token is an array element, a value and not a member name, so nothing is found.
  EXPECT_FALSE(credentials::holds_json_credentials(boost::json::parse(R"({"user":"u","list":[1,"token"]})")));
}

// With a judge, the scalars inside a credential member are judged one by one (under the innermost
// credential name around them), objects and arrays keep their shape; the value and the text forms
// hide the same scalars, and the text keeps every other byte.
TEST(CredentialNames, AJudgeHidesTheScalarsItDoesNotKeep) {
  // Keeps booleans, nulls and strings starting with ok, plus any non-empty string directly under
  // page_token. Numbers are not strings, so they fall through to hidden.
  const credentials::KeepsCredentialScalar keeps = [](std::string_view name, const boost::json::value& scalar) {
    if (scalar.is_bool() || scalar.is_null()) return true;
    const auto* text = scalar.if_string();
    return text != nullptr && (text->starts_with("ok") || (name == "page_token" && !text->empty()));
  };
  // In the second case id and the number 3 are hidden, giving 2, while user lies outside any
  // credential member and is never judged. In the third, p survives because it is judged under
  // page_token, the innermost name, and not under secrets. Empty containers hold no scalars, so
  // the last case counts 0.
  const struct {
    std::string_view text;
    std::string_view expected;
    std::uint64_t count;
  } cases[] = {
      {R"({"secret": "ok-1", "token": "x"})", R"({"secret": "ok-1", "token": "<hidden>"})", 1},
      {R"({"session": {"id": "x", "state": "ok", "on": true, "n": 3}, "user": "x"})",
       R"({"session": {"id": "<hidden>", "state": "ok", "on": true, "n": "<hidden>"}, "user": "x"})", 2},
      {R"([{"secrets": ["ok", "x", null, {"page_token": "p"}]}])",
       R"([{"secrets": ["ok", "<hidden>", null, {"page_token": "p"}]}])", 1},
      {R"({"api_key" : [ ],"password":{}})", R"({"api_key" : [ ],"password":{}})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = credentials::redact_json_text(c.text, "<hidden>", keeps);
    ASSERT_TRUE(text);
    // Compared byte for byte, so the odd spacing around the colon and inside the brackets in the
    // last case has to survive.
    EXPECT_EQ(text->text, c.expected);
    EXPECT_EQ(text->count, c.count);
    boost::json::value value = boost::json::parse(c.text);
    EXPECT_EQ(credentials::holds_json_credentials(value, keeps), c.count > 0);
    EXPECT_EQ(credentials::redact_json_members(value, "<hidden>", keeps), c.count);
    // Both sides are parsed values, so this comparison ignores spacing and checks only that value
    // and text forms hide the same scalars.
    EXPECT_EQ(value, boost::json::parse(c.expected));
  }
}

}  // namespace
}  // namespace vuru::core
