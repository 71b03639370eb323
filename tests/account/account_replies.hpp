#pragma once
// What the account tests read from a reply and from the fake's account endpoints, for the
// application-state fixture and the context fixture alike.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_account.hpp"

namespace vuru::desktop::test {

inline std::string code_of(const vuru::testing::IpcReply& reply) {
  const auto v = reply.value();
  return v.is_object() && v.as_object().contains("code") ? std::string(v.at("code").as_string()) : reply.json;
}
inline std::string message_of(const vuru::testing::IpcReply& reply) {
  const auto v = reply.value();
  return v.is_object() && v.as_object().contains("message") ? std::string(v.at("message").as_string()) : reply.json;
}
inline void expect_error(const vuru::testing::IpcReply& reply, std::string_view category, std::string_view code,
                         std::string_view message) {
  ASSERT_FALSE(reply.resolved) << reply.json;
  const auto v = reply.value();
  ASSERT_TRUE(v.is_object()) << reply.json;
  EXPECT_EQ(v.at("category").as_string(), category) << reply.json;
  EXPECT_EQ(v.at("code").as_string(), code) << reply.json;
  EXPECT_EQ(v.at("message").as_string(), message) << reply.json;
}
// The last request the account endpoints received with `method` at `path`.
inline std::optional<vuru::test::FakeRequest> last_request(const vuru::test::FakeAccount& account,
                                                           std::string_view method, std::string_view path) {
  auto all = account.requests(method, path);
  if (all.empty()) return std::nullopt;
  return all.back();
}

}  // namespace vuru::desktop::test
