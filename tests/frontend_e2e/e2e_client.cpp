// The desktop client pointed at a loopback test service: the program itself, with the service
// origins taken from VURU_E2E_API_ORIGIN and VURU_E2E_GRPC_ENDPOINT instead of the built-in ones,
// and the realtime endpoint from VURU_E2E_REALTIME_URL when set. Only the window end-to-end tests
// and the demo run it; the shipped program has no such override.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/api/product_profile.hpp"
#include "core/common/heap_settings.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/entry.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "desktop/shell/shell.hpp"
#include "platform/credential_store_secret_service.hpp"

namespace {

std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "e2e client: %s is not set\n", name);
    std::exit(2);
  }
  return value;
}

// Kept for the whole process: the profile refers to these texts.
std::string api_origin;
std::string grpc_endpoint;
// The other service addresses point at the test service too, so that nothing the client does
// leaves the machine (the realtime channel and webhooks simply find nothing there).
std::string realtime_url;
std::string updater_endpoint;
std::string download_root;

// "http://127.0.0.1:PORT" -> "ws://127.0.0.1:PORT/v1/connect".
std::string realtime_url_for(const std::string& origin) {
  const auto host = origin.find("://");
  const std::string scheme = origin.starts_with("https:") ? "wss" : "ws";
  return scheme + origin.substr(host == std::string::npos ? 0 : host) + "/v1/connect";
}

int client(const std::vector<std::string>& args) {
  return vuru::desktop::shell::run_client_with(args, [] {
    vuru::core::api::ProductProfile profile = vuru::core::api::PRODUCTION_PROFILE;
    profile.network.api_origin = api_origin;
    profile.network.grpc_endpoint = grpc_endpoint;
    profile.network.webhook_origin = api_origin;
    profile.network.realtime_url = realtime_url;
    profile.network.updater_endpoint = updater_endpoint;
    profile.network.download_root = download_root;
    vuru::desktop::AppStateOptions options;
    options.credential_store = std::make_shared<vuru::platform::SecretServiceCredentialStore>();
    options.profile = profile;
    return vuru::desktop::composition::build_app_state(std::move(options));
  });
}

}  // namespace

int main(int argc, char** argv) {
  // As the shipped program does, before any thread starts.
  vuru::core::keep_freed_heap_memory();
  api_origin = required_env("VURU_E2E_API_ORIGIN");
  grpc_endpoint = required_env("VURU_E2E_GRPC_ENDPOINT");
  const char* realtime = std::getenv("VURU_E2E_REALTIME_URL");
  realtime_url = realtime != nullptr && *realtime != '\0' ? std::string(realtime) : realtime_url_for(api_origin);
  updater_endpoint = api_origin + "/vuru/latest.json";
  download_root = api_origin + "/vuru";
  std::vector<std::string> args(argv, argv + argc);
  return vuru::desktop::run_entry(args, &client);
}
