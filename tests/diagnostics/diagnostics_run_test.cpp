/*
 * Runs the diagnostics command through a desktop driver over loopback addresses and checks the
 * report row by row, then calls single local checks directly with made-up state. The run takes its
 * profile, data folder, system root, probes and deadline from the diagnostics setup held by the
 * shell services, so a test changes that setup or the profile first and calls the command
 * afterwards. By default the network rows point at a closed port; other tests swap in a fake
 * service or a resolver of their own. The local checks append their rows to a vector, which is why
 * those tests compare by position.
 */
#include "desktop/diagnostics/diagnostics_run.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "desktop/composition/app_state_builder.hpp"
#include "desktop/diagnostics/local_checks.hpp"
#include "desktop/events/event_forwarder.hpp"
#include "desktop/composition/shell_services.hpp"
#include "tests/common/desktop_driver.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the report, so a comparison with a full list checks both which rows exist and
// where they stand.
std::vector<std::string> row_ids(const boost::json::array& checks) {
  std::vector<std::string> ids;
  for (const auto& row : checks) ids.emplace_back(row.at("id").as_string());
  return ids;
}

// The reference points into `checks`, so the report must outlive it.
const boost::json::object& row_named(const boost::json::array& checks, std::string_view id) {
  for (const auto& row : checks) {
    if (row.at("id").as_string() == id) return row.as_object();
  }
  // Static because a reference to it is returned. For an unknown id the failure is recorded here,
  // and a following at() on this empty object throws, which ends the test.
  static const boost::json::object none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

// A signed-out state whose network addresses lead to a closed loopback port. The address strings
// are members rather than locals of SetUp because the profile only views them, and closed_port is
// declared before them because their initializers use it.
struct DiagnosticsRunTest : ::testing::Test {
  testing::DesktopDriver desktop;
  std::shared_ptr<AppState> state = desktop.manage_state();
  std::string closed_port = std::to_string(vuru::test::closed_loopback_port());
  std::string api_origin = "https://127.0.0.1:" + closed_port;
  std::string realtime_url = "wss://127.0.0.1:" + closed_port + "/v1/connect";
  std::string updater_endpoint = "https://127.0.0.1:" + closed_port + "/vuru/latest.json";
  core::api::ProductProfile profile = core::api::PRODUCTION_PROFILE;
  // Not created by the fixture; the run is expected to make it.
  fs::path data_folder = desktop.temp_folder() / "data" / "Vexlin" / "Vuru";

  void SetUp() override {
    profile.network.api_origin = api_origin;
    profile.network.grpc_endpoint = api_origin;
    profile.network.webhook_origin = api_origin;
    profile.network.realtime_url = realtime_url;
    profile.network.updater_endpoint = updater_endpoint;
    // A system root of the test's own, so the reported system name does not depend on the
    // machine's os-release file.
    const fs::path os_root = desktop.temp_folder() / "os";
    fs::create_directories(os_root / "etc");
    std::ofstream(os_root / "etc" / "os-release") << "NAME=\"Vuru Test OS\"\nVERSION=\"7 (probe)\"\n";
    auto& setup = state->services()->shell_services->get()->diagnostics;
    // The setup holds a pointer to the fixture's profile, so a test can change a field of
    // `profile` after SetUp and the next run sees it.
    setup.profile = &profile;
    setup.data_folder = [this] { return std::optional<fs::path>{data_folder}; };
    setup.os_root = os_root;
  }
};

TEST_F(DiagnosticsRunTest, OfflineRunOverClosedPortsGivesEveryRowInOrder) {
  auto reply = desktop.call("diagnostics_run");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto report = reply.value().as_object();
  const auto& checks = report.at("checks").as_array();
  // All 18 rows in their fixed order: five network rows, then the contract and local ones.
  EXPECT_EQ(row_ids(checks),
            (std::vector<std::string>{"control_service", "device_connection", "callback_service", "event_service",
                                      "update_service", "contract_integrity", "agent_runtime", "event_channel",
                                      "local_routing", "system_network", "local_certificate", "document_encryption",
                                      "notification_sync", "updater_runtime", "application_data", "content_workspace",
                                      "resource_usage", "event_credential"}));
  // The first five rows are the network probes, and each one meets the closed port.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(checks[i].at("error_code"), "DIAGNOSTIC_CONNECTION_FAILED") << i;
  EXPECT_EQ(report.at("overall_status"), "failed");

  // Nothing of an idle subsystem passes.
  EXPECT_EQ(row_named(checks, "agent_runtime").at("error_code"), "AGENT_NOT_READY");
  EXPECT_EQ(row_named(checks, "event_channel").at("error_code"), "EVENT_CHANNEL_NOT_READY");
  EXPECT_EQ(row_named(checks, "notification_sync").at("error_code"), "NOTIFICATION_STATE_NOT_SYNCHRONIZED");
  // Skipped is kept apart from failed: the fixture does not sign in, so there is no credential to
  // judge, as the message of the event_credential row says.
  EXPECT_EQ(row_named(checks, "document_encryption").at("status"), "skipped");
  const auto& credential = row_named(checks, "event_credential");
  EXPECT_EQ(credential.at("status"), "skipped");
  EXPECT_EQ(credential.at("message"), "当前未处于在线认证状态");
  EXPECT_EQ(row_named(checks, "updater_runtime").at("status"), "passed");

  // The data folder was written to and the probe file is gone again.
  EXPECT_EQ(row_named(checks, "application_data").at("status"), "passed");
  // An ASSERT because is_empty throws for a path that does not exist.
  ASSERT_TRUE(fs::is_directory(data_folder));
  EXPECT_TRUE(fs::is_empty(data_folder));

  ::utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const auto& system = report.at("system").as_object();
  EXPECT_EQ(system.at("family"), "Vuru Test OS");
  // The family comes from the os-release file under the test's root, while the version must
  // contain the release of the running kernel.
  EXPECT_NE(std::string(system.at("version").as_string()).find(names.release), std::string::npos) << system;
  EXPECT_EQ(report.at("contracts").at("openapi_sha256").as_string(), profile.contracts.openapi_sha256);
  // The sample the run took was published as the latest one.
  EXPECT_EQ(report.at("resources"), boost::json::value(state->services()->resource_usage->get().to_json()));
  // Without this, the comparison above would also hold for two empty samples.
  EXPECT_GT(report.at("resources").at("desktop_working_set_bytes").to_number<std::uint64_t>(), 0u);
}

// A lookup that never answers (until it is cancelled).
boost::asio::awaitable<std::optional<core::diagnostics::ResolvedAddresses>> never_resolves(std::string, std::uint16_t) {
  // The timer takes the executor of the awaiting coroutine. as_tuple turns a cancelled wait into
  // an error code instead of an exception, so the lookup ends quietly with no addresses.
  boost::asio::steady_timer forever{co_await boost::asio::this_coro::executor};
  forever.expires_after(std::chrono::hours(1));
  auto [ec] = co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
  co_return std::nullopt;
}

TEST_F(DiagnosticsRunTest, AProbeThatNeverAnswersEndsAtTheRunsDeadlineWithItsRowMarked) {
  // A host name is needed here, since an address in the URL would leave the resolver nothing to
  // hang on. The other endpoints keep their loopback address and do not wait for it.
  profile.network.updater_endpoint = "https://updates.example/vuru/latest.json";
  auto& setup = state->services()->shell_services->get()->diagnostics;
  setup.probes.resolver = never_resolves;
  // Longer than the run may take: only the run's own deadline ends the lookup.
  setup.probes.step_timeout = std::chrono::seconds(30);
  setup.run_deadline = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  auto reply = desktop.call("diagnostics_run");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.resolved) << reply.json;
  // Half the 30-second step timeout, so passing shows that the 1.5-second deadline ended the
  // lookup and not the step's own limit.
  EXPECT_LT(took, std::chrono::seconds(15));
  const auto report = reply.value();
  const auto& checks = report.at("checks").as_array();
  // The unfinished probe still gets its row, so the report has the same 18 rows as an undisturbed
  // run.
  EXPECT_EQ(checks.size(), 18u);
  const auto& hung = row_named(checks, "update_service");
  EXPECT_EQ(hung.at("status"), "failed");
  EXPECT_EQ(hung.at("error_code"), "DIAGNOSTIC_RUN_TIMEOUT");
  // The row reports the time it really waited; 1400 leaves 100 ms of slack below the 1500 ms
  // deadline.
  EXPECT_GE(hung.at("duration_ms").to_number<std::uint64_t>(), 1400u);
  // The others finished on their own.
  EXPECT_EQ(row_named(checks, "control_service").at("error_code"), "DIAGNOSTIC_CONNECTION_FAILED");
  // The last row keeps its place although an earlier one timed out.
  EXPECT_EQ(checks.back().at("id"), "event_credential");
}

// An update endpoint with a host and an explicit port is probed there; a lookup stands in for the
// names, so nothing leaves loopback. A name that does not resolve is a row that says so.
TEST_F(DiagnosticsRunTest, AnUpdateEndpointWithAnExplicitPortIsProbedOnThatPort) {
  vuru::test::FakeService service;
  const std::uint16_t https_port = service.https().port();
  auto& setup = state->services()->shell_services->get()->diagnostics;
  // With the fake service's own authority given to the probes, the refusal of the secure
  // connection is left to the host name the certificate lacks.
  setup.probes.extra_ca_pem = service.ca().certificate_pem();
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  // Answers for hangs.test alone and passes the requested port on to the loopback endpoint, so the
  // probe reaches the fake service only if it asked with the port from the URL. The lookups are
  // recorded through a reference, so `asked` has to outlive the runs below.
  setup.probes.resolver = [&asked](std::string host, std::uint16_t port)
      -> boost::asio::awaitable<std::optional<core::diagnostics::ResolvedAddresses>> {
    asked.emplace_back(host, port);
    if (host != "hangs.test") co_return std::nullopt;
    co_return core::diagnostics::ResolvedAddresses{
        boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), port}};
  };
  struct Case {
    std::string endpoint;
    std::string code;
  };
  const std::string port = std::to_string(https_port);
  const std::vector<Case> cases = {
      // The connection opens; the test certificate does not name hangs.test.
      {"https://hangs.test:" + port + "/vuru/latest.json", "DIAGNOSTIC_SECURE_CONNECTION_FAILED"},
      {"https://nowhere.test:" + port + "/vuru/latest.json", "DIAGNOSTIC_DNS_FAILED"},
  };
  for (const auto& c : cases) {
    // Each case is judged by its own lookups.
    asked.clear();
    // The profile holds a view: the text lives in `cases` (a temporary string here would leave
    // the run a dangling view, read as an unparsable endpoint).
    profile.network.updater_endpoint = c.endpoint;
    auto reply = desktop.call("diagnostics_run");
    ASSERT_TRUE(reply.resolved) << reply.json;
    const auto report = reply.value();
    const auto& row = row_named(report.at("checks").as_array(), "update_service");
    EXPECT_EQ(row.at("status"), "failed") << c.endpoint;
    EXPECT_EQ(row.at("error_code").as_string(), c.code) << c.endpoint << ": " << row;
    const std::string host = c.endpoint.substr(8, c.endpoint.find(':', 8) - 8);
    // Searched rather than compared as a whole, so it does not matter how often or for what else
    // the run asked.
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair{host, https_port}), asked.end()) << c.endpoint;
  }
}

TEST_F(DiagnosticsRunTest, AnInvalidEnvironmentReplacesTheNetworkRows) {
  // One bad address is enough: the other endpoints of the profile stay as SetUp left them, yet
  // none of their rows remains.
  profile.network.api_origin = "http://service.example";  // plain http off loopback is refused
  auto reply = desktop.call("diagnostics_run");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto report = reply.value();
  const auto& checks = report.at("checks").as_array();
  // A single configuration row takes the place of the five network rows, which moves
  // contract_integrity from index 5 to index 1.
  EXPECT_EQ(checks[0].at("id"), "client_configuration");
  EXPECT_EQ(checks[0].at("error_code"), "CLIENT_CONFIGURATION_INVALID");
  EXPECT_EQ(checks[1].at("id"), "contract_integrity");
}

TEST_F(DiagnosticsRunTest, RefreshPublishesTheSampleItReturns) {
  // Subscribed before the command runs, so that the sample it publishes reaches this subscription.
  events::spawn_event_forwarder(desktop, state->services()->events.subscribe());
  auto reply = desktop.call("resource_usage_refresh");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value(), boost::json::value(state->services()->resource_usage->get().to_json()));
  // The command's reply can arrive before the forwarder has handled the event; the remaining work
  // is run before the events are read.
  desktop.run_until_idle();
  const auto events = desktop.events();
  bool found = false;
  for (const auto& event : events) {
    // Parsed values are compared, so the order of members in the payload does not matter. If
    // several such events were sent, the last one decides.
    if (event.name == "vexlin://resource-usage") found = boost::json::parse(event.payload) == reply.value();
  }
  EXPECT_TRUE(found);
}

// A state built for another environment (the window tests' client, the demo) is diagnosed there,
// not at the built-in service names: every network row reaches the loopback service.
TEST(DiagnosticsEnvironmentTest, TheRunProbesTheEnvironmentTheStateWasBuiltFor) {
  vuru::test::FakeService service;
  // The health path is given an answer on the same HTTP port that the origin, the realtime URL and
  // the update URL use.
  service.rest().answer({"GET", "/api/v1/health"}, vuru::test::FakeAnswer::json(R"({"status":"ok"})"));
  // The three address strings are declared ahead of the desktop and the options because the
  // profile keeps views of them; they are destroyed after everything that reads them.
  const std::string origin = service.http().origin();
  const std::string realtime = "ws://127.0.0.1:" + std::to_string(service.http().port()) + "/v1/connect";
  const std::string updater = origin + "/vuru/latest.json";
  testing::DesktopDriver desktop;
  AppStateOptions options;
  // An in-memory store and paths under the temporary folder keep the state away from the user's
  // own credentials and files.
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = settings::SettingsStore::load_from(desktop.temp_folder() / "settings.json");
  options.exchange_rate_cache_path = desktop.temp_folder() / "exchange-rates.json";
  options.local_routing_folder = desktop.temp_folder() / "local-routing";
  options.profile.network.api_origin = origin;
  options.profile.network.grpc_endpoint = origin;
  options.profile.network.webhook_origin = origin;
  options.profile.network.realtime_url = realtime;
  options.profile.network.updater_endpoint = updater;
  auto state = composition::build_app_state(std::move(options));
  ASSERT_TRUE(state) << state.error().display();
  desktop.register_state(*state);
  auto& setup = (*state)->services()->shell_services->get()->diagnostics;
  // Checked before any probe runs, so that nothing is sent to the built-in names.
  ASSERT_EQ(setup.profile->network.api_origin, origin);
  // The lambda below copies this path, so it does not depend on the local variable.
  const fs::path data_folder = desktop.temp_folder() / "data";
  setup.data_folder = [data_folder] { return std::optional<fs::path>{data_folder}; };

  auto reply = desktop.call("diagnostics_run");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto report = reply.value();
  const auto& checks = report.at("checks").as_array();
  // These are the five rows that fail over the closed port in the offline test; here all must
  // pass, which requires each probe to use the addresses given in the options.
  for (std::string_view id : {"control_service", "device_connection", "callback_service", "event_service", "update_service"}) {
    EXPECT_EQ(row_named(checks, id).at("status"), "passed") << id << ": " << row_named(checks, id);
  }
}

TEST(LocalChecksTest, RowsFollowTheStateTheyRead) {
  // One vector collects the rows of all the calls, so the order of the calls below must match the
  // order of the expected table.
  std::vector<DiagnosticCheck> checks;
  // A failed update check gives a warning rather than a failure, and a finished one passes with
  // the state's own message as the row's text.
  update::UpdateState error_state = update::UpdateState::initial();
  error_state.status = "error";
  check_updater_runtime(error_state, checks);
  update::UpdateState up_to_date = update::UpdateState::initial();
  up_to_date.status = "up_to_date";
  up_to_date.message = "当前已是最新版本";
  check_updater_runtime(up_to_date, checks);
  // No known data folder gives the same error code as a folder that cannot be written.
  check_application_data(std::nullopt, checks);

  // Complete but with no memory counted: this must read as unavailable, not as a pass with 0 MiB,
  // so the complete flag alone is not enough.
  ResourceUsageSnapshot zero_but_complete;
  zero_but_complete.complete = true;
  ResourceUsageSnapshot partial;
  // 300 × 1024 × 1024 bytes, shown as 300 MiB once the sample is complete. The partial and full
  // samples differ in that flag alone, which separates the warning from the pass.
  partial.total_working_set_bytes = 300ull * 1024 * 1024;
  partial.renderer_process_count = 3;
  ResourceUsageSnapshot full = partial;
  full.complete = true;
  for (const auto& sample : {zero_but_complete, partial, full}) check_resource_usage(sample, checks);
  // A null view is a valid input and gives a failed row.
  check_content_workspace(nullptr, checks);

  struct Expected {
    DiagnosticCheckStatus status;
    std::optional<std::string> code;
    std::string message;
  };
  using S = DiagnosticCheckStatus;
  const std::vector<Expected> expected = {
      {S::warning, "UPDATE_STATE_ERROR", "最近一次更新检查未完成"},
      {S::passed, std::nullopt, "当前已是最新版本"},
      {S::failed, "APPLICATION_DATA_UNAVAILABLE", "应用数据目录不可写"},
      {S::warning, "RESOURCE_USAGE_UNAVAILABLE", "暂时无法读取应用内存使用情况"},
      {S::warning, "RESOURCE_SAMPLE_PARTIAL", "应用内存采样完成，但有子进程在采样期间退出"},
      {S::passed, std::nullopt, "应用总工作集 300 MiB，界面进程 3 个"},
      {S::failed, "CONTENT_WORKSPACE_UNAVAILABLE", "无法读取内容工作空间状态"},
  };
  // An ASSERT, since the loop indexes both vectors by the same counter.
  ASSERT_EQ(checks.size(), expected.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].status, expected[i].status) << i;
    EXPECT_EQ(checks[i].error_code, expected[i].code) << i;
    EXPECT_EQ(checks[i].message, expected[i].message) << i;
  }
}

TEST(LocalChecksTest, AReadOnlyDataFolderFailsTheRow) {
  testing::DesktopDriver desktop;
  const fs::path folder = desktop.temp_folder() / "readonly";
  fs::create_directories(folder);
  // Readable and enterable but not writable, so only the write attempt can fail.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<DiagnosticCheck> checks;
  check_application_data(folder, checks);
  // Restored before the first assertion that could leave the test, so the temporary folder can be
  // removed in either case.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(checks.size(), 1u);
  // Permission bits do not stop root, so the row would pass there and the check of its code is
  // skipped.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  EXPECT_EQ(checks[0].error_code, "APPLICATION_DATA_UNAVAILABLE");
}

// A workspace with set answers: the integrity check succeeds until `integrity` holds an error,
// which is then returned as it is.
class FixedWorkspace final : public WorkspaceView {
 public:
  std::optional<core::CoreError> integrity;
  // Three files and one byte less than 1 MiB, which is shown as 1023 KiB.
  core::content_workspace::ContentWorkspaceSize size{3, 1048575};
  core::CoreResult<void> verify_integrity() const override {
    if (integrity) return *integrity;
    return {};
  }
  core::CoreResult<core::content_workspace::ContentWorkspaceSize> root_fingerprint() const override { return size; }
  std::uint64_t pending_cleanup_count() const override { return 0; }
};

TEST(LocalChecksTest, WorkspaceRowCarriesTheErrorsOwnCode) {
  FixedWorkspace workspace;
  std::vector<DiagnosticCheck> checks;
  check_content_workspace(&workspace, checks);
  // The row takes over this error's code but not its text "other"; the message stays the general
  // one.
  workspace.integrity = core::CoreError::content_workspace("CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH", "other");
  check_content_workspace(&workspace, checks);
  // An error of another kind has no workspace code to carry, so the row falls back to
  // CONTENT_WORKSPACE_INVALID.
  workspace.integrity = core::CoreError::invalid_config("broken");
  check_content_workspace(&workspace, checks);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].message, "3 个文件，共 1023 KiB，待清理 0 项");
  EXPECT_EQ(checks[1].error_code, "CONTENT_WORKSPACE_ENVIRONMENT_MISMATCH");
  EXPECT_EQ(checks[1].message, "内容工作空间结构校验失败");
  EXPECT_EQ(checks[2].error_code, "CONTENT_WORKSPACE_INVALID");
}

// A small workspace is not "0 MiB".
TEST(LocalChecksTest, WorkspaceSizeTakesAUnitItFills) {
  // Each pair of neighbours stands on both sides of a unit change. Sizes are cut down, not
  // rounded: 1048575 / 1024 is just under 1024 and gives 1023 KiB, and five and a half MiB gives 5
  // MiB.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 字节"},        {1023, "1023 字节"},       {1024, "1 KiB"},
      {1048575, "1023 KiB"}, {1048576, "1 MiB"},      {5 * 1048576 + 524288, "5 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(workspace_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace vuru::desktop::diagnostics
