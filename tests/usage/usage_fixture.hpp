/*
 * Adds the usage endpoints to the fake service of the application-state fixture, and turns
 * replies, events and requests into plain strings and counts that a test can compare directly.
 */
#pragma once
// The usage tests' fixture: the application-state fixture with the fake's usage endpoints.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeUsage;

class UsageTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    usage_.emplace(fake_);
  }

  // When the error is no object or lacks the key, the whole reply text is returned, so a failed
  // comparison shows what came back. A member that is no string comes back as JSON text.
  std::string error_field(const vuru::testing::IpcReply& reply, std::string_view key) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    const auto v = reply.value();
    if (!v.is_object() || !v.as_object().contains(key)) return reply.json;
    const auto& member = v.at(key);
    return member.is_string() ? std::string(member.as_string()) : boost::json::serialize(member);
  }
  // The notifications of the account-overview refresh, as "level code message".
  static std::vector<std::string> overview_warnings(const std::vector<events::AppEvent>& all) {
    std::vector<std::string> out;
    for (const auto& line : notifications(all)) {
      if (line.find("USAGE_SUMMARY_UNAVAILABLE") != std::string::npos ||
          line.find("PLATFORM_OVERVIEW_UNAVAILABLE") != std::string::npos)
        out.push_back(line);
    }
    return out;
  }
  std::size_t sent_to(std::string_view path) { return usage_->requests_to(path).size(); }

  // Built from fake_ in SetUp, after the base fixture's own set-up; sent_to dereferences it
  // without a check.
  std::optional<FakeUsage> usage_;
};

}  // namespace vuru::desktop::test
