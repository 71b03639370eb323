/*
 * Checks which requests fill the account overview, a usage summary plus a platform overview, and
 * what is left of it when a request fails. The tests prepare answers in the fake service, trigger
 * a fetch by signing in or by calling refresh_account_overview, then compare request counts,
 * warning events and state_->account_overview(). The permissions answer decides whether the
 * platform overview is requested, while the summary is fetched regardless. A refresh does not keep
 * old values: a member whose fetch failed or was not made ends up empty.
 */
#include "desktop/app_state/app_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/usage/usage_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// The answers are prepared before auth_restore because restoring the session itself sets off the
// fetches. One sign-in must cost exactly one request of each kind.
TEST_F(UsageTest, SignInFetchesTheSummaryAndTheOverview) {
  usage_->answer_account_summary();
  usage_->answer_platform_overview();
  usage_->grant_platform_overview(true);
  store_signed_in_credential();
  ASSERT_TRUE(call("auth_restore").resolved);
  EXPECT_TRUE(overview_warnings(take_events()).empty());
  EXPECT_EQ(sent_to(FakeUsage::kAccountSummary), 1u);
  EXPECT_EQ(sent_to(FakeUsage::kPermissions), 1u);
  EXPECT_EQ(sent_to(FakeUsage::kPlatformOverview), 1u);
  const AccountOverview overview = state_->account_overview();
  ASSERT_TRUE(overview.usage);
  EXPECT_EQ(overview.usage->timezone_name, "Asia/Shanghai");
  ASSERT_TRUE(overview.platform_overview);
  EXPECT_EQ(overview.platform_overview->registered_user_count, 10u);
  ASSERT_TRUE(overview.synchronized_at);
  EXPECT_TRUE(core::Timestamp::parse_rfc3339(*overview.synchronized_at)) << *overview.synchronized_at;
  expect_clean_audit();
}

// The flag's second member is raw JSON, so the fourth row holds the string "yes" and not a
// boolean. Only the value true together with a true third member leads to a request; an empty list
// counts as not granted.
TEST_F(UsageTest, OverviewIsFetchedOnlyForAGrantedEffectiveFlag) {
  struct Case {
    std::string flags;  // the permissions body
    bool overview_requested;
  };
  const std::vector<Case> cases = {
      {FakeUsage::permissions_json({{"internal.platform_overview.enabled", "true", true}}), true},
      {FakeUsage::permissions_json({{"internal.platform_overview.enabled", "true", false}}), false},
      {FakeUsage::permissions_json({{"internal.platform_overview.enabled", "false", true}}), false},
      {FakeUsage::permissions_json({{"internal.platform_overview.enabled", "\"yes\"", true}}), false},
      {FakeUsage::permissions_json({}), false},
  };
  usage_->answer_account_summary();
  usage_->answer_platform_overview();
  go_online();
  for (const auto& c : cases) {
    usage_->answer_permissions(c.flags);
    // go_online() and the earlier rows have already sent requests, so each row compares with
    // counts taken just before its refresh.
    const std::size_t summaries = sent_to(FakeUsage::kAccountSummary);
    const std::size_t overviews = sent_to(FakeUsage::kPlatformOverview);
    run(state_->refresh_account_overview(core::Timestamp::now_utc()));
    // Not holding the permission is a normal condition and must not warn.
    EXPECT_TRUE(overview_warnings(take_events()).empty()) << c.flags;
    EXPECT_EQ(sent_to(FakeUsage::kAccountSummary), summaries + 1);
    EXPECT_EQ(sent_to(FakeUsage::kPlatformOverview), overviews + (c.overview_requested ? 1 : 0)) << c.flags;

    const AccountOverview overview = state_->account_overview();
    ASSERT_TRUE(overview.usage);
    EXPECT_EQ(overview.usage->timezone_name, "Asia/Shanghai");
    // The first row fills the overview and the second withholds it, so this also proves that a
    // refresh without the permission clears the earlier value.
    EXPECT_EQ(overview.platform_overview.has_value(), c.overview_requested);
    ASSERT_TRUE(overview.synchronized_at);
    EXPECT_TRUE(core::Timestamp::parse_rfc3339(*overview.synchronized_at)) << *overview.synchronized_at;
  }
  expect_clean_audit();
}

// The steps build on one another: each refresh starts from the state and the warning history that
// the previous one left.
TEST_F(UsageTest, FailedFetchesPublishWarningsAndLeaveTheirMembersNone) {
  usage_->answer_account_summary();
  usage_->answer_platform_overview();
  usage_->grant_platform_overview(true);
  go_online();
  ASSERT_TRUE(state_->account_overview().usage);
  ASSERT_TRUE(state_->account_overview().platform_overview);

  // The summary fails: its warning, the overview is still fetched, the old summary is gone.
  usage_->fail_next(FakeUsage::kAccountSummary, 503);
  run(state_->refresh_account_overview(core::Timestamp::now_utc()));
  auto warnings = overview_warnings(take_events());
  ASSERT_EQ(warnings.size(), 1u);
  // The comparison stops at the colon, leaving the detail that follows it open.
  EXPECT_TRUE(warnings[0].starts_with("warning USAGE_SUMMARY_UNAVAILABLE 账号用量暂时无法加载：服务端请求失败（HTTP 503，SERVICE_UNAVAILABLE）："))
      << warnings[0];
  EXPECT_FALSE(state_->account_overview().usage);
  EXPECT_TRUE(state_->account_overview().platform_overview);

  // The overview fails: its warning, the overview none. The same failure again with no success
  // between is not shown a second time.
  usage_->fail_next(FakeUsage::kPlatformOverview, 500);
  run(state_->refresh_account_overview(core::Timestamp::now_utc()));
  warnings = overview_warnings(take_events());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("warning PLATFORM_OVERVIEW_UNAVAILABLE Internal平台概览暂时无法加载：")) << warnings[0];
  // The failure was armed for a single request, so this refresh gets the summary again and brings
  // back the member the previous step had lost.
  EXPECT_TRUE(state_->account_overview().usage);
  EXPECT_FALSE(state_->account_overview().platform_overview);
  usage_->fail_next(FakeUsage::kPlatformOverview, 500);
  run(state_->refresh_account_overview(core::Timestamp::now_utc()));
  // Only the warning is held back the second time.
  EXPECT_TRUE(overview_warnings(take_events()).empty());

  // A flag list that cannot be read does not show the permission held: no overview request and
  // no warning about an internal page the account may not have (a service without the list
  // answers 404 for every account).
  for (const std::uint16_t status : {404, 500}) {
    // A missing list (404) and a failing service (500) must have the same effect, and neither may
    // hold up the summary, which is still filled.
    usage_->fail_next(FakeUsage::kPermissions, status);
    const std::size_t overviews = sent_to(FakeUsage::kPlatformOverview);
    run(state_->refresh_account_overview(core::Timestamp::now_utc()));
    EXPECT_TRUE(overview_warnings(take_events()).empty()) << status;
    EXPECT_EQ(sent_to(FakeUsage::kPlatformOverview), overviews) << status;
    EXPECT_TRUE(state_->account_overview().usage);
    EXPECT_FALSE(state_->account_overview().platform_overview);
  }
  expect_clean_audit();
}

}  // namespace
}  // namespace vuru::desktop::test
