/*
 * Drives a RequestDebugger through its public calls and checks what each call returns, what ends
 * up in the stored record and which events reach a subscriber. A test builds its own debugger,
 * subscribes before the calls it wants to observe, then compares the drained event types with the
 * expected list in order. Draining consumes the events, so a second drain in the same test reports
 * only what happened since the first. Two tests reach past the public calls, to the store or to
 * deliberately damaged locks, because those states cannot be produced otherwise.
 */
#include "core/capture/request_debugger.hpp"

#include <gtest/gtest.h>

#include "capture_fixture.hpp"
#include "core/log/log.hpp"

namespace vuru::core::capture {
namespace {

using testing::drain_types;
using testing::test_id;
using testing::test_start;

using Types = std::vector<std::string>;

TEST(RequestDebugger, RecordsABeginAndItsCompletionWithTwoEvents) {
  auto debugger = RequestDebugger::new_default();
  auto rx = debugger->subscribe();
  const auto id = debugger->begin_record(test_start(test_id(1)));
  ASSERT_TRUE(id);
  // The completion lists headers, body and status code in that order. The body goes through
  // body_preview first, so the debugger's preview limit has been applied before the record keeps
  // it.
  debugger->complete_with_response(*id, {{{"content-type", "text/plain"}}, debugger->body_preview("ok"), 200});
  EXPECT_EQ(drain_types(rx), (Types{"created", "updated"}));
  // There are two layers to unwrap: value() takes the optional out of the call's result, and the
  // star takes the record out of the optional.
  const CaptureRecord record = *debugger->get_record(*id).value();
  EXPECT_EQ(record.status, RequestExecutionStatus::completed);
  EXPECT_EQ(record.response_body.bytes, "ok");
  EXPECT_EQ(record.billable, true);
}

TEST(RequestDebugger, PausingAndProjectSwitchesDecideWhatIsCapturedAndAnnounceOnlyChanges) {
  auto debugger = RequestDebugger::new_default();
  auto rx = debugger->subscribe();
  EXPECT_TRUE(debugger->set_paused(true).value().paused);
  // Pausing twice succeeds twice, but the drain below finds a single control_changed: an event
  // marks a change of state, not a call.
  EXPECT_TRUE(debugger->set_paused(true).value().paused);
  EXPECT_FALSE(debugger->may_record(test_id(1)));
  EXPECT_FALSE(debugger->begin_record(test_start(test_id(1))));
  EXPECT_EQ(drain_types(rx), (Types{"control_changed"}));
  ASSERT_TRUE(debugger->set_paused(false));
  EXPECT_TRUE(debugger->may_record(test_id(1)));
  EXPECT_TRUE(debugger->begin_record(test_start(test_id(1))));
  EXPECT_EQ(drain_types(rx), (Types{"control_changed", "created"}));

  ASSERT_TRUE(debugger->set_project_enabled(test_id(9), false));
  ASSERT_TRUE(debugger->set_project_enabled(test_id(3), false));
  const CaptureControlState state = debugger->control_state().value();
  // The ids come back in ascending order although 9 was disabled before 3, so the state's text
  // does not depend on the order of the switches.
  EXPECT_EQ(state.disabled_project_ids, (std::vector<Uuid>{test_id(3), test_id(9)}));
  EXPECT_FALSE(debugger->may_record(test_id(3)));
  EXPECT_TRUE(debugger->may_record(test_id(4)));
  EXPECT_FALSE(debugger->begin_record(test_start(test_id(3))));
  ASSERT_TRUE(debugger->set_project_enabled(test_id(3), true));
  EXPECT_TRUE(debugger->may_record(test_id(3)));
  ASSERT_TRUE(debugger->set_project_enabled(test_id(4), true));  // never disabled: no event
  // Four switches give three events: 9 off, 3 off and 3 on. The refused begin_record for project 3
  // adds no "created".
  EXPECT_EQ(drain_types(rx), (Types{"control_changed", "control_changed", "control_changed"}));
  EXPECT_EQ(to_json_text(debugger->control_state().value()),
            R"({"paused":false,"disabled_project_ids":[")" + test_id(9).to_string() + R"("]})");
}

TEST(RequestDebugger, APublicReplayInheritsItsOriginOnceThroughTheDerivation) {
  auto debugger = RequestDebugger::new_default();
  CaptureRecordStart original = test_start(test_id(1));
  original.source_ip = "198.51.100.4";
  // With this member cleared, the address expected on the replay has to be the original's
  // source_ip.
  original.origin_source_ip.reset();
  const Uuid origin = *debugger->begin_record(original);
  const Uuid developer_request = test_id(500);
  ASSERT_TRUE(debugger->register_derivation(developer_request, origin));

  CaptureRecordStart replay = test_start(test_id(1));
  replay.developer_request_id = developer_request;
  replay.origin_source_ip.reset();
  const CaptureRecord first = *debugger->get_record(*debugger->begin_record(replay)).value();
  EXPECT_EQ(first.origin_capture_id, origin);
  EXPECT_EQ(first.origin_source_ip, "198.51.100.4");
  // The same start is recorded a second time. The first replay used up the derivation, so this one
  // gets neither the origin id nor its address.
  const CaptureRecord second = *debugger->get_record(*debugger->begin_record(replay)).value();
  EXPECT_EQ(second.origin_capture_id, std::nullopt);
  EXPECT_EQ(second.origin_source_ip, std::nullopt);

  // Registration looks the origin up first; 404 was never recorded, so the call fails instead of
  // storing a link to nothing.
  auto missing = debugger->register_derivation(test_id(501), test_id(404));
  ASSERT_FALSE(missing);
  EXPECT_EQ(testing::message_of(missing.error()), "原始 Capture 不存在或已被内存淘汰");
}

TEST(RequestDebugger, DerivationsStayWithinTheirBoundAndClearingForgetsThem) {
  auto debugger = RequestDebugger::new_default();
  const Uuid origin = *debugger->begin_record(test_start(test_id(1)));
  for (int n = 0; n < 300; ++n) {
    // Each pass registers a new developer request id, 1000 to 1299, for one origin. Registration
    // keeps succeeding at the bound, so room is made rather than the newcomer refused.
    ASSERT_TRUE(debugger->register_derivation(test_id(1000 + n), origin));
    EXPECT_LE(debugger->derivation_count_for_test(), kMaxCaptureDerivations);
  }
  // Equality needs kMaxCaptureDerivations to be at most 300; with a larger bound the loop would
  // have to run longer.
  EXPECT_EQ(debugger->derivation_count_for_test(), kMaxCaptureDerivations);
  ASSERT_TRUE(debugger->clear_all());
  EXPECT_EQ(debugger->derivation_count_for_test(), 0u);
}

TEST(RequestDebugger, DeleteAndClearAnnounceAsDocumented) {
  auto debugger = RequestDebugger::new_default();
  auto rx = debugger->subscribe();
  const Uuid id = *debugger->begin_record(test_start(test_id(1)));
  EXPECT_FALSE(debugger->remove(test_id(77)).value());
  EXPECT_TRUE(debugger->remove(id).value());
  EXPECT_FALSE(debugger->remove(id).value());
  // Clearing announces itself even when there is nothing to clear: project 42 never had a record,
  // and the store is already empty at clear_all. Removing an unknown id, in contrast, returns
  // false and stays silent.
  ASSERT_TRUE(debugger->clear_project(test_id(42)));
  ASSERT_TRUE(debugger->clear_all());
  EXPECT_EQ(drain_types(rx), (Types{"created", "deleted", "project_cleared", "all_cleared"}));
}

TEST(RequestDebugger, ACompletionOfAnEvictedRecordIsLoggedWithoutAnUpdate) {
  std::vector<std::string> lines;
  // The warn filter keeps less severe messages out, which the exact count of one line below relies
  // on.
  log::capture_for_test(&lines, *log::Filter::parse("warn"));
  auto debugger = RequestDebugger::new_default();
  // A global and a project limit of one record make the second begin_record evict the first. The
  // subscription comes afterwards, so the event list starts with the records.
  ASSERT_TRUE(debugger->apply_limits({1, 1, 134217728, 262144}));
  auto rx = debugger->subscribe();
  const Uuid first = *debugger->begin_record(test_start(test_id(1)));
  ASSERT_TRUE(debugger->begin_record(test_start(test_id(1))));  // evicts the first
  debugger->complete_with_response(first, {{}, {}, 200});
  // Neither the eviction nor the failed completion sends an event; the log line is the trace of
  // the latter.
  EXPECT_EQ(drain_types(rx), (Types{"created", "created"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("无法完成请求调试响应记录"), std::string::npos);
  log::install(log::Filter::default_filter());
}

TEST(RequestDebugger, LimitsCutBodiesAndAnInvalidSetChangesNothing) {
  auto debugger = RequestDebugger::new_default();
  const CaptureBody cut = debugger->body_preview(std::string(300000, 'b'));
  EXPECT_EQ(cut.bytes.size(), 262144u);
  EXPECT_EQ(cut.total_size, 300000u);
  EXPECT_TRUE(cut.truncated);
  // A body of exactly 262144 bytes is kept whole, so truncation starts one byte above the limit.
  EXPECT_FALSE(debugger->body_preview(std::string(262144, 'b')).truncated);

  // The project limit 600 exceeds the global 500. The preview limit 1024 would be valid by itself,
  // yet it is not taken over: a set of limits applies whole or not at all.
  auto refused = debugger->apply_limits({500, 600, 134217728, 1024});
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::message_of(refused.error()), "Capture单项目记录限制不能大于全局限制");
  EXPECT_EQ(debugger->body_preview_limit(), 262144u);
  const CaptureStats stats = debugger->apply_limits({400, 100, 1 << 20, 1024}).value();
  EXPECT_EQ(stats.body_preview_limit_bytes, 1024u);
  EXPECT_EQ(debugger->body_preview_limit(), 1024u);
}

TEST(RequestDebugger, SameDomainRequestsCarryTheirOwnColumn) {
  auto debugger = RequestDebugger::new_default();
  CaptureRecordStart start = test_start(test_id(1));
  start.request_id = test_id(321).to_string();
  // A nonzero time is set on purpose, so that the 0 expected below shows it was overwritten.
  start.server_received_at_ms = 5;
  mark_same_domain_request(start);
  // The call goes through the CaptureHooks base, the interface RequestDebugger implements, rather
  // than through the class itself.
  CaptureHooks& hooks = *debugger;
  const CaptureRecord r = *debugger->get_record(*hooks.begin_record(std::move(start))).value();
  EXPECT_EQ(r.execution_route, CaptureExecutionRoute::LOCAL_SAME_DOMAIN);
  EXPECT_EQ(r.source_kind, CaptureSourceKind::LOCAL_DEVELOPER);
  EXPECT_EQ(r.request_origin, CaptureRequestOrigin::EXTERNAL_REQUEST);
  EXPECT_FALSE(r.billable);
  EXPECT_EQ(r.source_ip, "127.0.0.1");
  EXPECT_EQ(r.origin_source_ip, "127.0.0.1");
  EXPECT_EQ(r.server_received_at_ms, 0);
  EXPECT_EQ(r.server_dispatched_at_ms, 0);
  EXPECT_EQ(r.developer_request_id, std::nullopt);
}

TEST(RequestDebugger, DamagedControlLockSkipsCaptureAndFailsControlCalls) {
  auto debugger = RequestDebugger::new_default();
  debugger->poison_control_for_test();
  EXPECT_FALSE(debugger->begin_record(test_start(test_id(1))));
  EXPECT_EQ(testing::message_of(debugger->set_paused(true).error()), "请求调试器控制状态锁已经损坏");
  // begin_record yields nothing while the control lock is damaged, so the origin is put straight
  // into the store. Its presence rules out the missing-origin refusal as the error of the last
  // call.
  ASSERT_TRUE(debugger->store_for_test().insert(testing::test_record(5, test_id(1))));
  debugger->poison_derivations_for_test();
  EXPECT_EQ(testing::message_of(debugger->register_derivation(test_id(2), test_id(5)).error()), "请求派生关系内存锁已经损坏");
}

}  // namespace
}  // namespace vuru::core::capture
