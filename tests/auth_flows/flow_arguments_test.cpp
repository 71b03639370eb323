// The structured arguments of the eight sign-in commands through the real dispatcher: the shell's
// invalid-arguments texts, and the identifier checks that come before any request.

#include "tests/auth_flows/auth_flows_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Sends malformed or incomplete arguments to the sign-in commands and compares the refusals with
// exact or partial texts. A request passes two stages: parsing, whose failures come back as text
// that rejected() fetches and invalid() rebuilds, and then value checks, whose failures are error
// objects with a category, code and message, tested through expect_error. Several tests use a bad
// identifier on purpose, because an INVALID_UUID error proves that parsing has succeeded. Request
// counts of zero and an empty journal show that a refusal came before any outside effect. The last
// test covers the opposite case, where accepted identifiers do lead to requests.
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

class ArgumentsTest : public AuthFlowsTest {
 protected:
  // Suits parse failures, which arrive as text. A refusal from the later value checks is an error
  // object and goes through expect_error or command_error instead.
  std::string rejected(std::string_view command, std::string_view request_json) {
    return rejection_text(call_with(command, request_json));
  }
  // Builds the whole expected text, so that tests spell out just the reason: for auth_sms_send and
  // "missing field `flow_id`" it gives "invalid args `request` for command `auth_sms_send`:
  // missing field `flow_id`".
  static std::string invalid(std::string_view command, std::string_view reason) {
    return "invalid args `request` for command `" + std::string(command) + "`: " + std::string(reason);
  }
};

TEST_F(ArgumentsTest, AMissingRequestKeyIsTheShellsText) {
  // The loop uses call, not call_with, because here the outer argument object itself is empty. An
  // empty request object is a different case and names a missing field instead.
  for (const char* command : {"auth_login", "auth_register", "auth_sms_login", "auth_sms_send", "auth_sms_verify",
                              "auth_human_challenge_verify", "auth_password_reset"}) {
    // The command name appears twice in the expected text, once in the prefix from invalid() and
    // once in the reason.
    EXPECT_EQ(rejection_text(call(command, "{}")),
              invalid(command, "command " + std::string(command) + " missing required key request"));
  }
  EXPECT_EQ(public_requests(), 0u);
}

TEST_F(ArgumentsTest, ABytesPayloadIsRefused) {
  const std::size_t index = desktop_.invoke_bytes("auth_login", {1, 2, 3});
  // The reply is an optional that is filled in later, so the loop has to run until it holds a
  // value before the next line dereferences it.
  run_until([&] { return desktop_.reply(index).has_value(); });
  EXPECT_EQ(rejection_text(*desktop_.reply(index)),
            invalid("auth_login", "command auth_login expected a value for key request but the IPC call used a bytes payload"));
}

TEST_F(ArgumentsTest, MissingFieldsAreReportedInFieldOrder) {
  EXPECT_EQ(rejected("auth_sms_send", "{}"), invalid("auth_sms_send", "missing field `flow_id`"));
  EXPECT_EQ(rejected("auth_password_reset", "{}"), invalid("auth_password_reset", "missing field `country_code`"));
  // With password present and username absent, the report names username, while an absent
  // device_name is not complained about: it is optional.
  EXPECT_EQ(rejected("auth_login", R"({"password":"p"})"), invalid("auth_login", "missing field `username`"));
  // The id "x" is no UUID either, yet the missing field is what gets reported, since parsing
  // finishes before identifiers are checked.
  EXPECT_EQ(rejected("auth_register", R"({"username":"u","namespace_slug":"n","password":"p","sms_challenge_id":"x",
                                         "device_name":"d"})"),
            invalid("auth_register", "missing field `legal_documents`"));
  EXPECT_EQ(rejected("auth_sms_login", R"({"device_name":"d"})"), invalid("auth_sms_login", "missing field `sms_challenge_id`"));
  EXPECT_EQ(rejected("auth_sms_verify", R"({"challenge_id":"x"})"), invalid("auth_sms_verify", "missing field `code`"));
  EXPECT_EQ(rejected("auth_human_challenge_verify", R"({"challenge_id":"x","answer":"a","scene":"login","country_code":"+86"})"),
            invalid("auth_human_challenge_verify", "missing field `phone_number`"));
  EXPECT_EQ(public_requests(), 0u);
}

TEST_F(ArgumentsTest, TheFirstWrongMemberInNameOrderIsReported) {
  // Both are numbers: "password" sorts before "username".
  const std::string text = rejected("auth_login", R"({"username":1,"password":2})");
  // The wording between prefix and suffix is left open, so the checks below use the digits to tell
  // which member was reported.
  EXPECT_TRUE(text.starts_with(invalid("auth_login", "invalid type: "))) << text;
  EXPECT_TRUE(text.ends_with(", expected a string")) << text;
  // 2 is the password's value and 1 the user name's. The fixed prefix contains no digits, so
  // finding 2 without 1 means that password was reported.
  EXPECT_NE(text.find('2'), std::string::npos) << text;
  EXPECT_EQ(text.find('1'), std::string::npos) << text;
  // A missing field only once every present member is acceptable.
  const std::string missing = rejected("auth_login", R"({"username":true})");
  // The password is absent here, but the wrong type of username wins over the missing field.
  EXPECT_TRUE(missing.ends_with(", expected a string")) << missing;
}

TEST_F(ArgumentsTest, TheArrayFormCountsElements) {
  // Too few elements name the struct and its full size. Three are expected because device_name
  // counts in the array form, although the object form may leave it out.
  EXPECT_EQ(rejected("auth_login", R"(["a","b"])"),
            invalid("auth_login", "invalid length 2, expected struct LoginCommandRequest with 3 elements"));
  // Too many elements give a different text, which names neither the struct nor its size.
  EXPECT_EQ(rejected("auth_login", R"(["a","b",null,"x"])"),
            invalid("auth_login", "invalid length 4, expected fewer elements in array"));
  // The noun follows the count: "1 element" here, "elements" for the larger structs.
  EXPECT_EQ(rejected("auth_sms_send", "[]"), invalid("auth_sms_send", "invalid length 0, expected struct SmsSendRequest with 1 element"));
  EXPECT_EQ(rejected("auth_sms_login", R"(["x"])"),
            invalid("auth_sms_login", "invalid length 1, expected struct SmsLoginCommandRequest with 2 elements"));
  EXPECT_EQ(rejected("auth_password_reset", R"(["+86","1","x"])"),
            invalid("auth_password_reset", "invalid length 3, expected struct PasswordResetCommandRequest with 4 elements"));
  // Two strings and null form a complete login request: it goes on to the argument checks.
  expect_error(call_with("auth_login", R"(["  ","b",null])"), "VALIDATION", "USERNAME_REQUIRED", "请输入用户名");
}

TEST_F(ArgumentsTest, AnotherJsonValueIsAnInvalidType) {
  // The raw string keeps the inner quotes, so the request is the JSON string "alice", neither an
  // object nor an array.
  const std::string text = rejected("auth_login", R"("alice")");
  EXPECT_TRUE(text.starts_with(invalid("auth_login", "invalid type: "))) << text;
  EXPECT_TRUE(text.ends_with(", expected struct LoginCommandRequest")) << text;
  EXPECT_TRUE(rejected("auth_password_reset", "7").ends_with(", expected struct PasswordResetCommandRequest"));
  // A null request counts as a value of the wrong type, not as a missing request key.
  EXPECT_TRUE(rejected("auth_sms_verify", "null").ends_with(", expected struct SmsVerifyRequest"));
}

TEST_F(ArgumentsTest, UnknownMembersAreIgnored) {
  // The extra member passes; the identifier check then refuses the flow id.
  expect_error(call_with("auth_sms_send", R"({"flow_id":"not-a-uuid","extra":{"deep":[1,2]}})"), "VALIDATION",
               "INVALID_UUID", "flow_id不是有效UUID");
  EXPECT_EQ(public_requests(), 0u);
}

TEST_F(ArgumentsTest, TheSceneIsAStringOrASingleKeyMap) {
  // Splices the scene in as raw JSON in last place. The challenge id "nope" is deliberately no
  // UUID: an accepted scene ends in INVALID_UUID, a refused one in a parse text, so the two
  // outcomes can't be confused.
  const auto answer = [](std::string_view scene) {
    return std::string(R"({"challenge_id":"nope","answer":"a","country_code":"+86","phone_number":"1","scene":)") +
           std::string(scene) + "}";
  };
  // Accepted forms reach the identifier check.
  expect_error(call_with("auth_human_challenge_verify", answer(R"("login")")), "VALIDATION", "INVALID_UUID",
               "challenge_id不是有效UUID");
  // The map form names the scene by its key, and null is the accepted value.
  expect_error(call_with("auth_human_challenge_verify", answer(R"({"login":null})")), "VALIDATION", "INVALID_UUID",
               "challenge_id不是有效UUID");
  expect_error(call_with("auth_human_challenge_verify", answer(R"("reset_password")")), "VALIDATION", "INVALID_UUID",
               "challenge_id不是有效UUID");

  // Scene names are case-sensitive, and the refusal lists the accepted ones in a fixed order.
  EXPECT_EQ(rejected("auth_human_challenge_verify", answer(R"("Login")")),
            invalid("auth_human_challenge_verify",
                    "unknown variant `Login`, expected one of `register`, `login`, `reset_password`"));
  // No key and two keys break the same single-key rule and share one text.
  EXPECT_EQ(rejected("auth_human_challenge_verify", answer(R"({})")),
            invalid("auth_human_challenge_verify", "invalid value: map, expected map with a single key"));
  EXPECT_EQ(rejected("auth_human_challenge_verify", answer(R"({"login":null,"register":null})")),
            invalid("auth_human_challenge_verify", "invalid value: map, expected map with a single key"));
  const std::string sequence = rejected("auth_human_challenge_verify", answer(R"(["login"])"));
  EXPECT_TRUE(sequence.starts_with(invalid("auth_human_challenge_verify", "invalid type: sequence"))) << sequence;
  EXPECT_TRUE(sequence.ends_with(", expected string or map")) << sequence;
  // A known key with a value other than null is still refused as a wrong type.
  const std::string valued = rejected("auth_human_challenge_verify", answer(R"({"login":1})"));
  EXPECT_TRUE(valued.starts_with(invalid("auth_human_challenge_verify", "invalid type: "))) << valued;
  EXPECT_EQ(public_requests(), 0u);
}

TEST_F(ArgumentsTest, LegalDocumentsMustBeAnArray) {
  // The text ends in a comma, so each use must append the last member and the closing brace.
  const std::string base = R"({"username":"u","namespace_slug":"n","password":"p","sms_challenge_id":"x","device_name":"d",)";
  // An explicit null is not treated as an absent field: the text says "invalid type", not "missing
  // field".
  const std::string text = rejected("auth_register", base + R"("legal_documents":null})");
  EXPECT_TRUE(text.starts_with(invalid("auth_register", "invalid type: null"))) << text;
  EXPECT_TRUE(text.ends_with(", expected a sequence")) << text;
  // The text for a fault inside an element gives just the field name, without the element's index
  // or the enclosing member.
  const std::string element = rejected("auth_register", base + R"("legal_documents":[{"document_code":"terms"}]})");
  EXPECT_EQ(element, invalid("auth_register", "missing field `version_id`"));
  // An empty array passes; the identifier check follows.
  expect_error(call_with("auth_register", base + R"("legal_documents":[]})"), "VALIDATION", "INVALID_UUID",
               "sms_challenge_id不是有效UUID");
}

TEST_F(ArgumentsTest, EveryIdentifierIsCheckedBeforeAnyRequest) {
  const std::string nil(kNil);
  // The nil UUID is well formed but is refused with the same error as unparsable text.
  expect_error(call_with("auth_sms_send", R"({"flow_id":")" + nil + R"("})"), "VALIDATION", "INVALID_UUID",
               "flow_id不是有效UUID");
  // Apart from the leading space this id is valid, so the case shows that identifiers are not
  // trimmed.
  expect_error(call_with("auth_sms_verify", R"({"challenge_id":" 0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a","code":"1"})"),
               "VALIDATION", "INVALID_UUID", "challenge_id不是有效UUID");
  expect_error(call_with("auth_human_challenge_verify", R"({"challenge_id":")" + nil +
                                                            R"(","answer":"a","scene":"login","country_code":"+86","phone_number":"1"})"),
               "VALIDATION", "INVALID_UUID", "challenge_id不是有效UUID");
  // The empty new password draws no complaint of its own; the id is what gets refused.
  expect_error(call_with("auth_password_reset", R"({"country_code":"+86","phone_number":"1","sms_challenge_id":"x","new_password":""})"),
               "VALIDATION", "INVALID_UUID", "sms_challenge_id不是有效UUID");
  expect_error(call_with("auth_sms_login", R"({"sms_challenge_id":")" + nil + R"(","device_name":"d"})"), "VALIDATION",
               "INVALID_UUID", "sms_challenge_id不是有效UUID");
  // A bad version_id is reported before a bad SMS challenge id is looked at.
  expect_error(call_with("auth_register", R"({"username":"u","namespace_slug":"n","password":"p","sms_challenge_id":"x",
      "device_name":"d","legal_documents":[{"document_code":"terms","version_id":"v1","content_hash_sha256":"h"}]})"),
               "VALIDATION", "INVALID_UUID", "version_id不是有效UUID");

  // No HTTP answer lies behind a local refusal, so status is null, and repeating the same
  // arguments can't help, so it is not retryable.
  const auto error = command_error(call_with("auth_sms_send", R"({"flow_id":"x"})"));
  EXPECT_TRUE(error.at("status").is_null());
  EXPECT_TRUE(error.at("details").is_null());
  EXPECT_FALSE(error.at("retryable").as_bool());

  EXPECT_EQ(public_requests(), 0u);
  EXPECT_TRUE(journal_->empty()) << "an argument error touched routing or realtime";
}

TEST_F(ArgumentsTest, TheLoginChecksComeBeforeAnyLock) {
  // The user name is an escaped ideographic space followed by an ASCII one. The raw string passes
  // the escape on to the JSON parser, and trimming must remove both kinds to find the name empty.
  expect_error(call_with("auth_login", R"({"username":"\u3000 ","password":"p"})"), "VALIDATION", "USERNAME_REQUIRED",
               "请输入用户名");
  // With both fields empty, the user name is reported first.
  expect_error(call_with("auth_login", R"({"username":"","password":""})"), "VALIDATION", "USERNAME_REQUIRED",
               "请输入用户名");
  expect_error(call_with("auth_login", R"({"username":"alice","password":""})"), "VALIDATION", "PASSWORD_REQUIRED",
               "请输入密码");
  const auto error = command_error(call_with("auth_login", R"({"username":"alice","password":"","device_name":null})"));
  EXPECT_TRUE(error.at("status").is_null());
  EXPECT_FALSE(error.at("retryable").as_bool());
  EXPECT_EQ(public_requests(), 0u);
  EXPECT_TRUE(journal_->empty());
}

TEST_F(ArgumentsTest, NonNilIdentifiersAreAcceptedInEveryTextForm) {
  // Upper case, braces, no hyphens and the URN prefix are four spellings of one UUID.
  for (const char* id : {"0E5F4F8A-2F4B-4C1E-9D3A-6B7C8D9E0F1A", "{0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a}",
                         "0e5f4f8a2f4b4c1e9d3a6b7c8d9e0f1a", "urn:uuid:0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a"}) {
    // Past the check, the unknown challenge reaches the fake, which has no such path: 404.
    const auto error = command_error(call_with("auth_sms_verify", std::string(R"({"challenge_id":")") + id + R"(","code":"1"})"));
    EXPECT_EQ(error.at("status").as_int64(), 404) << id;
  }
  // Counts the verify requests, because the path comparison inside the loop would pass unnoticed
  // if no request matched.
  std::size_t verifies = 0;
  for (const auto& r : fake_.rest().requests()) {
    if (r.path.starts_with("/api/v1/public/sms/challenges/")) {
      ++verifies;
      // The path carries the lower-case hyphenated form whichever spelling came in, so ids are
      // normalised before they enter a URL.
      EXPECT_EQ(r.path, "/api/v1/public/sms/challenges/0e5f4f8a-2f4b-4c1e-9d3a-6b7c8d9e0f1a/verify");
    }
  }
  EXPECT_EQ(verifies, 4u);
}

}  // namespace
}  // namespace vuru::desktop::test
