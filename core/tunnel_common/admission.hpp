#pragma once
// The admission checks the HTTP and the WebSocket tunnel share: the texts of a dispatched request
// (paths, source address, times, hosts) and the walk from its domain to the local target this
// device serves it on. Each tunnel keeps its own rules (ids, methods, schemes, the public Host)
// and the order it runs these in. Pure: no I/O, no lock, nothing logged.
//
// A failed check yields a LocalForwardError with the protocol's request-failure code and stage
// "request", unless its declaration names another code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/net/url.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/tunnel_common/admission_memo.hpp"
#include "core/tunnel_common/local_forward_error.hpp"

namespace vuru::core::tunnel_common {

template <class T>
using Admitted = Result<T, LocalForwardError>;

inline constexpr std::string_view kConfigRevisionMismatch = "CONFIG_REVISION_MISMATCH";
inline constexpr std::string_view kProjectNotActive = "PROJECT_NOT_ACTIVE_ON_DEVICE";
inline constexpr std::string_view kActivationMismatch = "ACTIVATION_GENERATION_MISMATCH";
inline constexpr std::string_view kTargetConfigNotFound = "TARGET_CONFIG_NOT_FOUND";
inline constexpr std::string_view kTargetConfigDisabled = "TARGET_CONFIG_DISABLED";
inline constexpr std::string_view kTargetHostNotAllowed = "TARGET_HOST_NOT_ALLOWED";

// What the shared checks say differently for each tunnel. Each tunnel's admission.hpp holds its one.
struct AdmissionProtocol {
  std::string_view request_failed_code;    // the code of a failed request check
  std::string_view plain_scheme;           // of the local URL, for a plain target: "http", "ws"
  std::string_view secure_scheme;          // for an HTTPS target: "https", "wss"
  std::string_view local_path_name;        // how messages name the local path
  std::string_view local_url_failed;       // the message when no local URL can be built
  std::string_view upstream_host_invalid;  // the message for an upstream Host that is not plain host text

  // `message` with the request-failure code and stage "request".
  LocalForwardError request_failure(std::string message) const;
};

// Code CONFIG_REVISION_MISMATCH, stage "config".
LocalForwardError config_revision_mismatch_error();
// Code ACTIVATION_GENERATION_MISMATCH, stage "project".
LocalForwardError activation_generation_mismatch_error();
// Code TARGET_CONFIG_DISABLED, stage "target".
LocalForwardError target_config_disabled_error();
// Code TARGET_CONFIG_NOT_FOUND, stage "target".
LocalForwardError target_config_not_found_error();

// Text rules.
// An RFC 3986 authority without user information: a non-empty host, then optionally ":" and a
// decimal port of at most 65535.
bool is_http_authority(std::string_view text) noexcept;
// Whether `text` begins or ends with a Unicode White_Space character.
bool has_unicode_space_at_edge(std::string_view text) noexcept;
// Non-empty, no Unicode white space at either end, and none of "/", "@" or the ASCII blanks.
bool is_plain_host_text(std::string_view text) noexcept;

// Starts with "/" ("<name>必须以/开头") and is an origin-form request target ("<name>格式无效").
Admitted<void> validate_request_path(const AdmissionProtocol& protocol, std::string_view name, std::string_view path);
// The whole text is one IPv4 or IPv6 address, without a zone.
Admitted<void> validate_source_ip(const AdmissionProtocol& protocol, std::string_view text);
// Both times positive (as signed numbers), the dispatch not before the receipt.
Admitted<void> validate_dispatch_times(const AdmissionProtocol& protocol, std::uint64_t received_ms,
                                       std::uint64_t dispatched_ms);
// "host:port", an IPv6 literal in brackets.
Admitted<std::string> local_target_authority(const AdmissionProtocol& protocol, std::string_view target_host,
                                             std::uint16_t target_port);
// The protocol's scheme for `secure`, "://", the authority, then `path_and_query` byte for byte.
Admitted<net::Url> build_local_url(const AdmissionProtocol& protocol, bool secure, std::string_view local_authority,
                                   std::string_view path_and_query);
// The Host of the local request for a domain's host mode (target, public, custom).
Admitted<std::string> resolve_upstream_host(const AdmissionProtocol& protocol, std::uint32_t mode,
                                            const std::optional<std::string>& custom_value,
                                            std::string_view local_authority, std::string_view public_host);
// The scheme of a device configuration's target (true for HTTPS), its host policy (code
// TARGET_HOST_NOT_ALLOWED, stage "target") and its port.
Admitted<bool> validate_local_target(const AdmissionProtocol& protocol,
                                     const project_tree::ProjectDeviceConfig& target);

// What a dispatched request names of the project tree.
struct TargetRequest {
  Uuid project_id;
  Uuid domain_id;
  std::string_view public_host;
  std::string_view path_and_query;  // passed validate_request_path
  std::uint64_t activation_generation = 0;
};

// Where an admitted request is served on this device.
struct LocalTarget {
  std::string local_authority;  // "host:port", an IPv6 literal in brackets; its origin parses
  std::string target_host;
  std::string upstream_host;
  std::uint64_t activation_generation = 0;
  std::uint16_t target_port = 0;
  bool secure = false;
  bool tls_verify = false;
};

// The project, domain, activation and target checks, in this order: the domain exists and
// belongs to the project, the project exists, is enabled and usable, the domain is usable (all
// PROJECT_NOT_ACTIVE_ON_DEVICE, stage "project"); the public Host names the domain (a request
// failure); the activation generation matches, then the project is active on this device; the
// device has an enabled target configuration; then validate_local_target, the local authority,
// its origin (the local URL's failure) and the upstream Host. The path is not validated again
// (TargetRequest). `memo` keeps what admission_memo.hpp lists for the next request.
Admitted<LocalTarget> admit_local_target(const AdmissionProtocol& protocol,
                                         const project_tree::IndexedProjectTree& tree, const TargetRequest& request,
                                         AdmissionMemo& memo);

// The local URL of an admitted `target` for the request's `path_and_query`: the protocol's scheme,
// the local authority, then the path byte for byte. Built only where a URL is wanted; it does not
// fail for a path that passed validate_request_path.
Admitted<net::Url> local_url(const AdmissionProtocol& protocol, const LocalTarget& target,
                             std::string_view path_and_query);

// What both tunnels keep of an admitted request, besides its own ids and its local URL.
struct AdmittedRequest {
  std::string target_host;
  std::string upstream_host;  // the Host of the local request or handshake
  std::string public_scheme;
  std::string public_host;
  std::string public_path;
  std::string local_path;
  std::string source_ip;
  Uuid project_id;
  Uuid domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  std::uint64_t server_received_at_ms = 0;
  std::uint64_t server_dispatched_at_ms = 0;
  std::uint16_t target_port = 0;
  bool secure = false;
  bool tls_verify = false;
};

// Fills `out` as the AdmittedRequest of `dispatched` (an HttpRequest or a WebSocketOpen), which
// names `wanted` and is served at `local`: in place, since a tunnel's own type derives from it.
// Moves the hosts out of `local`; its local authority stays.
template <class Dispatched>
void fill_admitted_request(AdmittedRequest& out, const Dispatched& dispatched, const TargetRequest& wanted,
                           LocalTarget& local) {
  out.target_host = std::move(local.target_host);
  out.upstream_host = std::move(local.upstream_host);
  out.public_scheme = dispatched.public_scheme();
  out.public_host = dispatched.public_host();
  out.public_path = dispatched.public_path_and_query();
  out.local_path = dispatched.path_and_query();
  out.source_ip = dispatched.source_ip();
  out.project_id = wanted.project_id;
  out.domain_id = wanted.domain_id;
  out.activation_generation = local.activation_generation;
  out.config_revision = dispatched.config_revision();
  out.server_received_at_ms = dispatched.server_received_at_ms();
  out.server_dispatched_at_ms = dispatched.server_dispatched_at_ms();
  out.target_port = local.target_port;
  out.secure = local.secure;
  out.tls_verify = local.tls_verify;
}

}  // namespace vuru::core::tunnel_common
