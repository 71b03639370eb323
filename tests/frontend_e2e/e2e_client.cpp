// The desktop client pointed at a loopback test service: the program itself, with the service
// origins taken from VURU_E2E_API_ORIGIN and VURU_E2E_GRPC_ENDPOINT instead of the built-in ones,
// and the realtime endpoint from VURU_E2E_REALTIME_URL when set. With VURU_E2E_PUBLIC_FRONT (a
// port on 127.0.0.1), VURU_E2E_PUBLIC_HOSTS (names, space-separated) and VURU_E2E_PUBLIC_CA_FILE
// (a PEM certificate), the client's own public requests (public replay, the composer's public
// route) to those names on port 443 connect to that port instead, trusting that authority beside
// the public roots. The same authority issued the certificate of the service's own HTTPS listener,
// where the document checkpoints are uploaded: the document transfer client trusts it too. With
// VURU_E2E_NSS_DB naming a folder, the certificates local routing trusts go to that NSS database
// (and stay across restarts) instead of a store in memory. With VURU_E2E_LOCAL_ROUTING_PORT_BASE
// naming a port BASE, local routing's proxy listens on 127.0.0.1:BASE or BASE+1 and its PAC server
// on BASE+2 or BASE+3 (each new server on the one its predecessor does not hold) instead of ports
// the system picks. Only the window end-to-end tests and the demo run it; the shipped program has
// no such override.
//
// With VURU_E2E_BROWSER_FRONT naming a port, an address "https://<host>/_vexlin-doc..." the
// client opens in the browser (a project's document portal) opens as
// "http://<host>:PORT/_vexlin-doc..." instead, the test service's plain public front, which a
// browser on this machine reaches. With VURU_E2E_OPENED_URLS naming a file, each address to open is
// appended to it as a line and no browser is started.
//
// With VURU_E2E_SCRIPT_FIFO naming a FIFO, each line written to it names a file whose text then
// runs as a script in the main window's page: scripts/measure-memory drives the window's own
// navigation this way. (Not a signal: WebKit's threads take SIGUSR1 for themselves.)
//
// With VURU_E2E_AUTOMATION=1 the main window's view is made for automation, and a WebDriver
// server (WebKitWebDriver --target) that connects to the remote inspector WEBKIT_INSPECTOR_SERVER
// names drives it: the window tests work the page this way (tests/frontend_e2e/window_driver.py).
//
// With VURU_E2E_FAIL_RANDOM=1 every draw from the random source fails, as a broken kernel source
// would: the start must end on its failure dialog.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/product_profile.hpp"
#include "core/common/heap_settings.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/entry.hpp"
#include "desktop/composition/app_state_builder.hpp"
#include "desktop/local_routing/local_routing_ports.hpp"
#include "desktop/shell/shell.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "platform/root_certificate_store_nss.hpp"
#include "platform/secure_random.hpp"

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

vuru::core::request_execution::ComposerClientSettings composer;
// The test service's authority, for the document transfer client.
std::optional<std::string> service_ca_pem;
std::string nss_database;
vuru::desktop::local_routing::LocalRoutingPorts local_routing_ports;

[[noreturn]] void bad_env(const std::string& what) {
  std::fprintf(stderr, "e2e client: %s\n", what.c_str());
  std::exit(2);
}

// The public front from the three variables: all of them or none.
void read_public_front() {
  const char* port_text = std::getenv("VURU_E2E_PUBLIC_FRONT");
  const char* hosts_text = std::getenv("VURU_E2E_PUBLIC_HOSTS");
  const char* ca_file = std::getenv("VURU_E2E_PUBLIC_CA_FILE");
  const auto given = [](const char* value) { return value != nullptr && *value != '\0'; };
  if (!given(port_text) && !given(hosts_text) && !given(ca_file)) return;
  if (!given(port_text) || !given(hosts_text) || !given(ca_file)) {
    bad_env("VURU_E2E_PUBLIC_FRONT, VURU_E2E_PUBLIC_HOSTS and VURU_E2E_PUBLIC_CA_FILE go together");
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(port_text, &end, 10);
  if (end == port_text || *end != '\0' || port == 0 || port > 65535) bad_env("VURU_E2E_PUBLIC_FRONT is not a port");
  std::ifstream in(ca_file, std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  if (!in || pem.str().empty()) bad_env(std::string("cannot read ") + ca_file);
  composer.extra_ca_pem_for_test = pem.str();
  service_ca_pem = pem.str();
  std::istringstream hosts(hosts_text);
  for (std::string host; hosts >> host;) {
    // A name with a colon would read as another field of the mapping.
    if (host.find(':') != std::string::npos) bad_env("VURU_E2E_PUBLIC_HOSTS holds " + host);
    composer.connect_to_for_test.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  }
}

// "http://127.0.0.1:PORT" -> "ws://127.0.0.1:PORT/v1/connect".
std::string realtime_url_for(const std::string& origin) {
  const auto host = origin.find("://");
  const std::string scheme = origin.starts_with("https:") ? "wss" : "ws";
  return scheme + origin.substr(host == std::string::npos ? 0 : host) + "/v1/connect";
}

// The main window's web view: the child of the first top-level window that holds one.
WebKitWebView* main_web_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

void run_script_file(const std::string& file) {
  gchar* text = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  WebKitWebView* view = main_web_view();
  if (view == nullptr) {
    std::fprintf(stderr, "e2e client: no web view to run %s in\n", file.c_str());
  } else if (!g_file_get_contents(file.c_str(), &text, &size, &error)) {
    std::fprintf(stderr, "e2e client: cannot read %s: %s\n", file.c_str(), error->message);
    g_error_free(error);
  } else {
    webkit_web_view_evaluate_javascript(view, text, static_cast<gssize>(size), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  g_free(text);
}

// What has come through the FIFO since the last whole line.
std::string script_fifo_input;

gboolean on_script_fifo(gint fd, GIOCondition, gpointer) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return G_SOURCE_CONTINUE;
  script_fifo_input.append(buffer, static_cast<std::size_t>(got));
  for (auto end = script_fifo_input.find('\n'); end != std::string::npos; end = script_fifo_input.find('\n')) {
    const std::string line = script_fifo_input.substr(0, end);
    script_fifo_input.erase(0, end + 1);
    if (!line.empty()) run_script_file(line);
  }
  return G_SOURCE_CONTINUE;
}

bool automation = false;
std::string browser_front_port;
std::string opened_urls_file;

// "https://<host>/_vexlin-doc..." led to the plain public front on browser_front_port.
std::string browser_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (browser_front_port.empty() || !url.starts_with(kScheme)) return std::string(url);
  const std::size_t slash = url.find('/', kScheme.size());
  if (slash == std::string_view::npos) return std::string(url);
  const std::string_view host = url.substr(kScheme.size(), slash - kScheme.size());
  const std::string_view path = url.substr(slash);
  if (host.find(':') != std::string_view::npos || !path.starts_with("/_vexlin-doc")) return std::string(url);
  return "http://" + std::string(host) + ":" + browser_front_port + std::string(path);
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
    options.agent.composer = composer;
    options.documents_extra_ca_pem = service_ca_pem;
    options.local_routing_ports_for_test = local_routing_ports;
    if (!nss_database.empty()) {
      options.root_certificates = std::make_shared<vuru::platform::NssRootCertificateStore>(nss_database);
    }
    return vuru::desktop::composition::build_app_state(std::move(options));
  }, {.automation = automation, .rewrite_opened_url = browser_address, .opened_urls_file = opened_urls_file});
}

}  // namespace

int main(int argc, char** argv) {
  // As the shipped program does, before any thread starts.
  vuru::core::keep_freed_heap_memory_in_desktop();
  api_origin = required_env("VURU_E2E_API_ORIGIN");
  grpc_endpoint = required_env("VURU_E2E_GRPC_ENDPOINT");
  const char* realtime = std::getenv("VURU_E2E_REALTIME_URL");
  realtime_url = realtime != nullptr && *realtime != '\0' ? std::string(realtime) : realtime_url_for(api_origin);
  updater_endpoint = api_origin + "/vuru/latest.json";
  download_root = api_origin + "/vuru";
  read_public_front();
  if (const char* nss = std::getenv("VURU_E2E_NSS_DB"); nss != nullptr && *nss != '\0') nss_database = nss;
  if (const char* base_text = std::getenv("VURU_E2E_LOCAL_ROUTING_PORT_BASE"); base_text != nullptr && *base_text != '\0') {
    char* end = nullptr;
    const unsigned long base = std::strtoul(base_text, &end, 10);
    if (end == base_text || *end != '\0' || base == 0 || base > 65532) {
      bad_env("VURU_E2E_LOCAL_ROUTING_PORT_BASE is a port from 1 to 65532");
    }
    const auto port = [base](unsigned long offset) { return static_cast<std::uint16_t>(base + offset); };
    local_routing_ports = {.proxy = {port(0), port(1)}, .pac = {port(2), port(3)}};
  }
  if (const char* port = std::getenv("VURU_E2E_BROWSER_FRONT"); port != nullptr && *port != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port, &end, 10);
    if (end == port || *end != '\0' || value == 0 || value > 65535) bad_env("VURU_E2E_BROWSER_FRONT is not a port");
    browser_front_port = std::to_string(value);
  }
  if (const char* file = std::getenv("VURU_E2E_OPENED_URLS"); file != nullptr && *file != '\0') opened_urls_file = file;
  if (const char* value = std::getenv("VURU_E2E_AUTOMATION"); value != nullptr && *value != '\0') {
    if (std::string(value) != "1") bad_env("VURU_E2E_AUTOMATION is 1 or unset");
    automation = true;
  }
  if (const char* fifo = std::getenv("VURU_E2E_SCRIPT_FIFO"); fifo != nullptr && *fifo != '\0') {
    // Opened for writing too, so that the FIFO never reads as closed between two writers. The
    // client's GTK loop runs the default main context the source is added to.
    const int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "e2e client: cannot open %s\n", fifo);
      return 2;
    }
    g_unix_fd_add(fd, G_IO_IN, &on_script_fifo, nullptr);
  }
  if (const char* value = std::getenv("VURU_E2E_FAIL_RANDOM"); value != nullptr && *value != '\0') {
    if (std::string(value) != "1") bad_env("VURU_E2E_FAIL_RANDOM is 1 or unset");
    vuru::platform::fail_random_source_for_test(true);
  }
  std::vector<std::string> args(argv, argv + argc);
  return vuru::desktop::run_entry(args, &client);
}
