#include "core/diagnostics/report.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace vuru::core::diagnostics {
namespace {

DiagnosticCheck row_of(DiagnosticCheckStatus status) {
  switch (status) {
    case DiagnosticCheckStatus::passed: return DiagnosticCheck::passed("a", "runtime", "A", 5, "ok");
    case DiagnosticCheckStatus::warning: return DiagnosticCheck::warning("b", "runtime", "B", "CODE_B", "warn");
    case DiagnosticCheckStatus::failed: return DiagnosticCheck::failed("c", "runtime", "C", 7, "CODE_C", "bad");
    case DiagnosticCheckStatus::skipped: return DiagnosticCheck::skipped("d", "runtime", "D", "skip");
  }
  return {};
}

std::vector<std::string> keys_of(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

TEST(DiagnosticsReportTest, OverallStatusIsTheWorstCountedRow) {
  using S = DiagnosticCheckStatus;
  struct Case {
    std::vector<S> rows;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{}, "passed"},
      {{S::passed, S::skipped, S::skipped}, "passed"},
      {{S::skipped}, "passed"},
      {{S::passed, S::warning, S::skipped}, "warning"},
      {{S::failed, S::passed, S::warning}, "failed"},
      {{S::warning, S::passed, S::failed}, "failed"},
  };
  for (const auto& c : cases) {
    std::vector<DiagnosticCheck> checks;
    for (const auto status : c.rows) checks.push_back(row_of(status));
    EXPECT_EQ(overall_status(checks), c.expected) << checks.size() << " rows";
  }
}

TEST(DiagnosticsReportTest, RowsKeepTheirInvariantsAndWriteEveryKeyInOrder) {
  // Warning and skipped rows never carry a duration; passed and skipped rows never a code.
  EXPECT_EQ(row_of(DiagnosticCheckStatus::warning).duration_ms, 0u);
  EXPECT_EQ(row_of(DiagnosticCheckStatus::skipped).duration_ms, 0u);
  EXPECT_FALSE(row_of(DiagnosticCheckStatus::skipped).error_code);
  EXPECT_EQ(DiagnosticCheck::failed_owned_message("x", "network", "X", 3, "CODE", "m").status,
            DiagnosticCheckStatus::failed);

  auto row = json::to_value(row_of(DiagnosticCheckStatus::passed));
  ASSERT_TRUE(row);
  EXPECT_EQ(boost::json::serialize(*row),
            R"({"id":"a","category":"runtime","label":"A","status":"passed","duration_ms":5,"error_code":null,"message":"ok"})");

  DiagnosticsReport report;
  report.generated_at_ms = 42;
  report.system = {"Debian GNU/Linux", "12 · Kernel 6.1.0", "x86_64"};
  report.contracts = DiagnosticsContracts::from(api::PRODUCTION_PROFILE.contracts);
  report.resources = boost::json::object{{"total_working_set_bytes", 0}};
  report.checks = {row_of(DiagnosticCheckStatus::failed)};
  auto value = json::to_value(report);
  ASSERT_TRUE(value);
  const auto& object = value->as_object();
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"generated_at_ms", "overall_status", "system", "contracts",
                                                       "resources", "checks"}));
  EXPECT_EQ(keys_of(object.at("contracts").as_object()),
            (std::vector<std::string>{"openapi_sha256", "agent_proto_sha256", "realtime_asyncapi_sha256",
                                      "realtime_event_catalog_sha256", "agent_protocol_version",
                                      "realtime_protocol_version", "server_openapi_version"}));
  EXPECT_EQ(object.at("contracts").at("agent_protocol_version").to_number<std::uint32_t>(),
            api::PRODUCTION_PROFILE.contracts.agent_protocol_version);
  EXPECT_EQ(keys_of(object.at("system").as_object()), (std::vector<std::string>{"family", "version", "architecture"}));
}

// A row's message never shows a credential a probe quotes (a proxy's password, a token in a URL).
TEST(DiagnosticsReportTest, MessagesHideCredentials) {
  const DiagnosticCheck row = DiagnosticCheck::failed("proxy", "network", "Proxy", 9, "PROXY_FAILED",
                                                      "代理 http://ann:pw-1@proxy.test:3128 不可达, token=t-2");
  EXPECT_EQ(row.message, "代理 http://ann:%3Credacted%3E@proxy.test:3128 不可达, token=%3Credacted%3E");
}

TEST(DiagnosticsReportTest, WallClockMillisecondsAreClampedToTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms(system_clock::time_point{} - hours(1)), 0);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + milliseconds(1500)), 1500);
  EXPECT_EQ(elapsed_ms(steady_clock::now() + hours(1)), 0u);
}

}  // namespace
}  // namespace vuru::core::diagnostics
