/*
 * Turns a typed project domain into the trimmed, lower-case form that local routing uses, or says
 * why it is refused. Character checks come first, then the host parser, then the reserved names.
 * The parser only judges the name: the text returned is the lowered input.
 */
#include "core/local_routing/project_domain.hpp"

#include <algorithm>

#include "core/api/product_profile.hpp"
#include "core/common/ascii.hpp"
#include "core/common/text.hpp"
#include "core/net/whatwg_url.hpp"

namespace vuru::core::local_routing {

Result<std::string, PlatformError> validate_project_domain(std::string_view text) {
  const auto& reserved = api::PRODUCTION_PROFILE.projects.blocked_infrastructure_hosts;
  return validate_project_domain(text, std::span<const std::string_view>{reserved.data(), reserved.size()});
}

Result<std::string, PlatformError> validate_project_domain(std::string_view text,
                                                           std::span<const std::string_view> reserved_hosts) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  const bool malformed =
      trimmed.empty() || trimmed.front() == '.' || trimmed.back() == '.' ||
      std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
        // The cast matters where char is signed, since a byte such as 0xE4 would otherwise compare
        // as negative and pass.
        return static_cast<unsigned char>(c) >= 0x80 || c == '*' || c == '/' || c == ':' || c == '@' || c == '\r' ||
               c == '\n';
      });
  if (malformed) return PlatformError::pac_service("项目域名格式无效");
  std::string lower = ascii_lower(trimmed);
  const auto host = core::net::whatwg::parse_special_host(lower);
  if (!host) return PlatformError::pac_service("项目域名不是有效 DNS 名称");
  // The WHATWG rules also read short numeric forms as IPv4, so "127.1" ends here.
  if (host->kind != core::net::whatwg::ParsedHost::Kind::domain) {
    return PlatformError::pac_service("本机路由只允许精确项目域名，不允许 IP 地址");
  }
  for (const std::string_view reserved : reserved_hosts) {
    if (ascii_iequals(lower, reserved)) return PlatformError::pac_service("平台控制面和基础设施域名不能加入本机路由");
  }
  return lower;
}

}  // namespace vuru::core::local_routing
