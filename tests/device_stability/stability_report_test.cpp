/*
 * Runs report_stable_device_signal against a fake service, with a temporary folder as the
 * filesystem root. The fixture writes a machine id and a vendor below that folder, so a test
 * starts with a signal that can be collected. A report reads those files, sends the signal by PUT
 * in the signed-in session and returns the service's answer. Tests that expect a request sign in
 * and prepare the answers first, then read the fake's request log.
 */
#include "core/device_stability/stability_report.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/auth/auth_test_support.hpp"

namespace vuru::core::device_stability {
namespace {

using auth::test::FakeAnswer;
using auth::test::run_to_completion;

constexpr std::string_view kPath = "/api/v1/devices/current/stability-signal";

class StabilityReportTest : public auth::test::AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a mutable string
    // and holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vuru-report-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    write("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // report() reads it.
    std::ofstream(root_ / relative) << text;
  }
  CoreResult<StabilityReport> report() { return run_to_completion(report_stable_device_signal(*auth_, root_)); }

  std::filesystem::path root_;
};

TEST_F(StabilityReportTest, SendsTheSignalAndReturnsTheAnswerWithTheSessionId) {
  const auto snapshot = sign_in();
  fake_.rest().answer({"PUT", std::string(kPath)}, FakeAnswer::json(R"({"signal_version":1,"associated_physical_device_count":3})"));
  auto reported = report();
  ASSERT_TRUE(reported) << reported.error().display();
  EXPECT_EQ(reported->session_id, snapshot.session_id);
  EXPECT_EQ(reported->response.associated_physical_device_count, 3u);
  const auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 1u);
  // Collected again from the same root, so the body is compared with the collector's own result
  // and not with a fixed digest.
  const auto expected = collect_stable_device_signal(root_);
  ASSERT_TRUE(expected);
  EXPECT_EQ(log[0].body, json::to_text(*expected).value());
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  expect_clean_audit();
}

TEST_F(StabilityReportTest, RejectionIsRefreshedOnceAndASecondRejectionIsFinal) {
  sign_in();
  const std::string reject = R"({"code":"ACCESS_TOKEN_EXPIRED"})";
  // The queued 401 is used up by the first attempt; the retry after the refresh then meets the
  // standing answer below.
  fake_.rest().enqueue({"PUT", std::string(kPath)}, FakeAnswer::json(reject, 401));
  fake_.rest().answer({"PUT", std::string(kPath)}, FakeAnswer::json(R"({"signal_version":1,"associated_physical_device_count":1})"));
  session_.arm_refresh();
  ASSERT_TRUE(report());

  fake_.rest().enqueue({"PUT", std::string(kPath)}, FakeAnswer::json(reject, 401));
  fake_.rest().enqueue({"PUT", std::string(kPath)}, FakeAnswer::json(reject, 401));
  session_.arm_refresh();
  auto twice = report();
  ASSERT_FALSE(twice);
  EXPECT_EQ(api_error(twice.error())->code, "ACCESS_TOKEN_EXPIRED");
  // Two requests from the first report, the 401 and its retry, and two from the second.
  EXPECT_EQ(count("PUT", kPath), 4u) << "no third attempt";
  expect_clean_audit();
}

TEST_F(StabilityReportTest, AnotherSignalVersionInTheAnswerIsRefused) {
  sign_in();
  fake_.rest().answer({"PUT", std::string(kPath)}, FakeAnswer::json(R"({"signal_version":2,"associated_physical_device_count":1})"));
  auto reported = report();
  ASSERT_FALSE(reported);
  EXPECT_EQ(message_of(reported.error()), kVersionMismatch);
}

TEST_F(StabilityReportTest, NothingIsSentWithoutSessionOrWithoutSignal) {
  auto no_session = report();
  ASSERT_FALSE(no_session);
  EXPECT_EQ(message_of(no_session.error()), kNoSessionForReport);

  sign_in();
  // Replaces the only hardware value below the root with a placeholder, so the machine id is left
  // without one.
  write("sys/class/dmi/id/sys_vendor", "To be filled by O.E.M.\n");
  auto placeholders = report();
  ASSERT_FALSE(placeholders);
  ASSERT_NE(placeholders.error().get_if<errors::DeviceIdentity>(), nullptr);
  EXPECT_EQ(placeholders.error().get_if<errors::DeviceIdentity>()->message,
            std::string(kCollectionFailedPrefix) + std::string(kSignalErrorPrefix) + std::string(kNotEnoughSignals));
  EXPECT_EQ(count("PUT", kPath), 0u);
}

}  // namespace
}  // namespace vuru::core::device_stability
