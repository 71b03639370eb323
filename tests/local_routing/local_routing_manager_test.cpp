// The local routing manager over in-memory stores: start, refusals, refresh with a new PAC,
// rollback, account switch, stop, eligibility, project state and the diagnostics rows.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/local_routing/local_routing_manager.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::desktop::local_routing {
namespace {

namespace pt = core::project_tree;
namespace lr = core::local_routing;
using platform::ProxyValue;
using Call = platform::InMemoryProxySettings::Call;

const core::Uuid kManagerAccount = core::Uuid::parse("0190a000-0000-7000-8000-0000000000aa").value();
const core::Uuid kManagerDevice = core::Uuid::parse("0190a000-0000-7000-8000-0000000000dd").value();
const core::Uuid kManagerProject = core::Uuid::parse("0190a000-0000-7000-8000-000000000001").value();
const core::Uuid kOtherProject = core::Uuid::parse("0190a000-0000-7000-8000-000000000002").value();

pt::ProjectDomain routed_domain(std::string hostname, std::uint32_t status = pt::kDomainStatusUsable) {
  pt::ProjectDomain d;
  d.id = core::Uuid::v4().value();
  d.hostname = std::move(hostname);
  d.status = status;
  d.upstream_host_mode = pt::kHostModePublic;
  return d;
}

pt::Project eligible_project(const core::Uuid& id, std::vector<pt::ProjectDomain> domains) {
  pt::Project p;
  p.id = id;
  p.enabled = true;
  p.status = 1;
  p.activation.status = 2;
  p.activation.device_id = kManagerDevice;
  p.activation.generation = 3;
  pt::ProjectDeviceConfig config;
  config.target_scheme = pt::kSchemeHttp;
  config.target_host = "127.0.0.1";
  config.target_port = 9;
  config.enabled = true;
  p.device_config = config;
  p.domains = std::move(domains);
  return p;
}

pt::ProjectTree tree_of(std::vector<pt::Project> projects) {
  pt::ProjectTree tree;
  tree.config_revision = 7;
  pt::ProjectTreeDevice device;
  device.id = kManagerDevice;
  device.is_current = true;
  tree.devices.push_back(device);
  tree.projects = std::move(projects);
  return tree;
}

// A running io_context for the servers, and a way to wait for one operation on it.
class ManagerHarness {
 public:
  explicit ManagerHarness(LocalRoutingPorts ports = {}) {
    folder_ = std::filesystem::temp_directory_path() / ("vuru-manager-" + core::Uuid::v4().value().to_string());
    thread_ = std::thread([this] { io_.run(); });
    LocalRoutingDependencies deps;
    deps.ports_for_test = ports;
    deps.credentials = credentials;
    deps.roots = roots;
    deps.proxy_settings = settings;
    deps.folder = folder_;
    manager = LocalRoutingManager::create(std::move(deps)).value();
  }
  ~ManagerHarness() {
    (void)run(manager->stop_routing());
    manager.reset();
    work_.reset();
    io_.stop();
    thread_.join();
    std::filesystem::remove_all(folder_);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    boost::asio::co_spawn(io_, [&]() -> boost::asio::awaitable<void> { done.set_value(co_await std::move(task)); },
                          boost::asio::detached);
    return future.get();
  }

  // Installs the CA and signs the account in with `tree`, routing `chosen`.
  void prepare(pt::ProjectTree tree, std::vector<core::Uuid> chosen) {
    ASSERT_TRUE(run(manager->repair_certificate()));
    ASSERT_TRUE(manager->set_account_context(kManagerAccount, std::move(tree)));
    for (const auto& id : chosen) ASSERT_TRUE(run(manager->set_project_preference(id, true, false, false)));
  }

  // The PAC URL of the running server.
  std::optional<std::string> pac_text() { return run(manager->pac_url_for_test()); }
  std::vector<std::string> route_table_names() const { return manager->route_table()->hostnames().value(); }
  std::filesystem::path lease() const { return folder_ / "proxy-lease-v1.json"; }

  std::shared_ptr<platform::InMemoryCredentialStore> credentials = std::make_shared<platform::InMemoryCredentialStore>();
  std::shared_ptr<platform::InMemoryRootCertificateStore> roots = std::make_shared<platform::InMemoryRootCertificateStore>();
  std::shared_ptr<platform::InMemoryProxySettings> settings = std::make_shared<platform::InMemoryProxySettings>();
  std::shared_ptr<LocalRoutingManager> manager;

 private:
  std::filesystem::path folder_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread thread_;
};

std::string current_pac(platform::InMemoryProxySettings& settings) {
  auto value = settings.get(ProxyValue::auto_config_url);
  return value ? std::get<std::string>(*value) : std::string();
}

TEST(LocalRoutingManagerStart, RoutesChosenProjectsAndStopPutsSettingsBack) {
  ManagerHarness h;
  h.settings->put(ProxyValue::proxy_override, std::string("localhost"));
  h.prepare(tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test"), routed_domain("api.example.test"),
                                                        routed_domain("old.example.test", 5)}),
                     eligible_project(kOtherProject, {routed_domain("other.example.test")})}),
            {});
  // Choosing the project with desired false stops (nothing ran); now turn the service on.
  ASSERT_TRUE(h.run(h.manager->set_project_preference(kManagerProject, true, true, false)));
  auto view = h.manager->status();
  EXPECT_EQ(view.service_status, LocalRoutingServiceStatus::ready);
  EXPECT_TRUE(view.service_enabled);
  EXPECT_EQ(view.eligible_project_count, 2u);
  EXPECT_EQ(view.local_project_count, 1u);
  EXPECT_EQ(view.active_hostname_count, 2u);
  EXPECT_EQ(view.certificate_status, LocalCertificateStatus::ready);
  EXPECT_EQ(h.route_table_names(), (std::vector<std::string>{"api.example.test", "app.example.test"}));
  EXPECT_EQ(current_pac(*h.settings), *h.pac_text());
  // The status names the PAC the settings point at, for a browser set up by hand.
  EXPECT_EQ(view.pac_url, h.pac_text());
  EXPECT_EQ(view.to_json().at("pac_url"), boost::json::value(*h.pac_text()));
  EXPECT_TRUE(std::filesystem::exists(h.lease()));

  auto state = h.manager->project_state(kManagerProject).value();
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.active_hostname_count, 2u);
  EXPECT_EQ(core::json::to_text(h.manager->project_state(kOtherProject).value()).value(),
            R"({"project_id":"0190a000-0000-7000-8000-000000000002","preferred_local":false,"eligible":true,)"
            R"("active":false,"active_hostname_count":0,"reason_code":null,"message":null})");

  ASSERT_TRUE(h.run(h.manager->set_service(false, false)));
  EXPECT_EQ(h.manager->status().service_status, LocalRoutingServiceStatus::disabled);
  EXPECT_EQ(h.manager->status().message, "同域本机路由服务已关闭，项目将使用公网完整链路");
  EXPECT_FALSE(h.settings->get(ProxyValue::auto_config_url));
  EXPECT_FALSE(h.settings->get(ProxyValue::proxy_enable));
  EXPECT_EQ(std::get<std::string>(*h.settings->get(ProxyValue::proxy_override)), "localhost");
  EXPECT_FALSE(std::filesystem::exists(h.lease()));
  EXPECT_FALSE(h.pac_text());
  EXPECT_FALSE(h.manager->status().pac_url);
}

TEST(LocalRoutingManagerStart, RefusalsAreStatusesNotErrors) {
  {  // a foreign PAC without override is a conflict; with override the start proceeds
    ManagerHarness h;
    h.prepare(tree_of({}), {});
    h.settings->put(ProxyValue::auto_config_url, std::string("http://corp.example/p.pac"));
    auto view = h.run(h.manager->set_service(true, false)).value();
    EXPECT_EQ(view.service_status, LocalRoutingServiceStatus::conflict);
    EXPECT_EQ(view.error_code, "SYSTEM_PROXY_CONFLICT");
    EXPECT_FALSE(h.pac_text());
    view = h.run(h.manager->set_service(true, true)).value();
    EXPECT_EQ(view.service_status, LocalRoutingServiceStatus::ready);
    EXPECT_EQ(view.active_hostname_count, 0u);
    ASSERT_TRUE(h.run(h.manager->set_service(false, false)));
    EXPECT_EQ(current_pac(*h.settings), "http://corp.example/p.pac");
  }
  {  // a locked setting blocks even with override
    ManagerHarness h;
    h.prepare(tree_of({}), {});
    h.settings->set_policy(true);
    EXPECT_EQ(h.run(h.manager->set_service(true, true)).value().service_status, LocalRoutingServiceStatus::blocked_by_policy);
  }
  {  // no trusted CA: the start waits for the certificate, and installing it starts routing
    ManagerHarness h;
    ASSERT_TRUE(h.manager->set_account_context(kManagerAccount, tree_of({})));
    auto view = h.run(h.manager->set_service(true, false)).value();
    EXPECT_EQ(view.service_status, LocalRoutingServiceStatus::failed);
    EXPECT_EQ(view.error_code, "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");
    EXPECT_EQ(view.certificate_status, LocalCertificateStatus::missing);
    auto repaired = h.run(h.manager->repair_certificate()).value();
    EXPECT_EQ(repaired.service_status, LocalRoutingServiceStatus::ready);
    EXPECT_TRUE(repaired.service_enabled);
    EXPECT_FALSE(repaired.error_code);
    EXPECT_EQ(repaired.certificate_status, LocalCertificateStatus::ready);
    EXPECT_TRUE(h.pac_text());
  }
  {  // a project's switch turns the service on; while it waits for the certificate, letting go of
     // the last chosen project lets go of the wait too, and another chosen project keeps it
    ManagerHarness h;
    ASSERT_TRUE(h.manager->set_account_context(
        kManagerAccount, tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test")}),
                                  eligible_project(kOtherProject, {routed_domain("other.example.test")})})));
    ASSERT_TRUE(h.run(h.manager->set_project_preference(kManagerProject, true, true, false)));
    ASSERT_TRUE(h.run(h.manager->set_project_preference(kOtherProject, true, true, false)));
    EXPECT_EQ(h.manager->status().error_code, "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");
    ASSERT_TRUE(h.run(h.manager->set_project_preference(kOtherProject, false, true, false)));
    EXPECT_EQ(h.manager->status().error_code, "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");
    EXPECT_TRUE(h.manager->status().desired_enabled);
    auto state = h.run(h.manager->set_project_preference(kManagerProject, false, true, false)).value();
    EXPECT_FALSE(state.preferred_local);
    const auto view = h.manager->status();
    EXPECT_EQ(view.service_status, LocalRoutingServiceStatus::disabled);
    EXPECT_FALSE(view.desired_enabled);
    EXPECT_FALSE(view.error_code);
    EXPECT_FALSE(h.pac_text());
  }
  {  // with routing switched off, installing the certificate starts nothing
    ManagerHarness h;
    ASSERT_TRUE(h.manager->set_account_context(kManagerAccount, tree_of({})));
    auto repaired = h.run(h.manager->repair_certificate()).value();
    EXPECT_FALSE(repaired.service_enabled);
    EXPECT_EQ(repaired.certificate_status, LocalCertificateStatus::ready);
    EXPECT_FALSE(h.pac_text());
  }
  {  // an inspection failure ends the start as a failure, not in "starting"
    ManagerHarness h;
    h.prepare(tree_of({}), {});
    h.settings->fail(Call::policy, "bus gone");
    auto failed = h.run(h.manager->set_service(true, false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "检查 GNOME 系统代理失败：GNOME 系统代理操作失败：无法读取 GNOME 代理设置锁定状态：bus gone");
    EXPECT_EQ(h.manager->status().service_status, LocalRoutingServiceStatus::failed);
    EXPECT_EQ(h.manager->status().error_code, "LOCAL_ROUTING_START_FAILED");
  }
}

TEST(LocalRoutingManagerStart, AFailedLastStepTakesTheRoutesBackOut) {
  ManagerHarness h;
  h.prepare(tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test")})}), {kManagerProject});
  // The settings can be read but not written: the start fails when it applies the PAC URL, after
  // the routes, the proxy and the PAC server are in place.
  h.settings->fail(Call::set, "read-only");
  auto failed = h.run(h.manager->set_service(true, false));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("应用 GNOME PAC 失败：")) << failed.error();
  EXPECT_EQ(h.manager->status().service_status, LocalRoutingServiceStatus::failed);
  EXPECT_EQ(h.manager->status().error_code, "LOCAL_ROUTING_START_FAILED");
  EXPECT_TRUE(h.route_table_names().empty());
  EXPECT_FALSE(h.pac_text());
  EXPECT_FALSE(h.settings->get(ProxyValue::auto_config_url));
}

TEST(LocalRoutingManagerRefresh, NewDomainSwitchesPacAndDuplicateRollsBack) {
  ManagerHarness h;
  h.prepare(tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test")}),
                     eligible_project(kOtherProject, {routed_domain("other.example.test")})}),
            {kManagerProject, kOtherProject});
  ASSERT_TRUE(h.run(h.manager->set_service(true, false)));
  const auto first_url = *h.pac_text();

  // Same hostnames: routes only.
  ASSERT_TRUE(h.run(h.manager->reconcile(kManagerAccount, h.manager->account_context().value()->project_tree, true, true)));
  EXPECT_EQ(*h.pac_text(), first_url);
  EXPECT_EQ(h.manager->status().message, "本机路由项目状态已同步");

  // A new domain: a new PAC server and token, the settings switched.
  ASSERT_TRUE(h.run(h.manager->reconcile(
      kManagerAccount,
      tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test"), routed_domain("new.example.test")}),
               eligible_project(kOtherProject, {routed_domain("other.example.test")})}),
      true, true)));
  const auto second_url = *h.pac_text();
  EXPECT_NE(second_url, first_url);
  EXPECT_EQ(current_pac(*h.settings), second_url);
  EXPECT_EQ(h.manager->status().message, "PAC 已刷新，项目路由切换立即生效");
  EXPECT_EQ(h.manager->status().pac_url, second_url);

  // Two projects with one hostname: the table refuses and the old PAC is put back.
  auto refused = h.run(h.manager->reconcile(
      kManagerAccount,
      tree_of({eligible_project(kManagerProject, {routed_domain("app.example.test")}),
               eligible_project(kOtherProject, {routed_domain("app.example.test"), routed_domain("x.example.test")})}),
      true, true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("更新本机路由表失败，已恢复旧 PAC：")) << refused.error();
  EXPECT_EQ(*h.pac_text(), second_url);
  EXPECT_EQ(current_pac(*h.settings), second_url);

  // The account switch keeps the PAC URL, which then routes nothing.
  ASSERT_TRUE(h.run(h.manager->clear_account_routes()));
  EXPECT_EQ(current_pac(*h.settings), second_url);
  EXPECT_TRUE(h.route_table_names().empty());
  EXPECT_EQ(h.manager->status().service_status, LocalRoutingServiceStatus::ready);
  EXPECT_EQ(h.manager->status().active_hostname_count, 0u);
}

// The first of `count` ports in a row on 127.0.0.1 that nothing holds now, if a few tries find them.
std::optional<std::uint16_t> free_ports_in_a_row(std::uint16_t count) {
  namespace asio = boost::asio;
  asio::io_context io;
  const auto is_free = [&io](std::uint32_t port) {
    asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port));
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.bind(at, ec);
    return !ec;
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::uint32_t base = probe.local_endpoint().port();
    probe.close();
    bool free = base + count - 1 <= 65535;
    for (std::uint32_t i = 0; free && i < count; ++i) free = is_free(base + i);
    if (free) return static_cast<std::uint16_t>(base);
  }
  return std::nullopt;
}

// Asks 127.0.0.1:`port` for a page and reads the answer to its end. The server closes first, so
// its end of the connection waits in TIME_WAIT after this one closes.
std::string fetch_to_the_end(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(std::string_view("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  asio::streambuf answer;
  boost::system::error_code ec;
  asio::read(socket, answer, ec);
  return {asio::buffers_begin(answer.data()), asio::buffers_end(answer.data())};
}

// Fixed ports (the demo's): the proxy and the PAC server take the first of their pairs, a new PAC
// the other one while the old still runs, and each is bound again right after a stop, beside the
// connections it closed.
TEST(LocalRoutingManagerPorts, FixedPortsAreTakenInTurnAndBoundAgain) {
  const auto base = free_ports_in_a_row(4);
  ASSERT_TRUE(base) << "no four free ports in a row";
  const auto port = [&](std::uint16_t offset) { return static_cast<std::uint16_t>(*base + offset); };
  ManagerHarness h({.proxy = {port(0), port(1)}, .pac = {port(2), port(3)}});
  const auto tree_with = [](std::vector<std::string> names) {
    std::vector<pt::ProjectDomain> domains;
    for (auto& name : names) domains.push_back(routed_domain(std::move(name)));
    return tree_of({eligible_project(kManagerProject, std::move(domains))});
  };
  h.prepare(tree_with({"app.example.test"}), {kManagerProject});
  ASSERT_TRUE(h.run(h.manager->set_service(true, false)));
  EXPECT_EQ(h.manager->status().proxy_port, port(0));
  EXPECT_EQ(h.manager->status().pac_port, port(2));
  EXPECT_TRUE(fetch_to_the_end(port(2)).starts_with("HTTP/1.1 404"));

  // Each new domain list is a new PAC server, on the port the last one does not hold.
  const std::vector<std::vector<std::string>> lists{{"app.example.test", "a.example.test"},
                                                    {"app.example.test", "b.example.test"}};
  const std::uint16_t expected[] = {port(3), port(2)};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto refreshed = h.run(h.manager->reconcile(kManagerAccount, tree_with(lists[i]), true, true));
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(h.manager->status().pac_port, expected[i]);
    EXPECT_EQ(current_pac(*h.settings), *h.pac_text());
    EXPECT_TRUE(fetch_to_the_end(expected[i]).starts_with("HTTP/1.1 404"));
  }

  ASSERT_TRUE(h.run(h.manager->set_service(false, false)));
  auto again = h.run(h.manager->set_service(true, false));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->service_status, LocalRoutingServiceStatus::ready) << again->message.value_or("");
  EXPECT_EQ(again->proxy_port, port(0));
  EXPECT_EQ(again->pac_port, port(2));
}

TEST(LocalRoutingEligibility, ChecksRunInOrder) {
  auto context = LocalRoutingAccountContext{kManagerAccount, tree_of({}), true};
  struct Case {
    std::function<void(pt::Project&, LocalRoutingAccountContext&)> change;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {[](pt::Project&, LocalRoutingAccountContext&) {}, std::nullopt},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.status = 2; }, "PROJECT_UNAVAILABLE"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.enabled = false; }, "PROJECT_UNAVAILABLE"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.activation.status = 1; }, "PROJECT_NOT_ACTIVE_ON_CURRENT_DEVICE"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.activation.device_id = core::Uuid::v4().value(); },
       "PROJECT_NOT_ACTIVE_ON_CURRENT_DEVICE"},
      // Neither device known: not taken as a match.
      {[](pt::Project& p, LocalRoutingAccountContext& c) {
         p.activation.device_id.reset();
         c.project_tree.devices.clear();
       },
       "PROJECT_NOT_ACTIVE_ON_CURRENT_DEVICE"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.device_config->enabled = false; }, "TARGET_CONFIG_REQUIRED"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.device_config.reset(); }, "TARGET_CONFIG_REQUIRED"},
      {[](pt::Project& p, LocalRoutingAccountContext&) { p.domains[0].status = 3; }, "ACTIVE_DOMAIN_REQUIRED"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto project = eligible_project(kManagerProject, {routed_domain("app.example.test")});
    auto c = context;
    cases[i].change(project, c);
    auto result = check_project_eligibility(project, c);
    EXPECT_EQ(result.reason_code, cases[i].code) << i;
    EXPECT_EQ(result.eligible, !cases[i].code) << i;
  }
}

TEST(LocalRoutingDiagnostics, RowsFollowTheStatusAndTheInspection) {
  using S = LocalRoutingServiceStatus;
  auto rows_for = [](LocalRoutingStatusView view, core::Result<lr::SystemProxyInspection, std::string> inspection) {
    std::vector<core::diagnostics::DiagnosticCheck> rows;
    append_diagnostic_rows(view, inspection, rows);
    return rows;
  };
  LocalRoutingStatusView ready;
  ready.service_status = S::ready;
  ready.local_project_count = 2;
  ready.active_hostname_count = 3;
  ready.certificate_status = LocalCertificateStatus::ready;
  auto rows = rows_for(ready, lr::SystemProxyInspection{});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].message, "2 个项目、3 个精确域名已启用");
  EXPECT_EQ(rows[1].status, core::diagnostics::DiagnosticCheckStatus::passed);
  EXPECT_EQ(rows[2].message, "当前用户证书环境已就绪");
  EXPECT_EQ(rows[0].category, "local_environment");

  LocalRoutingStatusView conflict;
  conflict.service_status = S::conflict;
  lr::SystemProxyInspection both;
  both.managed_by_policy = true;
  both.conflict_kind = lr::SystemProxyConflictKind::external_pac;
  rows = rows_for(conflict, both);
  EXPECT_EQ(rows[0].error_code, "SYSTEM_NETWORK_CONFLICT");
  EXPECT_EQ(rows[0].message, "当前系统网络设置存在冲突");
  EXPECT_EQ(rows[1].error_code, "SYSTEM_NETWORK_MANAGED_BY_POLICY");
  EXPECT_EQ(rows[2].error_code, "LOCAL_CERTIFICATE_MISSING");

  lr::SystemProxyInspection owned;
  owned.conflict_kind = lr::SystemProxyConflictKind::external_pac;
  owned.vexlin_owned = true;
  rows = rows_for(LocalRoutingStatusView{}, owned);
  EXPECT_EQ(rows[0].status, core::diagnostics::DiagnosticCheckStatus::skipped);
  EXPECT_EQ(rows[1].status, core::diagnostics::DiagnosticCheckStatus::passed);
  rows = rows_for(LocalRoutingStatusView{}, std::string("x"));
  EXPECT_EQ(rows[1].error_code, "SYSTEM_NETWORK_INSPECTION_FAILED");
}

TEST(LocalRoutingManagerState, NoAccountAndBrokenLocks) {
  ManagerHarness h;
  auto state = h.manager->project_state(kManagerProject).value();
  EXPECT_EQ(state.reason_code, "AUTHENTICATION_REQUIRED");
  EXPECT_FALSE(state.preferred_local);
  ASSERT_TRUE(h.manager->set_account_context(kManagerAccount, tree_of({})));
  EXPECT_EQ(h.manager->project_state(kManagerProject).value().reason_code, "PROJECT_NOT_FOUND");
  auto no_account = h.run(h.manager->clear_account_routes());
  ASSERT_TRUE(no_account);
  EXPECT_EQ(h.run(h.manager->set_project_preference(kManagerProject, true, true, false)).error(),
            "当前没有可用于本机路由的登录账号");
  h.manager->poison_status_for_test();
  EXPECT_EQ(h.manager->status().error_code, "LOCAL_ROUTING_STATE_UNAVAILABLE");
  EXPECT_EQ(h.manager->fail_start("boom"), "boom");
}

}  // namespace
}  // namespace vuru::desktop::local_routing
