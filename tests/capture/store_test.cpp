/*
 * Exercises the in-memory record store directly: limit checks, eviction, the running memory
 * estimate, completions, listing, removal and damaged locks. Records go in through insert, are
 * finished by one of the completion calls, and leave by removal, clearing or eviction. The tests
 * read the outcome back through get, the summaries and stats. Age means insertion order here, and
 * the small numbers given to test_id make it visible which record was evicted.
 */
#include "core/capture/store.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"

namespace vuru::core::capture {
namespace {

using testing::test_id;
using testing::test_record;

// The limits must be valid, since value() is taken without a check. Left out, they are the
// defaults the tests count on: 500 records overall and 200 per project.
std::shared_ptr<InMemoryRequestDebugStore> make_store(RequestDebuggerLimits limits = {}) {
  return InMemoryRequestDebugStore::create(limits).value();
}

// Tells a missing record from a present one. It needs a working data lock, because a failed get
// has no value to take.
bool holds(const InMemoryRequestDebugStore& store, int n) { return store.get(test_id(n)).value().has_value(); }

TEST(CaptureLimits, ChecksInOrderAndLetsEqualValuesPass) {
  struct Case {
    RequestDebuggerLimits limits;
    std::string message;  // empty: valid
  };
  // Several cases break more than one rule, and the expected message shows which check comes
  // first: with four zeros the global count is named, and with {500, 200, 0, 0} the budget is
  // named before the preview.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, "Capture全局记录数量必须大于0"},
      {{500, 0, 1, 1}, "Capture单项目记录数量必须大于0"},
      {{500, 600, 134217728, 262144}, "Capture单项目记录限制不能大于全局限制"},
      {{500, 200, 0, 0}, "Capture内存预算必须大于0"},
      {{500, 200, 1, 0}, "Capture Body预览限制必须大于0"},
      {{500, 200, 134217728, 134217729}, "Capture Body预览限制不能大于全局内存预算"},
      {{500, 500, 134217728, 134217728}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto checked = validate_limits(c.limits);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.limits.global_record_limit;
    } else {
      ASSERT_FALSE(checked) << c.message;
      EXPECT_EQ(testing::message_of(checked.error()), c.message);
      // Creating a store applies the same rules, so no store can start with limits that
      // validate_limits refuses.
      EXPECT_FALSE(InMemoryRequestDebugStore::create(c.limits));
    }
  }
}

TEST(CaptureStore, ProjectLimitEvictsThatProjectsOldestEvenWhenOthersAreOlder) {
  auto store = make_store();
  const Uuid a = test_id(1), b = test_id(2);
  ASSERT_TRUE(store->insert(test_record(1, b)));  // oldest overall, another project
  // This brings project A exactly to its limit of 200, with nothing evicted yet.
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(store->insert(test_record(100 + n, a)));
  ASSERT_TRUE(store->insert(test_record(300, a)));  // A's 201st
  EXPECT_TRUE(holds(*store, 1));
  // Record 100 is A's oldest and makes way for 300. Record 1 is older still but belongs to B, so
  // it stays, and the total is 200 + 1 = 201.
  EXPECT_FALSE(holds(*store, 100));
  EXPECT_TRUE(holds(*store, 101));
  EXPECT_EQ(store->list_project_summaries(a).value().size(), 200u);
  EXPECT_EQ(store->stats().value().record_count, 201u);
}

TEST(CaptureStore, GlobalLimitEvictsTheOldestOverall) {
  auto store = make_store();
  // The 500 records spread over five projects, 100 each. That is below the project limit of 200,
  // so only the global limit can evict at the next insert.
  for (int n = 0; n < 500; ++n) ASSERT_TRUE(store->insert(test_record(n, test_id(1 + n % 5))));
  ASSERT_TRUE(store->insert(test_record(500, test_id(3))));
  // Record 0 goes although it is in project 1 and the new record in project 3: the global limit
  // does not look at projects.
  EXPECT_FALSE(holds(*store, 0));
  EXPECT_TRUE(holds(*store, 1));
  EXPECT_EQ(store->stats().value().record_count, 500u);
}

TEST(CaptureStore, ARecordOverTheBudgetEmptiesTheStore) {
  auto store = make_store({500, 200, 8192, 4096});
  ASSERT_TRUE(store->insert(test_record(1, test_id(1))));
  ASSERT_TRUE(store->insert(test_record(2, test_id(1))));
  CaptureRecord big = test_record(3, test_id(2));
  // The cut is given 9000 as its own limit, so the whole body is kept and exceeds the budget of
  // 8192.
  big.request_body = cut_body_preview(std::string(9000, 'x'), 9000);
  // The insert still reports success. Records 1 and 2 are gone afterwards, and so is the new one,
  // since it cannot fit even alone.
  ASSERT_TRUE(store->insert(std::move(big)));
  const CaptureStats stats = store->stats().value();
  EXPECT_EQ(stats.record_count, 0u);
  EXPECT_EQ(stats.estimated_memory_bytes, 0u);
}

TEST(CaptureStore, EstimateFollowsInsertsCompletionsAndRemovalsAndStaysInBudget) {
  const std::uint64_t budget = 64 * 1024;
  auto store = make_store({500, 200, budget, 16 * 1024});
  std::uint64_t expected = 0;
  for (int n = 0; n < 3; ++n) {
    CaptureRecord r = test_record(n, test_id(1));
    // The estimate has to be taken before the record is moved into the store.
    expected += estimate_memory_bytes(r);
    ASSERT_TRUE(store->insert(std::move(r)));
  }
  EXPECT_EQ(store->stats().value().estimated_memory_bytes, expected);

  CaptureResponseCompletion done{{{"content-type", "application/json"}}, cut_body_preview(std::string(16384, 'a'), 16384), 200};
  ASSERT_TRUE(store->complete_with_response(test_id(0), done));
  // Completing adds the body plus the header's name and value: 16384 + 12 + 16 = 16412 bytes. A
  // change to what the estimate counts has to be repeated in this sum.
  expected += 16384 + std::string_view("content-type").size() + std::string_view("application/json").size();
  EXPECT_EQ(store->stats().value().estimated_memory_bytes, expected);

  // Fill well past the budget: the estimate never exceeds it after an operation.
  for (int n = 10; n < 40; ++n) {
    ASSERT_TRUE(store->insert(test_record(n, test_id(2))));
    // The completion may fail only if the record is no longer held. Four completed records would
    // need at least 4 * 16412 = 65648 bytes, more than the budget of 65536, so this loop keeps
    // forcing evictions.
    ASSERT_TRUE(store->complete_with_response(test_id(n), done).has_value() || !holds(*store, n));
    EXPECT_LE(store->stats().value().estimated_memory_bytes, budget);
  }
  ASSERT_TRUE(store->clear_all());
  const CaptureStats cleared = store->stats().value();
  EXPECT_EQ(cleared.record_count, 0u);
  EXPECT_EQ(cleared.estimated_memory_bytes, 0u);
  EXPECT_EQ(cleared.memory_limit_bytes, budget);
}

TEST(CaptureStore, CompletionsSetTheStatusMembersAndRefuseUnknownIds) {
  auto store = make_store();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(store->insert(test_record(n, test_id(1))));
  ASSERT_TRUE(store->complete_with_response(test_id(1), {{}, {}, 204}));
  ASSERT_TRUE(store->complete_with_error(test_id(2), {"target", "LOCAL_TARGET_UNREACHABLE", "refused"}));
  // The caller gives just the message; the stage "request" and the code "REQUEST_CANCELLED"
  // checked below are filled in by the store.
  ASSERT_TRUE(store->mark_cancelled(test_id(3), "stopped"));

  const CaptureRecord ok = *store->get(test_id(1)).value();
  EXPECT_EQ(ok.status, RequestExecutionStatus::completed);
  EXPECT_EQ(ok.status_code, 204);
  EXPECT_TRUE(ok.completed_at && ok.duration_ms);
  const CaptureRecord failed = *store->get(test_id(2)).value();
  EXPECT_EQ(failed.status, RequestExecutionStatus::failed);
  // A failure leaves the status code empty instead of inventing one.
  EXPECT_EQ(failed.status_code, std::nullopt);
  EXPECT_EQ(failed.error_code, "LOCAL_TARGET_UNREACHABLE");
  const CaptureRecord cancelled = *store->get(test_id(3)).value();
  EXPECT_EQ(cancelled.error_stage, "request");
  EXPECT_EQ(cancelled.error_code, "REQUEST_CANCELLED");
  EXPECT_EQ(cancelled.error_message, "stopped");
  // A record's summary alone says the same as the summary of the whole record.
  for (int n = 1; n <= 3; ++n) {
    const auto summary = store->summary(test_id(n)).value();
    ASSERT_TRUE(summary) << n;
    // Comparing the JSON text covers each serialized member at once, so a member added to the
    // output is compared too.
    EXPECT_EQ(to_json_text(*summary), to_json_text(summary_of(*store->get(test_id(n)).value()))) << n;
  }
  EXPECT_EQ(store->summary(test_id(77)).value(), std::nullopt);

  // Completing an unknown id is an error and does not create a record; a second insert under a
  // used id is refused as well.
  auto unknown = store->complete_with_response(test_id(77), {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(testing::message_of(unknown.error()), "没有找到调试记录：" + test_id(77).to_string());
  auto duplicate = store->insert(test_record(1, test_id(1)));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(testing::message_of(duplicate.error()), "调试记录ID重复：" + test_id(1).to_string());
}

TEST(CaptureStore, ListsNewestFirstAndRemovesOnRequest) {
  auto store = make_store();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(store->insert(test_record(n, test_id(n == 2 ? 2 : 1))));
  const auto all = store->list_summaries().value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].capture_id, test_id(3));
  EXPECT_EQ(all[2].capture_id, test_id(1));
  const auto project = store->list_project_summaries(test_id(1)).value();
  ASSERT_EQ(project.size(), 2u);
  EXPECT_EQ(project[0].capture_id, test_id(3));

  EXPECT_FALSE(store->remove(test_id(99)).value());
  EXPECT_TRUE(store->remove(test_id(2)).value());
  EXPECT_FALSE(store->remove(test_id(2)).value());
  ASSERT_TRUE(store->clear_project(test_id(1)));
  EXPECT_EQ(store->stats().value().record_count, 0u);
}

TEST(CaptureStore, LoweringTheProjectLimitTrimsEveryProjectAtOnce) {
  auto store = make_store();
  for (int n = 0; n < 60; ++n) ASSERT_TRUE(store->insert(test_record(n, test_id(1 + n % 3))));
  // Lowering the limit evicts right away, without waiting for the next insert.
  ASSERT_TRUE(store->set_limits({500, 10, 134217728, 262144}));
  for (int p = 1; p <= 3; ++p) {
    const auto kept = store->list_project_summaries(test_id(p)).value();
    ASSERT_EQ(kept.size(), 10u);
    // The newest ten of the project remain.
    EXPECT_EQ(kept.back().capture_id, test_id(30 + (p - 1)));
  }
}

TEST(CaptureStore, DamagedLocksFailOrFallBackAsDocumented) {
  auto store = make_store();
  ASSERT_TRUE(store->insert(test_record(1, test_id(1))));
  // The limits lock is damaged first, while the data lock still works: set_limits fails, but stats
  // still answers, with the default of 500.
  store->poison_limits_for_test();
  EXPECT_EQ(testing::message_of(store->set_limits({}).error()), "Capture限制写锁已经损坏");
  EXPECT_EQ(store->stats().value().global_record_limit, 500u);
  // From here on reads of records return an error rather than an empty result.
  store->poison_data_for_test();
  EXPECT_EQ(testing::message_of(store->get(test_id(1)).error()), "请求调试器内存锁已经损坏");
  EXPECT_EQ(testing::message_of(store->list_summaries().error()), "请求调试器内存锁已经损坏");
  EXPECT_EQ(testing::message_of(store->summary(test_id(1)).error()), "请求调试器内存锁已经损坏");
}

}  // namespace
}  // namespace vuru::core::capture
