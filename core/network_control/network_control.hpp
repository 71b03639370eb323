#pragma once
// NetworkControlService: the network-control component of the agent runtime. The domain access,
// rule and project history operations make one authorised REST call each through its session
// service (one token refresh and repeat after a rejected token) and hand the answer back as
// decoded: nothing is stored, cached or published. The target probe opens one TCP connection from
// this machine and needs no session.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/network_control/records.hpp"

namespace vuru::core::network_control {

// Opens a TCP connection to host and port (resolution included), closes it at once and tells
// whether it was established. Cancelled when the probe's time-out elapses first.
using TcpConnector = std::function<boost::asio::awaitable<bool>(std::string host, std::uint16_t port)>;

// The connector of the probe: an IP literal is used as it is; "localhost" goes through the system
// resolver and only the loopback addresses of its answer are tried, one after another.
boost::asio::awaitable<bool> connect_local_target(std::string host, std::uint16_t port);

class NetworkControlService {
 public:
  explicit NetworkControlService(std::shared_ptr<auth::AuthManager> auth, TcpConnector connector = {});

  const std::shared_ptr<auth::AuthManager>& auth() const noexcept { return auth_; }
  const TcpConnector& connector() const noexcept { return connector_; }

 private:
  std::shared_ptr<auth::AuthManager> auth_;
  TcpConnector connector_;
};

inline constexpr std::uint32_t kDefaultPageLimit = 50;
inline constexpr std::uint32_t kMaxPageLimit = 100;
inline constexpr std::uint64_t kDefaultProbeTimeoutMs = 3000;
inline constexpr std::uint64_t kMinProbeTimeoutMs = 250;
inline constexpr std::uint64_t kMaxProbeTimeoutMs = 10000;

// The page size sent: 0 raised to 1, anything from 100 up lowered to 100.
std::uint32_t bounded_page_limit(std::uint32_t limit) noexcept;
// The probe's time-out: 250 to 10000 ms.
std::chrono::milliseconds clamped_probe_timeout(std::uint64_t timeout_ms) noexcept;
// Leading and trailing Unicode white space removed; none when nothing is left.
std::optional<std::string> trim_optional_text(std::optional<std::string> text);

using Service = NetworkControlService;

// GET and PUT api/v1/projects/{}/domains/{}/access-policy; the mode is checked before the PUT.
boost::asio::awaitable<CoreResult<DomainIpPolicyResponse>> get_domain_access_policy(const Service& service,
                                                                                    Uuid project_id, Uuid domain_id);
boost::asio::awaitable<CoreResult<DomainIpPolicyResponse>> update_domain_access_policy(
    const Service& service, Uuid project_id, Uuid domain_id, std::uint64_t expected_revision, std::uint32_t ip_mode);

// api/v1/projects/{}/domains/{}/ip-rules[/{}]. A creation checks the rule type, then the address;
// a change only the address. Bodies carry the address as checked (trimmed) and the description
// trimmed (null when nothing is left).
boost::asio::awaitable<CoreResult<DomainIpRuleListResponse>> list_domain_ip_rules(const Service& service,
                                                                                  Uuid project_id, Uuid domain_id);
boost::asio::awaitable<CoreResult<DomainIpRuleResponse>> create_domain_ip_rule(const Service& service, Uuid project_id,
                                                                               Uuid domain_id,
                                                                               DomainRuleCreateCommandRequest request);
boost::asio::awaitable<CoreResult<DomainIpRuleResponse>> update_domain_ip_rule(const Service& service, Uuid project_id,
                                                                               Uuid domain_id, Uuid rule_id,
                                                                               DomainRuleUpdateCommandRequest request);
boost::asio::awaitable<CoreResult<void>> delete_domain_ip_rule(const Service& service, Uuid project_id, Uuid domain_id,
                                                               Uuid rule_id, std::uint64_t expected_policy_revision);

// GET api/v1/projects/{}/activation-events and /device-history with the query limit (bounded),
// then cursor when given (as received).
boost::asio::awaitable<CoreResult<ProjectActivationEventListResponse>> list_project_activation_events(
    const Service& service, Uuid project_id, std::optional<std::string> cursor, std::uint32_t limit);
boost::asio::awaitable<CoreResult<ProjectDeviceHistoryListResponse>> list_project_device_history(
    const Service& service, Uuid project_id, std::optional<std::string> cursor, std::uint32_t limit);

// Checks scheme ("目标协议只能是 HTTP 或 HTTPS"), host (the local-target host policy's own error)
// and port ("目标端口必须在 1 到 65535 之间"), then tries one TCP connection within the clamped
// time-out. An unreachable target is a result, not an error.
boost::asio::awaitable<CoreResult<TargetProbeResult>> probe_target(const Service& service,
                                                                   TargetProbeCommandRequest request);

}  // namespace vuru::core::network_control
