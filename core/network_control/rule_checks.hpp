#pragma once
// The local checks of the domain access commands, each a CoreError::InvalidConfig with its message.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace vuru::core::network_control {

enum class DomainIpMode : std::uint32_t { off = 1, allow = 2, deny = 3 };

// 1, 2 and 3; any other code: "域名 IP 策略模式无效".
CoreResult<DomainIpMode> parse_domain_ip_mode(std::uint32_t code);

// Rule types 1 and 2; any other: "IP 规则类型无效".
CoreResult<void> validate_ip_rule_type(std::uint32_t rule_type);

// One IP address or CIDR block (strict IPv4/IPv6 text, prefix 0..255 with an optional "+", at most
// 32 for IPv4 and 128 for IPv6), checked after trimming Unicode white space, at most 64 bytes.
// Returns the trimmed text that passed: that is the text a rule body carries.
CoreResult<std::string> checked_ip_rule_cidr(std::string_view text);
CoreResult<void> validate_ip_rule_cidr(std::string_view text);

}  // namespace vuru::core::network_control
