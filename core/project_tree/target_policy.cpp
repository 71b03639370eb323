/*
 * Decides from the text alone, without resolving any name, whether a host may be a local
 * forwarding target. A device target passes the scheme, host and port checks in that order, and
 * the first refusal is returned. The host check accepts the literal name first, then tries an IPv4
 * and an IPv6 literal and compares the parsed bytes with the permitted ranges.
 */
#include "core/project_tree/target_policy.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "core/common/ascii.hpp"
#include "core/common/text.hpp"

namespace vuru::core::project_tree {
namespace {

constexpr std::string_view kEmptyHost = "目标Host不能为空";
constexpr std::string_view kSurroundingBlank = "目标Host不能包含首尾空白字符";
constexpr std::string_view kZoneId = "目标IPv6地址不能包含Zone ID";
constexpr std::string_view kNotLocalHost = "目标Host只允许localhost或明确的本机/私有网络IP";
constexpr std::string_view kOutsideRange = "目标IP不属于允许的本机或私有局域网范围";
constexpr std::string_view kPortOutOfRange = "目标端口必须在1到65535之间";

CoreError invalid_target(std::string_view reason) {
  return CoreError::protocol(std::string(kInvalidTargetPrefix) + std::string(reason));
}

bool is_localhost(std::string_view host) {
  return ascii_iequals(host, "localhost");
}

bool is_private_ipv4(const boost::urls::ipv4_address::bytes_type& b) {
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

bool is_private_ipv6(const boost::urls::ipv6_address::bytes_type& b) {
  // fc00::/7 leaves the lowest bit of the first byte free: 0xfd & 0xfe is 0xfc, so fd12::1 passes.
  // fe80::1 keeps 0xfe and falls through to the loopback test.
  if ((b[0] & 0xfe) == 0xfc) return true;
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] != 0) return false;
  return b[15] == 1;
}

}  // namespace

CoreResult<void> validate_target_host(std::string_view host) {
  if (host.empty()) return invalid_target(kEmptyHost);
  if (trim_unicode_whitespace(host).size() != host.size()) return invalid_target(kSurroundingBlank);
  if (is_localhost(host)) return {};
  // Tested before parsing, so that fe80::1%eth0 is refused with the zone reason and not with a
  // range or syntax reason.
  if (host.find('%') != std::string_view::npos) return invalid_target(kZoneId);
  // The URL grammar's literals: dotted decimal with four parts and no leading zeros, and the
  // standard IPv6 text forms without brackets.
  if (auto v4 = boost::urls::parse_ipv4_address(host)) {
    if (is_private_ipv4(v4->to_bytes())) return {};
    return invalid_target(kOutsideRange);
  }
  if (auto v6 = boost::urls::parse_ipv6_address(host)) {
    if (is_private_ipv6(v6->to_bytes())) return {};
    return invalid_target(kOutsideRange);
  }
  return invalid_target(kNotLocalHost);
}

CoreResult<void> validate_device_target(const ProjectDeviceConfig& target) {
  if (auto scheme = ProjectDeviceConfig::target_uses_tls(target.target_scheme); !scheme)
    return std::move(scheme).error();
  if (auto host = validate_target_host(target.target_host); !host) return host;
  if (target.target_port == 0) return invalid_target(kPortOutOfRange);
  return {};
}

}  // namespace vuru::core::project_tree
