/*
 * Checks how the session records are read from JSON and written back. A valid token response is
 * assembled from shared user and device texts, and each refused input differs from a valid one by
 * a small change, so the error points at that change. Reading covers the object form and the
 * positional array form; writing is compared with the exact text, so member order, nulls and
 * spelling all count.
 */
#include "core/auth/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuru::core::auth {
namespace {

// config_revision is 2^64 - 1, the largest unsigned 64-bit value. A signed integer of that size
// can't hold it and a double would round it, so the exact comparison below catches either one on
// the way.
constexpr std::string_view kUser =
    R"({"id":"6b0f4a0e-8f43-4c3b-9a44-3c1d2b8e0f11","username":"li","namespace_slug":"li","role":1,"plan_code":"FREE","config_revision":18446744073709551615})";
// installation_id has upper-case digits and os_version is absent; the snapshot test expects lower
// case and an explicit null once the record is written.
constexpr std::string_view kDevice =
    R"({"id":"0e6f7b0a-1111-4222-8333-944455556666","installation_id":"018F2C3A-7B1C-7D2E-8F30-112233445566","name":"pc","platform":"linux","client_version":"1.0.4","protocol_version":2,"status":1})";

// extra_member goes in just before the closing brace and must bring its own leading comma; neither
// argument is escaped. The session_id is 32 upper-case digits without hyphens, so its match with
// the hyphenated lower-case form shows that parsing accepts both.
std::string token_response(std::string_view extra_member = "", std::string_view access_expiry = "2030-01-02T03:04:05Z") {
  return std::string(R"({"token_type":"Bearer","access_token":"a1","access_expires_at":")") + std::string(access_expiry) +
         R"(","refresh_token":"r1","refresh_expires_at":"2030-02-01T00:00:00+08:00","session_id":"6B0F4A0E8F434C3B9A443C1D2B8E0F22","user":)" +
         std::string(kUser) + R"(,"device":)" + std::string(kDevice) + std::string(extra_member) + "}";
}

TEST(TokenResponseReader, ReadsTheObjectAndArrayForms) {
  // Whitespace around the object and an unknown member, even a nested one, must not stop the read.
  auto object = TokenResponse::from_json(" " + token_response(R"(,"extra":{"nested":[1,{"x":null}]})") + "\n\t");
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->session_id.to_string(), "6b0f4a0e-8f43-4c3b-9a44-3c1d2b8e0f22");
  EXPECT_EQ(object->user.config_revision, 18446744073709551615ull);
  EXPECT_FALSE(object->device.os_version);

  // The eight values go by position, token_type first and device last. The reader takes a
  // token_type other than Bearer as it stands.
  const std::string array = std::string(R"(["Other","a1","2030-01-02T03:04:05Z","r1","2030-02-01T00:00:00Z","6b0f4a0e-8f43-4c3b-9a44-3c1d2b8e0f22",)") +
                            std::string(kUser) + "," + std::string(kDevice) + "]";
  auto from_array = TokenResponse::from_json(array);
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(from_array->session_id, object->session_id);
  EXPECT_EQ(from_array->token_type, "Other");
}

TEST(TokenResponseReader, RefusesMalformedRecordsWithFieldLevelMessages) {
  struct Case {
    std::string body;
    std::string message_start;
  };
  std::string without_type = token_response();
  // 22 is the length of the member with its trailing comma, so what remains is valid JSON.
  without_type.replace(without_type.find(R"("token_type":"Bearer",)"), 22, "");
  const std::vector<Case> cases = {
      {without_type, "missing field `token_type`"},
      {token_response(R"(,"access_token":"a1")"), "duplicate field `access_token`"},
      {token_response("", "2030-01-02T03:04:05"), ""},  // no offset
      {token_response() + " {}", "trailing characters"},
      {R"(["Bearer","a1","2030-01-02T03:04:05Z","r1","2030-02-01T00:00:00Z","6b0f4a0e-8f43-4c3b-9a44-3c1d2b8e0f22",)" +
           std::string(kUser) + "]",
       "invalid length 7, expected struct TokenResponse with 8 elements"},
  };
  for (const auto& c : cases) {
    auto read = TokenResponse::from_json(c.body);
    ASSERT_FALSE(read) << c.body;
    // The case without an offset has an empty message_start, which every text starts with; for it
    // only the refusal and the position in the message count.
    EXPECT_TRUE(read.error().text().starts_with(c.message_start)) << read.error().text();
    EXPECT_NE(read.error().text().find(" at line "), std::string::npos) << read.error().text();
  }
}

TEST(AuthenticatedDeviceReader, ProtocolVersionMustBeAnUnsigned32BitInteger) {
  auto with_version = [](std::string_view version) {
    std::string device(kDevice);
    // The 20 characters are the key, the colon and the digit 2, so the argument becomes the whole
    // value.
    device.replace(device.find(R"("protocol_version":2)"), 20, R"("protocol_version":)" + std::string(version));
    return json::from_text<AuthenticatedDevice>(device);
  };
  EXPECT_TRUE(with_version("4294967295"));
  // 4294967295 is 2^32 - 1 and passes, one more is refused. 2.0 and 2e0 equal 2 but are not
  // written as integers.
  for (std::string_view refused : {"2.0", "\"2\"", "-1", "4294967296", "2e0"}) {
    EXPECT_FALSE(with_version(refused)) << refused;
  }
}

TEST(AuthSessionSnapshotRecord, WritesCompactlyWithNullsAndReadsBack) {
  auto response = TokenResponse::from_json(token_response("", "2025-01-02T03:04:05.000Z"));
  ASSERT_TRUE(response) << response.error().text();
  AuthSessionSnapshot snapshot{response->session_id, response->access_expires_at, response->refresh_expires_at,
                               response->user,       response->device,            true,
                               std::nullopt};
  auto text = json::to_text(snapshot);
  ASSERT_TRUE(text);
  // The .000 of the access expiry is dropped on writing, while the +08:00 offset is kept and not
  // turned into UTC.
  EXPECT_EQ(*text, std::string(R"({"session_id":"6b0f4a0e-8f43-4c3b-9a44-3c1d2b8e0f22","access_expires_at":"2025-01-02T03:04:05Z",)") +
                       R"("refresh_expires_at":"2030-02-01T00:00:00+08:00","user":)" + std::string(kUser) +
                       R"(,"device":{"id":"0e6f7b0a-1111-4222-8333-944455556666","installation_id":"018f2c3a-7b1c-7d2e-8f30-112233445566",)"
                       R"("name":"pc","platform":"linux","os_version":null,"client_version":"1.0.4","protocol_version":2,"status":1},)"
                       R"("credential_persisted":true,"persistence_warning":null})");
  auto back = json::from_text<AuthSessionSnapshot>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->session_id, snapshot.session_id);

  std::string without_flag = *text;
  // Cuts the flag with its comma, 28 characters. The flag has no default, so the read must fail.
  without_flag.replace(without_flag.find(R"("credential_persisted":true,)"), 28, "");
  auto missing = json::from_text<AuthSessionSnapshot>(without_flag);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("missing field `credential_persisted`")) << missing.error().text();
}

TEST(SmallBodies, AreCompactSingleObjects) {
  EXPECT_EQ(json::to_text(RefreshTokenRequest{"r\"1"}).value(), R"({"refresh_token":"r\"1"})");
  auto id = Uuid::parse("018F2C3A7B1C7D2E8F30112233445566").value();
  EXPECT_EQ(json::to_text(LoginPrepareRequestBody{"li", id}).value(),
            R"({"username":"li","installation_id":"018f2c3a-7b1c-7d2e-8f30-112233445566"})");
}

}  // namespace
}  // namespace vuru::core::auth
