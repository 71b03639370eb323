// The account records as the service sends them, the update's tri-state argument and the avatar
// URL and authorization checks.

#include "core/account/phone.hpp"
#include "core/legal/records.hpp"
#include "core/profile/profile_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuru::core::profile {
namespace {

const std::string kProfileBase =
    R"("user_id":"6F9619FF8B86D011B42D00C04FC964FF","username":"u","namespace_slug":"n","email_verified":true,"profile_revision":1,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00-05:30")";

TEST(AccountProfileRecord, ReadingRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"gender":0,"email_verified_at":null,)" + kProfileBase + "}", true},
      {R"({"gender":4294967295,"email_verified_at":"2024-01-01T00:00:00Z","x":[1],)" + kProfileBase + "}", true},
      {R"({"gender":0,)" + kProfileBase + "}", false},  // email_verified_at must be present
      {R"({"gender":-1,"email_verified_at":null,)" + kProfileBase + "}", false},
      {R"({"gender":1.5,"email_verified_at":null,)" + kProfileBase + "}", false},
      {R"({"gender":4294967296,"email_verified_at":null,)" + kProfileBase + "}", false},
      {R"({"gender":0,"email_verified_at":null,"username":"again",)" + kProfileBase + "}", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(json::from_text<AccountProfileResponse>(text).has_value(), ok) << text;

  const auto read = json::from_text<AccountProfileResponse>(R"({"gender":2,"email_verified_at":null,)" + kProfileBase + "}");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::to_text(*read).value(),
            R"({"user_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","username":"u","namespace_slug":"n","avatar_url":null,)"
            R"("name":null,"nickname":null,"gender":2,"email":null,"email_verified":true,"email_verified_at":null,)"
            R"("profile_revision":1,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00-05:30"})");
}

TEST(ProfilePatchInputArgument, InternallyTagged) {
  using Input = ProfilePatchInput<std::string>;
  const auto state_of = [](const std::string& text) -> std::string {
    auto read = json::from_text<Input>(text);
    if (!read) return "error: " + read.error().text();
    return std::string(json::kPatchStateNames[static_cast<std::size_t>(read->state)]) + (read->value ? "=" + *read->value : "");
  };
  EXPECT_EQ(state_of(R"({"state":"unset","value":3})"), "unset");
  EXPECT_EQ(state_of(R"({"value":"Ann","state":"value"})"), "value=Ann");
  EXPECT_EQ(state_of(R"(["value","Ann"])"), "value=Ann");
  EXPECT_EQ(state_of(R"({"state":"null","other":{}})"), "null");
  EXPECT_TRUE(state_of(R"({"state":"value"})").starts_with("error: missing field `value`"));
  EXPECT_TRUE(state_of(R"({"state":"value","value":null})").starts_with("error: invalid type: null"));
  EXPECT_TRUE(state_of(R"({"state":"Value"})").starts_with("error: unknown variant"));
  EXPECT_TRUE(state_of(R"({"value":"x"})").starts_with("error: missing field `state`"));
  EXPECT_TRUE(json::from_text<ProfilePatchInput<std::uint32_t>>(R"({"state":"value","value":-1})").has_value() == false);
}

TEST(AvatarUploadUrl, HttpsToAListedHostOnly) {
  const std::vector<std::string> hosts = {"objects.example.com"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://objects.example.com/a?x=1", ""},
      {"HTTPS://Objects.Example.com:8443/a", ""},
      {"http://objects.example.com/a", "AVATAR_UPLOAD_URL_INVALID"},
      {"https://user@objects.example.com/a", "AVATAR_UPLOAD_URL_INVALID"},
      {"https://u:p@objects.example.com/a", "AVATAR_UPLOAD_URL_INVALID"},
      {"https://objects.example.com/a#", "AVATAR_UPLOAD_URL_INVALID"},
      {"https://objects.example.com.evil.net/a", "AVATAR_UPLOAD_URL_INVALID"},
      {"https://other.example.com/a", "AVATAR_UPLOAD_URL_INVALID"},
      {"relative/path", "url"},
  };
  for (const auto& [url, expected] : cases) {
    auto checked = validate_avatar_upload_url(url, hosts, {});
    if (expected.empty()) {
      EXPECT_TRUE(checked) << url;
    } else if (expected == "url") {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error().kind(), CoreError::Kind::Url) << url;
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_EQ(checked.error().code().value_or(""), expected) << url;
    }
  }
  for (const char* header : {"Host", "content-length", "TE", "Expect", "keep-alive", "Proxy-Connection", "Upgrade", "Trailer"}) {
    EXPECT_FALSE(validate_avatar_upload_url("https://objects.example.com/a", hosts, {{header, "v"}})) << header;
  }
  EXPECT_TRUE(validate_avatar_upload_url("https://objects.example.com/a", hosts, {{"x-amz-acl", "private"}}));
}

TEST(AvatarUploadAuthorization, MatchesTheImageAndHasNotExpired) {
  AvatarUploadAuthorizationResponse authorization;
  authorization.expires_at = Timestamp::from_unix(1000, 1);
  authorization.expected_mime_type = "image/png";
  authorization.expected_size = 3;
  authorization.expected_sha256 = "ABCDEF";
  EXPECT_TRUE(verify_avatar_upload_authorization(authorization, "image/png", 3, "abcdef", Timestamp::from_unix(1000)));
  EXPECT_FALSE(verify_avatar_upload_authorization(authorization, "image/png", 3, "abcdef", Timestamp::from_unix(1000, 1)));
  EXPECT_FALSE(verify_avatar_upload_authorization(authorization, "image/png", 4, "abcdef", Timestamp::from_unix(0)));
  EXPECT_FALSE(verify_avatar_upload_authorization(authorization, "image/png", 3, "abcde", Timestamp::from_unix(0)));
  authorization.expected_mime_type = "IMAGE/PNG";
  const auto mismatch = verify_avatar_upload_authorization(authorization, "image/png", 3, "abcdef", Timestamp::from_unix(0));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code().value_or(""), "AVATAR_UPLOAD_AUTHORIZATION_MISMATCH");
}

TEST(AccountRecords, PhoneAndLegalReadingRules) {
  EXPECT_FALSE(json::from_text<account::AccountPhone>(R"({"status":"s","bound":true,"bound_at":null})"));
  EXPECT_TRUE(json::from_text<account::AccountPhone>(R"({"status":"s","bound":true,"bound_at":null,"verified_at":null})"));
  const std::string requirement =
      R"({"document_code":"c","name":"n","public_slug":"p","version_id":"7d4c2b1a00004000800000000000abcd","version_no":"1","title":"t","content_hash_sha256":"h","effective_at":"2024-01-01T08:00:00.120+08:00","accepted":false)";
  EXPECT_FALSE(json::from_text<legal::LegalRequirementDocument>(requirement + "}"));
  const auto read = json::from_text<legal::LegalRequirementDocument>(requirement + R"(,"accepted_at":null})");
  ASSERT_TRUE(read);
  const std::string written = json::to_text(*read).value();
  EXPECT_NE(written.find(R"("effective_at":"2024-01-01T08:00:00.12+08:00","accepted_at":null,"accepted":false)"),
            std::string::npos)
      << written;
  EXPECT_FALSE(json::from_text<legal::LegalSceneInput>(R"({"payment":true})"));
  EXPECT_EQ(json::from_text<legal::LegalSceneInput>(R"({"payment":null})").value(), legal::LegalSceneInput::payment);
  const auto short_proof = json::from_text<legal::LegalProofCommandInput>(R"(["a","b"])");
  ASSERT_FALSE(short_proof);
  EXPECT_NE(short_proof.error().text().find("struct LegalProofCommandInput with 3 elements"), std::string::npos);
}

}  // namespace
}  // namespace vuru::core::profile
