#include "core/same_domain_routing/forward_clients.hpp"

#include "core/api/web_pki_roots.hpp"

namespace vuru::core::same_domain_routing {

CoreResult<std::shared_ptr<core::net::HttpClient>> build_forward_client(bool accept_invalid_certificates,
                                                                        std::optional<std::string> extra_root_pem) {
  core::net::HttpClientOptions options;
  options.user_agent = std::string(kForwardUserAgent);
  options.connect_timeout = kForwardConnectTimeout;
  options.total_timeout = kForwardRequestTimeout;
  options.follow_redirects = false;
  options.version = core::net::HttpVersionPolicy::http1_only;
  options.verify_tls = !accept_invalid_certificates;
  options.idle_connection_timeout = kForwardIdleTimeout;
  // A local target that writes its head and body apart is not held up by the pooled connection's
  // delayed acknowledgements.
  options.acknowledge_at_once = true;
  if (!accept_invalid_certificates) {
    // The built-in public roots, as the tunnel's forwarding to local targets uses.
    options.trusted_roots_pem = std::string(api::web_pki_roots_pem());
    options.extra_ca_pem = std::move(extra_root_pem);
  }
  auto client = core::net::HttpClient::create(std::move(options));
  if (!client) return CoreError(std::move(client).error());
  return std::move(*client);
}

CoreResult<std::shared_ptr<const LocalForwardClients>> LocalForwardClients::create(
    std::optional<std::string> extra_root_pem) {
  VURU_TRY(verifying, build_forward_client(false, std::move(extra_root_pem)));
  VURU_TRY(permissive, build_forward_client(true));
  auto clients = std::make_shared<LocalForwardClients>();
  clients->verifying = std::move(verifying);
  clients->permissive = std::move(permissive);
  return std::shared_ptr<const LocalForwardClients>(std::move(clients));
}

}  // namespace vuru::core::same_domain_routing
