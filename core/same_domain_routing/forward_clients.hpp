#pragma once
// LocalForwardClients: the two outgoing HTTP clients that reach local targets, built once per
// proxy start and shared by every connection so that connections to a target are pooled.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"
#include "core/net/http_client.hpp"

namespace vuru::core::same_domain_routing {

inline constexpr std::string_view kForwardUserAgent = "Vexlin-Vuru-Local-Routing/1.0.4";
inline constexpr std::chrono::seconds kForwardConnectTimeout{10};
inline constexpr std::chrono::seconds kForwardIdleTimeout{30};
// The client itself needs a positive total time-out; every forwarded request sets its own 60 s.
inline constexpr std::chrono::seconds kForwardRequestTimeout{60};

// A client with the forwarding settings: the user agent when the request has none, no redirects,
// HTTP/1.1, the connect and idle time-outs above; certificates unchecked when the flag is set.
// `extra_root_pem` is trusted next to the system store by a verifying client (tests only).
CoreResult<std::shared_ptr<core::net::HttpClient>> build_forward_client(
    bool accept_invalid_certificates, std::optional<std::string> extra_root_pem = std::nullopt);

struct LocalForwardClients {
  std::shared_ptr<core::net::HttpClient> verifying;   // checks the target's certificate
  std::shared_ptr<core::net::HttpClient> permissive;  // accepts any certificate

  // Builds `verifying`, then `permissive`; the first failure is returned (CoreError::Http).
  static CoreResult<std::shared_ptr<const LocalForwardClients>> create(
      std::optional<std::string> extra_root_pem = std::nullopt);
};

}  // namespace vuru::core::same_domain_routing
