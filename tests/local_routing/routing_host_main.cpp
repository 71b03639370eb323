// A desktop host for the local-routing end-to-end run: the real application state on the headless
// driver, with the desktop's own stores (Secret Service, the NSS user database, GSettings), signed
// in against an in-process fake service whose project tree has one project active on this device:
// domain app.example.test, target a loopback HTTP server that answers "hello from app".
//
//   routing_host serve    signs in, repairs the certificate, starts routing with override, prints
//                         "ready", then serves until SIGTERM or SIGINT runs the stop sequence
//   routing_host restore  builds the state (which puts back a lease left behind) and quits
//   routing_host probe    prints "keyring-ca present|absent"
//
// Exit status: the stop sequence's, or 1 with a line on stderr when a step fails.

#include <pthread.h>

#include <boost/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "core/auth/credential_store.hpp"
#include "core/json/json.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/app_state/manager_controls.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "desktop/composition/quit.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/proxy_settings_gsettings.hpp"
#include "platform/root_certificate_store_nss.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_keyring.hpp"
#include "tests/fake_service/fake_notifications.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace {

namespace pt = vuru::core::project_tree;
using vuru::test::FakeAnswer;

// The tree and the local_routing_set_project request both use this id, so the command names a
// project that the fake service lists.
constexpr std::string_view kProjectId = "0190a000-0000-7000-8000-0000000000e1";
constexpr std::string_view kDomainId = "0190a000-0000-7000-8000-0000000000e2";

// std::_Exit ends the process without running destructors, atexit handlers or the stop sequence,
// so a failed step leaves things as they stand at that moment. std::endl flushes the line first.
[[noreturn]] void fail(const std::string& what) {
  std::cerr << "routing_host: " << what << std::endl;
  std::_Exit(1);
}

// Builds the body that the fake service returns for the project tree. Ids and the timestamp are
// unwrapped with value(), so the session has to supply well-formed UUID text for its device and
// installation.
std::string tree_json(const vuru::test::FakeSession& session, std::uint16_t target_port) {
  const auto at = vuru::core::Timestamp::parse_rfc3339("2026-01-01T00:00:00Z").value();
  pt::ProjectDomain domain;
  domain.id = vuru::core::Uuid::parse(kDomainId).value();
  domain.domain_type = 1;
  domain.domain_slug = "app";
  domain.hostname = "app.example.test";
  domain.is_primary = true;
  domain.status = pt::kDomainStatusUsable;
  domain.upstream_host_mode = pt::kHostModePublic;
  domain.created_at = domain.updated_at = at;
  pt::ProjectDeviceConfig target;
  target.id = vuru::core::Uuid::v4().value();
  target.target_scheme = pt::kSchemeHttp;
  // The loopback server's port is not fixed, so main cuts it from the server's origin and passes
  // it in; the host here has to stay the loopback address for the pair to reach that server.
  target.target_host = "127.0.0.1";
  target.target_port = target_port;
  target.enabled = true;
  target.created_at = target.updated_at = at;
  pt::Project project;
  project.id = vuru::core::Uuid::parse(kProjectId).value();
  project.name = "app";
  project.slug = "app";
  project.enabled = true;
  project.status = 1;
  project.revision = 1;
  project.domains = {domain};
  // The activation carries the same device id as the device entry below that is marked is_current.
  // The two must agree for the project to count as active on this device.
  project.activation.device_id = vuru::core::Uuid::parse(session.device_id()).value();
  project.activation.generation = 1;
  project.activation.status = 2;
  project.activation.activated_at = at;
  project.device_config = target;
  project.created_at = project.updated_at = at;
  pt::ProjectTree tree;
  tree.config_revision = 7;
  tree.project_host_suffix = "example.test";
  tree.projects = {project};
  pt::ProjectTreeDevice device;
  device.id = vuru::core::Uuid::parse(session.device_id()).value();
  device.installation_id = vuru::core::Uuid::parse(session.installation_id()).value();
  device.name = "dev";
  device.status = 1;
  device.online = true;
  device.is_current = true;
  tree.devices.push_back(device);
  return vuru::core::json::to_text(tree).value();
}

// Runs the driver's runtime until `done` holds or the bound passes.
template <class Done>
bool run_until(vuru::testing::DesktopDriver& desktop, Done done, std::chrono::seconds bound) {
  auto& io = desktop.runtime().context();
  // The steady clock keeps the bound right even if the wall clock is changed during a run.
  const auto give_up = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so one that already holds returns true without
  // running a handler.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // An io_context that ran out of work stays stopped, and run_one_for would then return at once
    // without running handlers posted later; restart clears that state.
    io.restart();
    // Runs at most one handler, so the condition is tested again after each. With pending work but
    // no ready handler it waits up to 100 ms, after which the deadline gets its turn.
    io.run_one_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Makes an asynchronous command look synchronous: it invokes, then pumps the runtime on this
// thread until the reply with that index arrives. A rejected command or 60 seconds of silence ends
// the process through fail, so callers receive only resolved values.
boost::json::value call(vuru::testing::DesktopDriver& desktop, std::string_view name, std::string_view payload = "{}") {
  const auto index = desktop.invoke(name, payload);
  if (!run_until(desktop, [&] { return desktop.reply(index).has_value(); }, std::chrono::seconds(60))) {
    fail(std::string(name) + ": no reply");
  }
  const auto reply = *desktop.reply(index);
  if (!reply.resolved) fail(std::string(name) + ": " + reply.json);
  return reply.value();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "serve";
  // Probe returns before any signal is blocked and before the state is built, so looking at the
  // keyring does not also put back a lease.
  if (mode == "probe") {
    vuru::platform::SecretServiceCredentialStore store;
    auto secret = store.read(vuru::core::local_routing::kCredentialService,
                             vuru::core::local_routing::kCertificateAuthorityEntry);
    // There are two layers here: an error means that the keyring could not be read, while a
    // successful read with nothing in it prints "absent" and still exits with 0.
    if (!secret) fail("keyring: " + secret.error().text());
    std::cout << "keyring-ca " << (*secret ? "present" : "absent") << std::endl;
    return 0;
  }
  if (mode != "serve" && mode != "restore") fail("unknown mode " + mode);

  // Blocked before any thread starts: only the waiting thread below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // New threads inherit this mask, which is why it comes before the fake services start. sigwait
  // also needs the signals blocked, or their default action would end the process without the stop
  // sequence. A signal that comes before the waiting thread exists stays pending until sigwait
  // takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // This server plays the project's own app; the second FakeService below plays the account's API.
  // Keeping them apart means that "/" on the target answers with the app's text alone.
  vuru::test::FakeService target;
  target.rest().answer({"GET", "/"}, FakeAnswer::text("hello from app"));
  const std::string target_origin = target.http().origin();
  const auto target_port = static_cast<std::uint16_t>(std::stoi(target_origin.substr(target_origin.rfind(':') + 1)));

  vuru::test::FakeService fake;
  // The profile holds views: every text it names lives until the end of main.
  const std::string origin = fake.http().origin();
  const std::string updater_endpoint = origin + "/vuru/latest.json";
  const std::string download_root = origin + "/vuru";
  // A copy of the production profile, so fields that are not replaced below keep their production
  // values.
  vuru::core::api::ProductProfile profile = vuru::core::api::PRODUCTION_PROFILE;
  profile.network.api_origin = origin;
  // The gRPC address, like the realtime one below, is port 1 on loopback and not the fake
  // service's origin; the realtime part is replaced by an IdleRealtime in the options.
  profile.network.grpc_endpoint = "http://127.0.0.1:1";
  profile.network.webhook_origin = origin;
  profile.network.realtime_url = "ws://127.0.0.1:1/v1/connect";
  profile.network.updater_endpoint = updater_endpoint;
  profile.network.download_root = download_root;

  vuru::desktop::AppStateOptions options;
  // Kept in a variable because the state and the code that saves the refresh token further down
  // must share one store.
  auto credentials = std::make_shared<vuru::platform::SecretServiceCredentialStore>();
  options.credential_store = credentials;
  options.profile = profile;
  options.realtime = std::make_shared<vuru::desktop::IdleRealtime>();
  options.proxy_settings = std::make_shared<vuru::platform::LinuxProxySettings>();
  const auto nss = vuru::platform::NssRootCertificateStore::default_database_folder();
  if (!nss) fail("HOME is not set");
  options.root_certificates = std::make_shared<vuru::platform::NssRootCertificateStore>(*nss);
  // Building the state is what puts back a lease left behind, so restore mode needs no further
  // command than the quit. The options are moved from and must not be used afterwards.
  auto made = vuru::desktop::composition::build_app_state(std::move(options));
  if (!made) fail("state: " + made.error().display());
  auto state = std::move(made).value();

  vuru::testing::DesktopDriver desktop;
  desktop.register_state(state);

  // Waits in a loop, so a further signal asks again. This thread just makes the request; the main
  // thread learns the outcome from exit_code while it pumps the runtime.
  std::thread signals([&desktop, stop_signals] {
    int signal = 0;
    while (sigwait(&stop_signals, &signal) == 0) {
      (void)vuru::desktop::composition::request_quit(desktop, signal == SIGINT ? "SIGINT" : "SIGTERM");
    }
  });
  signals.detach();

  if (mode == "serve") {
    // The session takes the installation id of the state just built, so the device in the project
    // tree is this installation. That is why the session cannot be made before the state.
    vuru::test::FakeSession session(fake, state->services()->device_identity->installation_id().to_string());
    fake.rest().answer({"GET", "/api/v1/project-tree"}, FakeAnswer::json(tree_json(session, target_port)));
    vuru::test::FakeKeyring keyring(fake);
    keyring.add_device(session);
    fake.rest().answer({"GET", "/api/v1/account/usage/summary"},
                       FakeAnswer::json(vuru::test::FakeUsage::account_summary_json()));
    fake.rest().answer({"GET", "/api/v1/account/permissions"}, FakeAnswer::json(R"({"items":[]})"));
    vuru::test::FakeNotifications center{fake};
    center.answer_center(vuru::test::FakeNotifications::page_json({}), 0,
                         vuru::test::FakeNotifications::announcements_json({}));
    center.answer_stability();
    session.answer_refreshes_live();

    // The entry name is derived from the API origin that the state's own client uses, so the token
    // is saved under the name that belongs to this fake service.
    const auto entry = vuru::core::auth::session_entry_name(state->services()->auth_manager->api_client().environment().api_origin);
    auto saved = vuru::core::auth::PlatformCredentialStore(entry, credentials)
                     .save(state->services()->auth_manager->api_origin(), session.sign_in().refresh_token);
    if (!saved) fail("credential: " + saved.error().display());

    // The token must be in the credential store by now, because auth_restore signs in from what is
    // stored there.
    call(desktop, "auth_restore");
    // A resolved reply is not taken as proof of a sign-in, so the mode is checked as well.
    if (!state->is_online_mode()) fail("not online after auth_restore");
    desktop.main_window_visible = true;
    call(desktop, "local_routing_repair_certificate");
    call(desktop, "local_routing_set_project",
         R"({"request":{"project_id":")" + std::string(kProjectId) + R"(","enabled":true,"allow_proxy_override":true}})");
    const auto started = call(desktop, "local_routing_set_service", R"({"request":{"enabled":true,"allow_proxy_override":true}})");
    // The command can resolve and still report another status, so "ready" is printed only after
    // this check.
    if (started.at("service_status") != "ready") fail("service: " + boost::json::serialize(started));
    // std::endl flushes, so a script reading through a pipe sees the line while the process goes
    // on serving.
    std::cout << "ready " << boost::json::serialize(started) << std::endl;
  } else {
    (void)vuru::desktop::composition::request_quit(desktop, "restore");
  }

  // Until the stop sequence asks for the exit.
  run_until(desktop, [&] { return desktop.exit_code.has_value(); }, std::chrono::hours(1));
  // If the hour passes without an exit code, both the printed line and the status fall back to 1.
  std::cout << "exit " << desktop.exit_code.value_or(1) << std::endl;
  return desktop.exit_code.value_or(1);
}
