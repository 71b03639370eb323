#pragma once
// The local-target host policy: which hosts a project may forward to. A local target is
// "localhost" (any ASCII case) or an IP address literal, without brackets, zone or port, in
// 10.0.0.0/8, 127.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, ::1 or fc00::/7. Never a DNS name, a
// public address, an IPv4-mapped IPv6 form or an address with an IPv6 zone.
//
// Every place where a local target host enters the system applies this one function, so that a
// target accepted in one place is accepted everywhere. Both checks are pure.

#include <string_view>

#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::project_tree {

// Prefix of every host-policy refusal; the reason follows it.
inline constexpr std::string_view kInvalidTargetPrefix = "项目目标配置无效：";

// Success, or CoreError::Protocol "项目目标配置无效：<reason>".
CoreResult<void> validate_target_host(std::string_view host);

// A device target: scheme code 1 or 2 (else Protocol "不支持的目标协议值：<code>", before the host
// is looked at), then the host policy, then a port other than 0.
CoreResult<void> validate_device_target(const ProjectDeviceConfig& target);

}  // namespace vuru::core::project_tree
