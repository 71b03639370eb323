#pragma once
// The check that a text is an acceptable locally routed project domain, shared by the leaf
// certificates and the PAC text.

#include <span>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/local_routing/platform_error.hpp"

namespace vuru::core::local_routing {

// Trimmed and ASCII lower-cased; PacService errors: "项目域名格式无效", "项目域名不是有效 DNS 名称"
// (the WHATWG host parser refuses it), "本机路由只允许精确项目域名，不允许 IP 地址",
// "平台控制面和基础设施域名不能加入本机路由" (one of the product's infrastructure hosts).
Result<std::string, PlatformError> validate_project_domain(std::string_view text);

// The same with another list of reserved names (tests).
Result<std::string, PlatformError> validate_project_domain(std::string_view text,
                                                           std::span<const std::string_view> reserved_hosts);

}  // namespace vuru::core::local_routing
