#pragma once
// The network reachability probes of the diagnostics report: for each service endpoint, whether
// its host resolves, whether a TCP connection opens and, for https and wss, whether a TLS
// handshake against the built-in public roots completes; the control service is then asked for
// its health. No probe sends application data and nothing is kept between runs.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/client_environment.hpp"
#include "core/common/result.hpp"
#include "core/diagnostics/diagnostic_check.hpp"
#include "core/net/url.hpp"

namespace vuru::core::diagnostics {

// Why a probe failed; each has its fixed row code and message.
enum class EndpointProbeError {
  endpoint_invalid,          // DIAGNOSTIC_ENDPOINT_INVALID: no host, or no port for the scheme
  dns_timeout,               // DIAGNOSTIC_DNS_TIMEOUT: the lookup outlasted its deadline
  dns_failed,                // DIAGNOSTIC_DNS_FAILED: the resolver reported an error
  dns_empty,                 // DIAGNOSTIC_DNS_EMPTY: the resolver returned no address
  connection_failed,         // DIAGNOSTIC_CONNECTION_FAILED: no TCP connection opened
  server_name_invalid,       // DIAGNOSTIC_SERVER_NAME_INVALID: the host is no usable TLS server name
  secure_connection_failed,  // DIAGNOSTIC_SECURE_CONNECTION_FAILED: TCP opened, no handshake completed
};

std::string_view probe_error_code(EndpointProbeError error);
std::string_view probe_error_message(EndpointProbeError error);

using ResolvedAddresses = std::vector<boost::asio::ip::tcp::endpoint>;
// Looks up host and port; none when the resolver reports an error. Runs on the caller's
// executor and must honour cancellation (the probe's deadline cancels it).
using Resolver =
    std::function<boost::asio::awaitable<std::optional<ResolvedAddresses>>(std::string host, std::uint16_t port)>;

inline constexpr std::chrono::milliseconds kProbeStepTimeout{6000};
inline constexpr std::chrono::milliseconds kHealthConnectTimeout{6000};
inline constexpr std::chrono::milliseconds kHealthTotalTimeout{10000};

struct ProbeOptions {
  Resolver resolver;  // empty: the system resolver
  // Trusted next to the built-in public roots; only tests set it.
  std::optional<std::string> extra_ca_pem;
  std::chrono::milliseconds step_timeout = kProbeStepTimeout;  // the lookup, each connect, each handshake
  std::chrono::milliseconds health_connect_timeout = kHealthConnectTimeout;
  std::chrono::milliseconds health_total_timeout = kHealthTotalTimeout;
  // The whole run's end, when it has one: a check still going then ends as a failed row
  // (DIAGNOSTIC_RUN_TIMEOUT).
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

inline constexpr std::string_view kRunTimeoutCode = "DIAGNOSTIC_RUN_TIMEOUT";

// One probe of `url`: resolve, then per address TCP connect and (https, wss) TLS handshake.
boost::asio::awaitable<Result<void, EndpointProbeError>> probe_endpoint(const net::Url& url,
                                                                       const ProbeOptions& options);

// The failed network row for `error`, its duration counted from `start`.
DiagnosticCheck probe_failure_check(std::string_view id, std::string_view label,
                                    std::chrono::steady_clock::time_point start, EndpointProbeError error);

// A probe of `url` as a network row.
boost::asio::awaitable<DiagnosticCheck> check_endpoint(std::string_view id, std::string_view label,
                                                       const net::Url& url, const ProbeOptions& options);

// The control service row: the probe of the API base, then GET api/v1/health without redirects.
boost::asio::awaitable<DiagnosticCheck> check_control_service(const net::Url& api_base, const ProbeOptions& options);

// The five rows control_service, device_connection, callback_service, event_service and
// update_service, in this order; the five checks run at once, each until `options.deadline` at
// most. Never fails.
boost::asio::awaitable<std::vector<DiagnosticCheck>> run_network_checks(
    const api::ClientEnvironment& environment, const Result<net::Url, UrlError>& update_endpoint,
    const ProbeOptions& options);

// Whether `host` can name a TLS server: an IP literal, or a DNS name of letters, digits, '-' and
// '_' in labels of 1 to 63 characters that neither start nor end with '-', 253 at most in all.
bool is_valid_server_name(std::string_view host);

}  // namespace vuru::core::diagnostics
