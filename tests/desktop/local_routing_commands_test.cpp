// The six local-routing commands through the dispatcher, over a local-routing context of their
// own (a routing manager over in-memory proxy settings and root store, and a settings store; no
// application state), and over the idle control of a client whose local routing could not be set
// up.

#include "desktop/commands/local_routing_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/commands/command_contexts.hpp"
#include "desktop/local_routing/local_routing_manager.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/proxy_settings_store.hpp"
#include "platform/root_certificate_store.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop::commands {
namespace {

using testing::DesktopDriver;
using testing::IpcReply;

// Posts one command and runs the loop only until its reply is there, so work that is still queued
// stays queued for the next call. With no reply it records a test failure and returns an empty
// reply.
IpcReply routing_call(DesktopDriver& desktop, std::string_view name, std::string_view payload = "{}") {
  const std::size_t call = desktop.invoke(name, payload);
  auto& loop = desktop.runtime().context();
  // A context that has run out of work stays stopped, and run_one() would then return 0 at once.
  // An earlier call may have left it so.
  loop.restart();
  // The reply is looked for before each step, so a command that answers within invoke() runs no
  // handler here. A result of 0 from run_one() means that no work is left, which ends the wait
  // instead of hanging the test.
  while (!desktop.reply(call) && loop.run_one() > 0) {
  }
  auto reply = desktop.reply(call);
  if (!reply) {
    ADD_FAILURE() << "no reply to " << name;
    return {};
  }
  return *reply;
}

// The tests keep their own hold on the parts they need to reach behind the commands: proxies_ to
// plant foreign values and failures, manager_ to set an account, and settings_ to see what was
// saved.
class LocalRoutingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    local_routing::LocalRoutingDependencies deps;
    // The manager starts from the wish in the same settings store that the commands write to, so
    // the two agree at the beginning.
    deps.desired_enabled = settings_->current().local_routing_desired_enabled;
    deps.credentials = std::make_shared<platform::InMemoryCredentialStore>();
    deps.roots = std::make_shared<platform::InMemoryRootCertificateStore>();
    // Shared with the fixture, so a test can change the proxy settings underneath the running
    // manager. The credential and root stores are reachable only through the manager.
    deps.proxy_settings = proxies_;
    deps.folder = desktop_.temp_folder() / "local-routing";
    auto manager = local_routing::LocalRoutingManager::create(std::move(deps));
    ASSERT_TRUE(manager) << manager.error();
    // Copied here before the next line moves the pointer out of the result; in the other order the
    // fixture would be left with an empty pointer.
    manager_ = manager.value();
    manage(std::move(manager).value());
  }

  // Takes the control interface rather than the manager, so a test can put the idle control in its
  // place. The settings store stays the same either way.
  void manage(std::shared_ptr<LocalRoutingControl> routing) {
    auto contexts = std::make_shared<CommandContexts>();
    contexts->local_routing.routing = std::move(routing);
    contexts->local_routing.settings = settings_;
    desktop_.manage_command_contexts(std::move(contexts));
  }
  // Reads the store, not the manager's state, so it shows what a command has saved even when the
  // operation itself failed.
  bool desired() const { return settings_->current().local_routing_desired_enabled; }

  // Declared first because the initialiser of settings_ asks it for the temporary folder; members
  // are built in the order they are declared.
  DesktopDriver desktop_;
  std::shared_ptr<settings::SettingsStore> settings_ =
      settings::SettingsStore::load_from(desktop_.temp_folder() / "Vexlin" / "Vuru" / "settings.json");
  std::shared_ptr<platform::InMemoryProxySettings> proxies_ = std::make_shared<platform::InMemoryProxySettings>();
  std::shared_ptr<local_routing::LocalRoutingManager> manager_;
};

TEST_F(LocalRoutingCommands, ProjectIdsStatesAndRequests) {
  auto state = routing_call(desktop_, "local_routing_get_state");
  ASSERT_TRUE(state.resolved);
  EXPECT_EQ(state.value().at("service_status"), "disabled");

  struct Case {
    std::string_view payload;
    std::string_view message;
  };
  // Both ids are refused under one code, but the texts differ: the nil UUID is well formed, while
  // "nope" is no UUID at all.
  const Case bad[] = {{R"({"projectId":"00000000-0000-0000-0000-000000000000"})", "项目 ID 不能是 Nil UUID"},
                      {R"({"projectId":"nope"})", "项目 ID 无效"}};
  for (const auto& c : bad) {
    auto reply = routing_call(desktop_, "local_routing_project_state", c.payload);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value().at("code"), "INVALID_PROJECT_ID");
    EXPECT_EQ(std::string_view(reply.value().at("message").as_string()), c.message);
    EXPECT_EQ(reply.value().at("category"), "VALIDATION");
  }
  // Braces and upper-case digits are accepted, and the reply gives the id in plain lower case. The
  // missing account is a reason inside a resolved state, not a rejection.
  auto no_account = routing_call(desktop_, "local_routing_project_state",
                                 R"({"projectId":"{0190A000-0000-7000-8000-000000000001}"})");
  ASSERT_TRUE(no_account.resolved) << no_account.json;
  EXPECT_EQ(no_account.value().at("project_id"), "0190a000-0000-7000-8000-000000000001");
  EXPECT_EQ(no_account.value().at("reason_code"), "AUTHENTICATION_REQUIRED");

  auto inspected = routing_call(desktop_, "local_routing_inspect_proxy");
  ASSERT_TRUE(inspected.resolved) << inspected.json;
  EXPECT_EQ(inspected.value().at("conflict_kind"), "none");

  // Both members are required; camelCase names are unknown members.
  EXPECT_FALSE(routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":true}})").resolved);
  EXPECT_FALSE(
      routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":true,"allowProxyOverride":true}})").resolved);

  // Choosing a project saves the wish first, even when there is no account to route for.
  auto chosen = routing_call(desktop_, "local_routing_set_project",
                             R"({"request":{"project_id":"0190a000-0000-7000-8000-000000000001","enabled":true,"allow_proxy_override":false}})");
  ASSERT_FALSE(chosen.resolved);
  EXPECT_EQ(chosen.value().at("code"), "LOCAL_ROUTING_OPERATION_FAILED");
  EXPECT_EQ(chosen.value().at("message"), "当前没有可用于本机路由的登录账号");
  // The call was rejected, yet the wish stays on: a failed operation does not undo the save.
  EXPECT_TRUE(desired());
}

TEST_F(LocalRoutingCommands, CertificateFirstThenTheServiceStarts) {
  // A missing certificate is answered as a state with an error code, so the call still resolves.
  auto refused = routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":false}})");
  ASSERT_TRUE(refused.resolved) << refused.json;
  EXPECT_EQ(refused.value().at("error_code"), "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");

  // The window counts as visible before the repair, so the one extra show afterwards is its
  // return.
  desktop_.main_window_visible = true;
  const int shows = desktop_.show_count;
  auto repaired = routing_call(desktop_, "local_routing_repair_certificate");
  ASSERT_TRUE(repaired.resolved) << repaired.json;
  EXPECT_EQ(repaired.value().at("certificate_status"), "ready");
  EXPECT_EQ(desktop_.show_count, shows + 1);

  // The request may also be an array read by position: enabled is true, allow_proxy_override is
  // false.
  auto ready = routing_call(desktop_, "local_routing_set_service", R"({"request":[true,false]})");
  ASSERT_TRUE(ready.resolved) << ready.json;
  EXPECT_EQ(ready.value().at("service_status"), "ready");
  EXPECT_TRUE(ready.value().at("pac_port").is_number());
  // The extra member x does not make the request fail, and switching off also saves the wish off.
  auto off = routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":false,"allow_proxy_override":false,"x":1}})");
  ASSERT_TRUE(off.resolved) << off.json;
  EXPECT_EQ(off.value().at("service_status"), "disabled");
  EXPECT_FALSE(desired());
}

// A project's switch saves the wish on; while the service waits for the certificate, switching the
// project off again saves it off, and nothing is left asking for the certificate.
TEST_F(LocalRoutingCommands, TheLastProjectLetGoWhileTheCertificateIsAwaitedSavesTheWishOff) {
  // With an account set, choosing a project resolves instead of failing; an empty project tree is
  // enough for that.
  ASSERT_TRUE(manager_->set_account_context(core::Uuid::parse("0190a000-0000-7000-8000-0000000000aa").value(),
                                           core::project_tree::ProjectTree{}));
  const std::string project = R"("project_id":"0190a000-0000-7000-8000-000000000001")";
  auto chosen = routing_call(desktop_, "local_routing_set_project",
                             R"({"request":{)" + project + R"(,"enabled":true,"allow_proxy_override":false}})");
  ASSERT_TRUE(chosen.resolved) << chosen.json;
  EXPECT_TRUE(desired());
  // Nothing in this test has repaired the certificate, so the wish is on while the service cannot
  // start yet.
  EXPECT_EQ(routing_call(desktop_, "local_routing_get_state").value().at("error_code"), "LOCAL_CERTIFICATE_CONFIRMATION_REQUIRED");

  auto let_go = routing_call(desktop_, "local_routing_set_project",
                             R"({"request":{)" + project + R"(,"enabled":false,"allow_proxy_override":false}})");
  ASSERT_TRUE(let_go.resolved) << let_go.json;
  EXPECT_FALSE(let_go.value().at("preferred_local").as_bool());
  EXPECT_FALSE(desired());
  const auto state = routing_call(desktop_, "local_routing_get_state").value();
  EXPECT_EQ(state.at("service_status"), "disabled");
  // The error must go together with the wish, or the client would still ask for a certificate that
  // no project needs.
  EXPECT_TRUE(state.at("error_code").is_null());
  EXPECT_FALSE(state.at("desired_enabled").as_bool());
}

// Proxy settings the test holds: a foreign PAC, a policy, a failing read.
TEST_F(LocalRoutingCommands, ForeignPacPolicyAndFailedInspection) {
  // The certificate comes first; without it a start would stop at the certificate confirmation
  // instead of reaching the proxy conflict.
  ASSERT_TRUE(routing_call(desktop_, "local_routing_repair_certificate").resolved);

  const std::string foreign = "http://wpad.corp.test/proxy.pac";
  // Written straight into the store, past the manager, as another program would do it.
  proxies_->put(platform::ProxyValue::auto_config_url, foreign);
  proxies_->put(platform::ProxyValue::proxy_enable, std::uint32_t{0});
  auto inspected = routing_call(desktop_, "local_routing_inspect_proxy");
  ASSERT_TRUE(inspected.resolved) << inspected.json;
  EXPECT_NE(inspected.value().at("conflict_kind"), "none");

  struct Step {
    std::string_view request;
    std::string_view status;
  };
  // Without override the foreign PAC is a conflict, answered as a status; with it routing starts.
  const Step steps[] = {{R"({"request":{"enabled":true,"allow_proxy_override":false}})", "conflict"},
                        {R"({"request":{"enabled":true,"allow_proxy_override":true}})", "ready"}};
  // The order matters: the step with override replaces the foreign address, so the conflict has to
  // be seen before it.
  for (const auto& step : steps) {
    auto reply = routing_call(desktop_, "local_routing_set_service", step.request);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("service_status").as_string(), step.status) << reply.json;
  }
  const auto ours = proxies_->get(platform::ProxyValue::auto_config_url);
  ASSERT_TRUE(ours);
  // Only the part before the port is compared, since the test does not fix the port.
  EXPECT_TRUE(std::get<std::string>(*ours).starts_with("http://127.0.0.1:"));
  auto off = routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":false,"allow_proxy_override":false}})");
  ASSERT_TRUE(off.resolved) << off.json;
  // Override only borrows the setting: switching off puts the foreign address back as it was.
  EXPECT_EQ(std::get<std::string>(proxies_->get(platform::ProxyValue::auto_config_url).value()), foreign);

  // A key the user may not write blocks routing even with override.
  proxies_->set_policy(true);
  auto blocked = routing_call(desktop_, "local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":true}})");
  ASSERT_TRUE(blocked.resolved) << blocked.json;
  EXPECT_EQ(blocked.value().at("service_status"), "blocked_by_policy");
  // Lifted again, so that the failure planted next is the only thing that can explain the result.
  proxies_->set_policy(false);

  // An inspection that cannot read the settings is an operation failure.
  proxies_->fail(platform::InMemoryProxySettings::Call::open_for_reading, "dconf unavailable");
  // A conflict or a policy is a status in a resolved reply, but a failed read rejects the call.
  auto failed = routing_call(desktop_, "local_routing_inspect_proxy");
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(failed.value().at("code"), "LOCAL_ROUTING_OPERATION_FAILED");
}

// A client whose local routing could not be set up runs on the idle control: its state is the
// saved wish, every manager operation fails with the same text, and the wish is still saved first.
TEST_F(LocalRoutingCommands, WithoutAManagerEveryOperationFailsAndTheWishIsStillSaved) {
  // Replaces the manager from the set-up while the settings store stays, so desired() still sees
  // what the commands save.
  manage(std::make_shared<IdleLocalRouting>(false));
  auto state = routing_call(desktop_, "local_routing_get_state");
  ASSERT_TRUE(state.resolved) << state.json;

  desktop_.main_window_visible = true;
  const int shows = desktop_.show_count;
  // Reading the state is not in this list because it resolves without a manager, as just checked.
  // The two set commands carry enabled as true and are the ones that can turn the wish on.
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"local_routing_inspect_proxy", "{}"},
      {"local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":false}})"},
      {"local_routing_set_project",
       R"({"request":{"project_id":"0190a000-0000-7000-8000-000000000001","enabled":true,"allow_proxy_override":false}})"},
      {"local_routing_project_state", R"({"projectId":"0190a000-0000-7000-8000-000000000001"})"},
      {"local_routing_repair_certificate", "{}"},
  };
  for (const auto& [name, payload] : calls) {
    auto reply = routing_call(desktop_, name, payload);
    ASSERT_FALSE(reply.resolved) << name;
    EXPECT_EQ(reply.value().at("code"), "LOCAL_ROUTING_OPERATION_FAILED") << name;
    EXPECT_EQ(reply.value().at("category"), "LOCAL_ROUTING") << name;
    EXPECT_EQ(reply.value().at("message"), "本机路由初始化失败，当前不可用") << name;
    EXPECT_EQ(reply.value().at("retryable"), true) << name;
  }
  EXPECT_TRUE(desired());
  // The window stepped aside for the repair and came back.
  EXPECT_EQ(desktop_.show_count, shows + 1);
}

// A bare driver without contexts. The missing state is reported before the payload matters:
// local_routing_set_service gets an empty object here, yet the answer does not mention its missing
// request.
TEST(LocalRoutingUnregistered, CommandsAreRefusedUntilTheShellRegistersTheContexts) {
  DesktopDriver desktop;
  for (std::string_view name : {"local_routing_get_state", "local_routing_set_service"}) {
    const auto reply = routing_call(desktop, name);
    EXPECT_FALSE(reply.resolved);
    // This rejection is a plain JSON string that names the command, not an object with code and
    // category.
    EXPECT_EQ(reply.value(), boost::json::value("state not managed for field `state` on command `" + std::string(name) +
                                                "`; register the state with the shell before this command is used"));
  }
}

}  // namespace
}  // namespace vuru::desktop::commands
