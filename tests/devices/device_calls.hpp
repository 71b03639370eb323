#pragma once
// What the device tests do over either fixture, the application state's (devices_fixture.hpp) or
// the device context's (device_context_fixture.hpp): the fake's device endpoints, an elevation
// obtained through the two elevation commands, and readings of the replies and the requests sent.
// `Base` has call(), fake_ and session_.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_devices.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeDevices;

template <class Base>
class DeviceCalls : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    devices_.emplace(this->fake_, *this->session_);
  }

  // Online, with a grant of `remaining` operations obtained through the two elevation commands.
  void elevate(std::uint32_t remaining, std::string expires_at = "2099-01-01T00:00:00Z") {
    const auto challenge = devices_->answer_elevation_sms_challenge();
    auto sms = this->call("device_elevation_sms_create");
    ASSERT_TRUE(sms.resolved) << sms.json;
    ASSERT_EQ(sms.value().at("challenge_id").as_string(), challenge);
    devices_->issue_elevation(remaining, std::move(expires_at));
    auto issued = this->call("device_elevation_issue",
                             R"({"request":{"sms_challenge_id":")" + challenge + R"(","code":"123456"}})");
    ASSERT_TRUE(issued.resolved) << issued.json;
  }

  std::string error_code(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
  }
  std::string error_message(const vuru::testing::IpcReply& reply) {
    const auto v = reply.value();
    return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
  }
  vuru::test::FakeRequest last_request_to(std::string_view path) {
    vuru::test::FakeRequest last;
    for (auto& r : this->fake_.rest().requests()) {
      if (r.path == path) last = std::move(r);
    }
    return last;
  }
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : this->fake_.rest().requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  std::optional<FakeDevices> devices_;
};

}  // namespace vuru::desktop::test
