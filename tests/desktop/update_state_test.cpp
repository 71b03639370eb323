/*
 * Checks the slot that holds the client's update state: a write stores the state and hands an
 * event to the callback given at construction, and an error is recorded on top of what was there.
 * One test reads the initial state through the desktop command instead, which fixes the JSON the
 * pages receive.
 */
#include "desktop/update/update_state.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <vector>

#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::update {
namespace {

// The callback appends to published, so published is declared first and outlives the slot.
struct SlotFixture : ::testing::Test {
  std::vector<events::AppEvent> published;
  UpdateStateSlot slot{[this](events::AppEvent e) { published.push_back(std::move(e)); }};
};

TEST(UpdateStateCommandTest, StartsIdleWithEveryOptionalMemberNull) {
  testing::DesktopDriver desktop;
  desktop.manage_state();
  const auto reply = desktop.call("update_get_state");
  ASSERT_TRUE(reply.resolved);
  // Compared as text, so the member order counts too, and an unset member must appear as null
  // instead of being left out.
  EXPECT_EQ(reply.json,
            R"({"status":"idle","current_version":"1.0.4","available_version":null,"notes":null,)"
            R"("downloaded_bytes":0,"total_bytes":null,"error_code":null,"message":null})");
}

TEST_F(SlotFixture, AnErrorKeepsTheDownloadAndReturnsTheSameCodeAndMessage) {
  UpdateState downloading = UpdateState::initial();
  downloading.status = "downloading";
  downloading.available_version = "1.0.5";
  downloading.notes = "修复";
  downloading.downloaded_bytes = 10;
  downloading.total_bytes = 100;
  slot.set(downloading);

  const auto error = record_update_error(slot, "UPDATE_CHECK_FAILED", "检查更新失败", true);
  const UpdateState now = slot.current();
  EXPECT_EQ(now.status, "error");
  EXPECT_EQ(now.available_version, "1.0.5");
  EXPECT_EQ(now.notes, "修复");
  EXPECT_EQ(now.downloaded_bytes, 10u);
  EXPECT_EQ(now.total_bytes, 100u);
  EXPECT_EQ(now.error_code, "UPDATE_CHECK_FAILED");
  EXPECT_EQ(now.message, "检查更新失败");
  EXPECT_EQ(error.category, "DESKTOP");
  EXPECT_EQ(error.code, "UPDATE_CHECK_FAILED");
  EXPECT_EQ(error.message, "检查更新失败");
  EXPECT_TRUE(error.retryable);
  EXPECT_FALSE(error.status.has_value());
  // One event comes from the set above and one from the error, so recording an error publishes
  // exactly once.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].kind, events::EventKind::update_state);
  EXPECT_EQ(published[1].payload.at("status"), "error");
}

TEST_F(SlotFixture, APoisonedLockReadsTheFallbackAndStillPublishesWrites) {
  slot.poison_for_test();
  EXPECT_EQ(slot.current(), unavailable_state());
  EXPECT_EQ(slot.current().error_code, "UPDATE_STATE_UNAVAILABLE");
  EXPECT_EQ(slot.current().message, "客户端更新状态暂时不可用");
  UpdateState checking = UpdateState::initial();
  checking.status = "checking";
  slot.set(checking);
  // Poisoning and reading publish nothing; the only event is the write's.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.at("status"), "checking");
  // The write reached the callback but not the readers, who still get the fallback and its error
  // status.
  EXPECT_EQ(slot.current().status, "error");
}

}  // namespace
}  // namespace vuru::desktop::update
