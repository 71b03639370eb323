/*
 * Calls the session and device endpoints directly, below the session manager, and compares what
 * the fake service received with what the caller gets back. Access tokens are passed in as plain
 * text, so no refresh or retry logic takes part. The device calls are templates over the response
 * type, which lets small local records stand in for the full ones.
 */
#include "core/auth/session_endpoints.hpp"

#include <gtest/gtest.h>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::auth::test {
namespace {

// The device-management area owns the full device records; these read what the tests look at and
// skip the rest.
struct DeviceStandIn {
  Uuid id;
  std::string name;
  bool is_current = false;
  static constexpr std::string_view json_name = "DeviceResponse";
  static constexpr auto json_fields =
      std::make_tuple(json::field("id", &DeviceStandIn::id), json::field("name", &DeviceStandIn::name),
                      json::field("is_current", &DeviceStandIn::is_current));
};
struct DeviceListStandIn {
  // Starts at 0 so that the 42 expected later can only come from the decoded answer.
  std::uint64_t config_revision = 0;
  std::vector<DeviceStandIn> devices;
  static constexpr std::string_view json_name = "DeviceListResponse";
  static constexpr auto json_fields = std::make_tuple(json::field("config_revision", &DeviceListStandIn::config_revision),
                                                      json::field("devices", &DeviceListStandIn::devices));
};

class SessionEndpointsTest : public AuthTest {
 protected:
  const api::ApiClient& client() { return auth_->api_client(); }
};

TEST_F(SessionEndpointsTest, RefreshSendsOnlyTheBodyAndNoAuthorization) {
  const FakeTokenPair first = session_.sign_in();
  const FakeTokenPair next = session_.arm_refresh();
  // The refresh token travels in the body, and the request must carry no access token, which may
  // have expired by the time a refresh is needed.
  auto response = run_to_completion(rest::refresh_session(client(), RefreshTokenRequest{first.refresh_token}));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->access_token, next.access_token);
  const auto log = session_.refresh_requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].header("authorization"));
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  expect_clean_audit();

  // The request already has a JSON content type with a charset parameter. Setting the body must
  // accept that and still fill in the JSON text.
  api::ApiRequest preset{"POST", "x", std::nullopt, {{"Content-Type", "application/json; charset=utf-8"}}, {}, std::nullopt};
  ASSERT_TRUE(rest::json_refresh_body(preset, RefreshTokenRequest{"t"}));
  EXPECT_EQ(preset.json_body, R"({"refresh_token":"t"})");
}

TEST_F(SessionEndpointsTest, CurrentSessionDecodesAndNeverRetriesA401) {
  session_.answer_current_session("active");
  auto answer = run_to_completion(rest::current_session(client(), "tok"));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->session_id.to_string(), session_.session_id());

  // Armed after the first answer was used up. The count of two below is one GET for the success
  // and one for the 401, so an automatic retry would show up as a third.
  fake_.rest().answer({"GET", "/api/v1/auth/session"}, FakeAnswer::empty(401));
  auto refused = run_to_completion(rest::current_session(client(), "tok"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(api_error(refused.error())->status, 401);
  EXPECT_EQ(count("GET", "/api/v1/auth/session"), 2u);

  // A 204 is a success without a body, but this call needs a session record to decode. The result
  // is therefore a protocol error, not an empty session.
  fake_.rest().answer({"GET", "/api/v1/auth/session"}, FakeAnswer::empty(204));
  auto empty = run_to_completion(rest::current_session(client(), "tok"));
  ASSERT_FALSE(empty);
  ASSERT_NE(empty.error().get_if<errors::Protocol>(), nullptr);
  EXPECT_TRUE(empty.error().get_if<errors::Protocol>()->message.starts_with(api::kUnexpectedSuccessBody));
}

TEST_F(SessionEndpointsTest, DeviceListAndRenameUseTheirPathsAndBodies) {
  // Given in upper case without dashes on purpose: the request path must show the same id in lower
  // case with dashes.
  const Uuid id = Uuid::parse("0E6F7B0A111142228333944455556666").value();
  session_.answer_device_list({FakeSession::device_json(id.to_string(), "pc", true),
                               FakeSession::device_json(Uuid::v4().value().to_string(), "laptop", false)},
                              42);
  session_.answer_rename(id.to_string(), "新名字");
  auto list = run_to_completion(rest::list_devices<DeviceListStandIn>(client(), "tok"));
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->config_revision, 42u);
  ASSERT_EQ(list->devices.size(), 2u);
  EXPECT_TRUE(list->devices[0].is_current);

  auto renamed =
      run_to_completion(rest::rename_device<DeviceStandIn>(client(), "tok", id, rest::DeviceRenameRequest{"新名字"}));
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(renamed->name, "新名字");
  const auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(log[0].query, "");
  EXPECT_EQ(log[1].method, "PATCH");
  EXPECT_EQ(log[1].path, "/api/v1/devices/0e6f7b0a-1111-4222-8333-944455556666");
  // The dashed id takes 36 characters, which leaves 15 for the part before it. The path in the log
  // has 52, one more, because it begins with a slash.
  EXPECT_EQ(rest::device_path(id).size(), 51u);
  EXPECT_EQ(log[1].body, R"({"name":"新名字"})");
  EXPECT_EQ(log[1].header("content-type"), "application/json");
}

}  // namespace
}  // namespace vuru::core::auth::test
