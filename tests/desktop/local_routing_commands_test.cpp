// The six local-routing commands through the dispatcher, over the headless state's in-memory
// proxy settings and root store.

#include <gtest/gtest.h>

#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/proxy_settings_store.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace {

using testing::DesktopDriver;
using testing::IpcReply;

IpcReply routing_call(DesktopDriver& desktop, std::string_view name, std::string_view payload = "{}") {
  const std::size_t call = desktop.invoke(name, payload);
  auto& loop = desktop.runtime().context();
  loop.restart();
  while (!desktop.reply(call) && loop.run_one() > 0) {
  }
  auto reply = desktop.reply(call);
  if (!reply) {
    ADD_FAILURE() << "no reply to " << name;
    return {};
  }
  return *reply;
}

TEST(LocalRoutingCommands, ProjectIdsStatesAndRequests) {
  DesktopDriver desktop;
  desktop.manage_state();
  auto state = routing_call(desktop, "local_routing_get_state");
  ASSERT_TRUE(state.resolved);
  EXPECT_EQ(state.value().at("service_status"), "disabled");

  struct Case {
    std::string_view payload;
    std::string_view message;
  };
  const Case bad[] = {{R"({"projectId":"00000000-0000-0000-0000-000000000000"})", "项目 ID 不能是 Nil UUID"},
                      {R"({"projectId":"nope"})", "项目 ID 无效"}};
  for (const auto& c : bad) {
    auto reply = routing_call(desktop, "local_routing_project_state", c.payload);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value().at("code"), "INVALID_PROJECT_ID");
    EXPECT_EQ(std::string_view(reply.value().at("message").as_string()), c.message);
    EXPECT_EQ(reply.value().at("category"), "VALIDATION");
  }
  auto no_account = routing_call(desktop, "local_routing_project_state",
                                 R"({"projectId":"{0190A000-0000-7000-8000-000000000001}"})");
  ASSERT_TRUE(no_account.resolved) << no_account.json;
  EXPECT_EQ(no_account.value().at("project_id"), "0190a000-0000-7000-8000-000000000001");
  EXPECT_EQ(no_account.value().at("reason_code"), "AUTHENTICATION_REQUIRED");

  auto inspected = routing_call(desktop, "local_routing_inspect_proxy");
  ASSERT_TRUE(inspected.resolved) << inspected.json;
  EXPECT_EQ(inspected.value().at("conflict_kind"), "none");

  // Both members are required; camelCase names are unknown members.
  EXPECT_FALSE(routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":true}})").resolved);
  EXPECT_FALSE(
      routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":true,"allowProxyOverride":true}})").resolved);

  // Choosing a project saves the wish first, even when there is no account to route for.
  auto chosen = routing_call(desktop, "local_routing_set_project",
                             R"({"request":{"project_id":"0190a000-0000-7000-8000-000000000001","enabled":true,"allow_proxy_override":false}})");
  ASSERT_FALSE(chosen.resolved);
  EXPECT_EQ(chosen.value().at("code"), "LOCAL_ROUTING_OPERATION_FAILED");
  EXPECT_EQ(chosen.value().at("message"), "当前没有可用于本机路由的登录账号");
  EXPECT_TRUE(desktop.state()->services()->settings->current().local_routing_desired_enabled);
}

TEST(LocalRoutingCommands, CertificateFirstThenTheServiceStarts) {
  DesktopDriver desktop;
  desktop.manage_state();
  auto refused = routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":false}})");
  ASSERT_TRUE(refused.resolved) << refused.json;
  EXPECT_EQ(refused.value().at("error_code"), "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");

  desktop.main_window_visible = true;
  const int shows = desktop.show_count;
  auto repaired = routing_call(desktop, "local_routing_repair_certificate");
  ASSERT_TRUE(repaired.resolved) << repaired.json;
  EXPECT_EQ(repaired.value().at("certificate_status"), "ready");
  EXPECT_EQ(desktop.show_count, shows + 1);

  auto ready = routing_call(desktop, "local_routing_set_service", R"({"request":[true,false]})");
  ASSERT_TRUE(ready.resolved) << ready.json;
  EXPECT_EQ(ready.value().at("service_status"), "ready");
  EXPECT_TRUE(ready.value().at("pac_port").is_number());
  auto off = routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":false,"allow_proxy_override":false,"x":1}})");
  ASSERT_TRUE(off.resolved) << off.json;
  EXPECT_EQ(off.value().at("service_status"), "disabled");
  EXPECT_FALSE(desktop.state()->services()->settings->current().local_routing_desired_enabled);
}

// A state over proxy settings the test holds: a foreign PAC, a policy, a failing read.
TEST(LocalRoutingCommands, ForeignPacPolicyAndFailedInspection) {
  DesktopDriver desktop;
  auto proxies = std::make_shared<platform::InMemoryProxySettings>();
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = settings::SettingsStore::load_from(desktop.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
  options.exchange_rate_cache_path = desktop.temp_folder() / "exchange-rates.json";
  options.realtime = std::make_shared<IdleRealtime>();
  options.proxy_settings = proxies;
  options.local_routing_folder = desktop.temp_folder() / "local-routing";
  auto made = composition::build_app_state(std::move(options));
  ASSERT_TRUE(made) << made.error().display();
  desktop.register_state(std::move(made).value());
  ASSERT_TRUE(routing_call(desktop, "local_routing_repair_certificate").resolved);

  const std::string foreign = "http://wpad.corp.test/proxy.pac";
  proxies->put(platform::ProxyValue::auto_config_url, foreign);
  proxies->put(platform::ProxyValue::proxy_enable, std::uint32_t{0});
  auto inspected = routing_call(desktop, "local_routing_inspect_proxy");
  ASSERT_TRUE(inspected.resolved) << inspected.json;
  EXPECT_NE(inspected.value().at("conflict_kind"), "none");

  struct Step {
    std::string_view request;
    std::string_view status;
  };
  // Without override the foreign PAC is a conflict, answered as a status; with it routing starts.
  const Step steps[] = {{R"({"request":{"enabled":true,"allow_proxy_override":false}})", "conflict"},
                        {R"({"request":{"enabled":true,"allow_proxy_override":true}})", "ready"}};
  for (const auto& step : steps) {
    auto reply = routing_call(desktop, "local_routing_set_service", step.request);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("service_status").as_string(), step.status) << reply.json;
  }
  const auto ours = proxies->get(platform::ProxyValue::auto_config_url);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(std::get<std::string>(*ours).starts_with("http://127.0.0.1:"));
  auto off = routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":false,"allow_proxy_override":false}})");
  ASSERT_TRUE(off.resolved) << off.json;
  EXPECT_EQ(std::get<std::string>(proxies->get(platform::ProxyValue::auto_config_url).value()), foreign);

  // A key the user may not write blocks routing even with override.
  proxies->set_policy(true);
  auto blocked = routing_call(desktop, "local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":true}})");
  ASSERT_TRUE(blocked.resolved) << blocked.json;
  EXPECT_EQ(blocked.value().at("service_status"), "blocked_by_policy");
  proxies->set_policy(false);

  // An inspection that cannot read the settings is an operation failure.
  proxies->fail(platform::InMemoryProxySettings::Call::open_for_reading, "dconf unavailable");
  auto failed = routing_call(desktop, "local_routing_inspect_proxy");
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(failed.value().at("code"), "LOCAL_ROUTING_OPERATION_FAILED");
}

}  // namespace
}  // namespace vuru::desktop::commands
