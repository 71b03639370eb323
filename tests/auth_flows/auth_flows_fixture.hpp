#pragma once
// The sign-in tests' fixture: the application-state fixture (headless desktop driver, a real
// AppState on the fake service's plain listener, recording realtime and local-routing stand-ins)
// with the fake's login endpoints (FakeLogin) for this device and one account, "alice".

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/device_identity/device_identity.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_login.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeLogin;

inline constexpr std::string_view kAlicePhone = "13800001111";

class AuthFlowsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    if (HasFatalFailure()) return;
    login_.emplace(fake_, *session_, core::device_identity::public_key_base64url(*state_->services()->device_identity));
    login_->add_account({"alice", "correct horse", "+86", std::string(kAlicePhone)});
  }

  void TearDown() override {
    if (!login_) return;
    for (const auto& fault : login_->faults()) ADD_FAILURE() << "fake login saw: " << fault;
  }

  // Calls `name` with {"request": <request_json>}.
  vuru::testing::IpcReply call_with(std::string_view name, std::string_view request_json) {
    return call(name, std::string(R"({"request":)") + std::string(request_json) + "}");
  }

  // The argument-rejection text of a rejected call (a JSON string), or "" with a failure.
  static std::string rejection_text(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto value = reply.value();
    if (!value.is_string()) {
      ADD_FAILURE() << "not a text rejection: " << reply.json;
      return {};
    }
    return std::string(value.as_string());
  }

  // The CommandError object of a rejected call.
  static boost::json::object command_error(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto value = reply.value();
    if (!value.is_object()) {
      ADD_FAILURE() << "not a CommandError: " << reply.json;
      return {};
    }
    return value.as_object();
  }
  static void expect_error(const vuru::testing::IpcReply& reply, std::string_view category, std::string_view code,
                           std::string_view message) {
    const auto error = command_error(reply);
    if (error.empty()) return;
    EXPECT_EQ(error.at("category").as_string(), category) << reply.json;
    EXPECT_EQ(error.at("code").as_string(), code) << reply.json;
    EXPECT_EQ(error.at("message").as_string(), message) << reply.json;
  }

  static boost::json::object resolved_object(const vuru::testing::IpcReply& reply) {
    EXPECT_TRUE(reply.resolved) << reply.json;
    const auto value = reply.value();
    if (!value.is_object()) return {};
    return value.as_object();
  }

  // The session part of app_get_state.
  boost::json::object auth_of_state() {
    const auto reply = call("app_get_state");
    const auto snapshot = resolved_object(reply);
    return snapshot.contains("auth") ? snapshot.at("auth").as_object() : boost::json::object{};
  }

  // Runs the public SMS chain for `scene` and the phone: human challenge, answer, SMS send, code
  // check. Returns the verified SMS challenge id ("" after a failure).
  std::string verified_sms(std::string_view scene, std::string_view phone = kAlicePhone) {
    const auto challenge = resolved_object(call("auth_human_challenge_create"));
    if (challenge.empty()) return {};
    const boost::json::object answer{{"challenge_id", challenge.at("challenge_id")},
                                     {"answer", FakeLogin::kHumanAnswer},
                                     {"scene", scene},
                                     {"country_code", "+86"},
                                     {"phone_number", phone}};
    const auto grant = resolved_object(call_with("auth_human_challenge_verify", boost::json::serialize(answer)));
    if (grant.empty()) return {};
    const boost::json::object send{{"flow_id", grant.at("flow_id")}};
    const auto sms = resolved_object(call_with("auth_sms_send", boost::json::serialize(send)));
    if (sms.empty()) return {};
    const boost::json::object verify{{"challenge_id", sms.at("challenge_id")}, {"code", FakeLogin::kSmsCode}};
    const auto verified = resolved_object(call_with("auth_sms_verify", boost::json::serialize(verify)));
    if (verified.empty() || !verified.at("verified").as_bool()) {
      ADD_FAILURE() << "the SMS code was not verified";
      return {};
    }
    return std::string(sms.at("challenge_id").as_string());
  }

  // The JSON body of the last request to `path` (an empty object when there was none).
  boost::json::object last_body(std::string_view path) {
    boost::json::object out;
    for (const auto& r : fake_.rest().requests()) {
      if (r.path != path) continue;
      boost::system::error_code ec;
      auto parsed = boost::json::parse(r.body, ec);
      out = (!ec && parsed.is_object()) ? parsed.as_object() : boost::json::object{};
    }
    return out;
  }

  std::size_t count_path(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  // Every request to a path under these prefixes.
  std::size_t public_requests() {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) {
      n += (r.path.starts_with("/api/v1/auth/") && r.path != "/api/v1/auth/refresh" && r.path != "/api/v1/auth/session" &&
            r.path != "/api/v1/auth/logout") ||
           r.path.starts_with("/api/v1/public/");
    }
    return n;
  }

  std::optional<FakeLogin> login_;
};

}  // namespace vuru::desktop::test
