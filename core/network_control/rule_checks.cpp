/*
 * Checks the codes and the address text of domain access rules without any network call, turning
 * each refusal into an invalid-config error. Address text is trimmed, measured, split at the slash
 * and checked half by half; the text is passed on as written, not rewritten to a canonical form.
 */
#include "core/network_control/rule_checks.hpp"

#include "core/common/text.hpp"
#include "core/net/ip_literal.hpp"

namespace vuru::core::network_control {
namespace {

constexpr std::size_t kMaxCidrBytes = 64;

CoreError cidr_refused(std::string_view message) { return CoreError::invalid_config(std::string(message)); }

// An optional "+" and one or more ASCII digits (leading zeros allowed) with a value up to 255.
std::optional<unsigned> parse_prefix_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value never exceeds 2559 (255 followed by a 9) and a long
    // run of digits can't overflow.
    if (value > 255) return std::nullopt;
  }
  return value;
}

}  // namespace

CoreResult<DomainIpMode> parse_domain_ip_mode(std::uint32_t code) {
  if (code < 1 || code > 3) return CoreError::invalid_config("域名 IP 策略模式无效");
  // The cast relies on the range check above matching the enumerators 1 to 3.
  return static_cast<DomainIpMode>(code);
}

CoreResult<void> validate_ip_rule_type(std::uint32_t rule_type) {
  if (rule_type != 1 && rule_type != 2) return CoreError::invalid_config("IP 规则类型无效");
  return {};
}

CoreResult<std::string> checked_ip_rule_cidr(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty() || trimmed.size() > kMaxCidrBytes) return cidr_refused("IP 地址或 CIDR 格式无效");
  const auto slash = trimmed.find('/');
  if (slash == std::string_view::npos) {
    if (!net::ip_literal_family(trimmed)) return cidr_refused("IP 地址格式无效");
    return std::string(trimmed);
  }
  const auto family = net::ip_literal_family(trimmed.substr(0, slash));
  if (!family) return cidr_refused("CIDR IP 地址无效");
  const auto prefix = parse_prefix_length(trimmed.substr(slash + 1));
  if (!prefix) return cidr_refused("CIDR 前缀长度无效");
  // "/64" parses for both families but passes only for IPv6.
  if (*prefix > (*family == net::IpFamily::v4 ? 32u : 128u)) return cidr_refused("CIDR 前缀长度超出范围");
  return std::string(trimmed);
}

CoreResult<void> validate_ip_rule_cidr(std::string_view text) {
  auto checked = checked_ip_rule_cidr(text);
  if (!checked) return std::move(checked).error();
  return {};
}

}  // namespace vuru::core::network_control
