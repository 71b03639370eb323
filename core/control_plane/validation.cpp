/*
 * Checks control-plane requests and turns the first broken rule into an invalid-config error with
 * a message for the user. An update validator first refuses a request that changes nothing, then
 * refuses null for fields that cannot be cleared, and passes the values that are present to the
 * shared text, slug, path and Host checks. In the routing update, the rules that tie Host mode and
 * custom Host together come last, once each has passed alone. No state is kept between calls.
 */
#include "core/control_plane/validation.hpp"

#include <string>

#include "core/common/text.hpp"
#include "core/project_tree/target_policy.hpp"
#include "core/project_tree/text_rules.hpp"

namespace vuru::core::control_plane {
namespace {

using project_tree::CustomHostFault;
using project_tree::PathPrefixFault;

CoreError refused(std::string message) { return CoreError::invalid_config(std::move(message)); }

std::string labelled(std::string_view label, std::string_view rest) {
  std::string out(label);
  out += rest;
  return out;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <class T>
bool is_unset(const PatchInput<T>& patch) {
  return patch.state == json::PatchState::unset;
}
template <class T>
bool is_null(const PatchInput<T>& patch) {
  return patch.state == json::PatchState::null;
}
// The value of a Value patch, or nullptr.
template <class T>
const T* value_of(const PatchInput<T>& patch) {
  // The pointer leads into the patch itself, so it is valid only as long as the request is. Unset
  // and null both give nullptr; callers that must tell them apart ask is_unset or is_null.
  return patch.state == json::PatchState::value && patch.value ? &*patch.value : nullptr;
}

// Relies on the mode constants being consecutive, with the target mode lowest and the custom mode
// highest; a mode added outside that range would be refused here.
bool is_host_mode(std::uint32_t mode) {
  return mode >= project_tree::kHostModeTarget && mode <= project_tree::kHostModeCustom;
}

constexpr std::string_view kAtLeastOneChange = "至少需要提供一个修改字段";
constexpr std::string_view kHostModeRange = "Host策略必须是1、2或3";
using project_tree::kHostModeCustom;

}  // namespace

CoreResult<void> validate_display_text(std::string_view label, std::string_view value, std::size_t max_chars) {
  // Counts characters rather than bytes, so a two-character Chinese name counts as 2 although it
  // takes 6 bytes in UTF-8. An empty text counts 0 and gets the length message, not the blank one
  // below.
  const std::size_t chars = project_tree::count_chars(value);
  if (chars < 1 || chars > max_chars)
    return refused(labelled(label, "长度必须在1到" + std::to_string(max_chars) + "个字符之间"));
  if (is_blank(value)) return refused(labelled(label, "不能只包含空白字符"));
  if (project_tree::has_control_character(value)) return refused(labelled(label, "不能包含控制字符"));
  return {};
}

CoreResult<void> validate_slug(std::string_view label, std::string_view value) {
  // Runs before the length check so that every byte counted by size() below is one character, and
  // so that non-ASCII input is told about ASCII rather than about length. The cast matters where
  // char is signed: a byte such as 0xE4 would be negative there and never reach 0x80.
  for (const char c : value)
    if (static_cast<unsigned char>(c) >= 0x80) return refused(labelled(label, "只能包含ASCII字符"));
  // Must stay ahead of the two end checks, because front() and back() are undefined on an empty
  // view.
  if (value.size() < kMinSlugChars || value.size() > kMaxSlugChars)
    return refused(labelled(label, "长度必须在2到24个ASCII字符之间"));
  if (!is_lower_or_digit(value.front())) return refused(labelled(label, "必须以小写字母或数字开头"));
  if (!is_lower_or_digit(value.back())) return refused(labelled(label, "必须以小写字母或数字结尾"));
  // The ends have passed already, so this decides the inner characters: "my-app" and "a--b" pass,
  // "aBc" is refused here, while "-app" was refused at its first character.
  for (const char c : value)
    if (!is_lower_or_digit(c) && c != '-') return refused(labelled(label, "只能包含小写字母、数字和连字符"));
  return {};
}

CoreResult<void> validate_custom_host(std::string_view value) {
  const auto fault = project_tree::check_custom_host(value);
  if (!fault) return {};
  switch (*fault) {
    case CustomHostFault::length:
      return refused("自定义Host长度必须在1到" + std::to_string(project_tree::kMaxCustomHostChars) +
                     "个字符之间");
    case CustomHostFault::format:
      return refused("自定义Host格式无效");
    case CustomHostFault::authority:
      // The last fault leaves the switch for the return below it, which keeps a return on every
      // path without a default label.
      break;
  }
  return refused("自定义Host不是合法HTTP Authority");
}

CoreResult<void> validate_path_prefix(std::string_view value) {
  const auto fault = project_tree::check_path_prefix(value);
  if (!fault) return {};
  switch (*fault) {
    case PathPrefixFault::too_long:
      return refused("路径前缀不能超过" + std::to_string(project_tree::kMaxPathPrefixChars) + "个字符");
    case PathPrefixFault::no_leading_slash:
      return refused("路径前缀必须以/开头");
    case PathPrefixFault::trailing_slash:
      return refused("非根路径前缀不能以/结尾");
    case PathPrefixFault::query_or_fragment:
      return refused("路径前缀不能包含Query或Fragment");
    case PathPrefixFault::control_character:
      break;
  }
  return refused("路径前缀不能包含控制字符");
}

CoreResult<void> validate_project_create(const ProjectCreateBody& request) {
  if (auto r = validate_display_text("项目名称", request.name, kMaxProjectNameChars); !r) return r;
  return validate_slug("项目Slug", request.slug);
}

CoreResult<void> validate_project_update(const ProjectUpdateBody& request) {
  // Null counts as a change here: a request whose only set field is a null group_id passes, since
  // that takes the project out of its group. The other three fields are refused as null below.
  if (is_unset(request.group_id) && is_unset(request.name) && is_unset(request.enabled) && is_unset(request.sort_order))
    return refused(labelled("项目修改请求", kAtLeastOneChange));
  if (is_null(request.name)) return refused("项目名称不能显式设置为null");
  if (const auto* name = value_of(request.name)) {
    if (auto r = validate_display_text("项目名称", *name, kMaxProjectNameChars); !r) return r;
  }
  if (is_null(request.enabled)) return refused("项目启用状态不能显式设置为null");
  if (is_null(request.sort_order)) return refused("项目排序值不能显式设置为null");
  return {};
}

CoreResult<void> validate_group_name(const GroupCreateBody& request) {
  return validate_display_text("分组名称", request.name, kMaxGroupNameChars);
}

CoreResult<void> validate_group_update(const GroupUpdateBody& request) {
  // As with projects, a null parent_id alone is a valid change, because it moves the group to the
  // top level.
  if (is_unset(request.parent_id) && is_unset(request.name) && is_unset(request.sort_order))
    return refused(labelled("分组修改请求", kAtLeastOneChange));
  if (is_null(request.name)) return refused("分组名称不能显式设置为null");
  if (const auto* name = value_of(request.name)) {
    if (auto r = validate_display_text("分组名称", *name, kMaxGroupNameChars); !r) return r;
  }
  if (is_null(request.sort_order)) return refused("分组排序值不能显式设置为null");
  return {};
}

CoreResult<void> validate_domain_create(const DomainCreateBody& request) {
  if (auto r = validate_slug("平台域名Slug", request.domain_slug); !r) return r;
  if (auto r = validate_path_prefix(request.upstream_path_prefix); !r) return r;
  // The mode is settled before the Host value is looked at, since it decides whether a value is
  // required or forbidden. An unknown mode such as 4 therefore gets the range message whatever the
  // value is.
  if (!is_host_mode(request.upstream_host_mode)) return refused(std::string(kHostModeRange));
  const bool is_custom = request.upstream_host_mode == kHostModeCustom;
  if (!request.upstream_host_value) {
    if (is_custom) return refused("CUSTOM Host策略必须提供upstream_host_value");
    return {};
  }
  // Presence counts here, not content: an empty value under mode 1 or 2 is refused too.
  if (!is_custom) return refused("非CUSTOM Host策略不能提供upstream_host_value");
  return validate_custom_host(*request.upstream_host_value);
}

CoreResult<void> validate_domain_routing_update(const DomainRoutingUpdateBody& request) {
  if (is_unset(request.upstream_path_prefix) && is_unset(request.upstream_host_mode) &&
      is_unset(request.upstream_host_value) && is_unset(request.is_primary))
    return refused(labelled("域名路由修改请求", kAtLeastOneChange));
  if (is_null(request.upstream_path_prefix)) return refused("路径前缀不能设置为null；清空前缀请使用空字符串");
  if (const auto* prefix = value_of(request.upstream_path_prefix)) {
    if (auto r = validate_path_prefix(*prefix); !r) return r;
  }
  if (is_null(request.upstream_host_mode)) return refused("Host策略不能显式设置为null");
  // Both pointers are nullptr when the field is not a value; for the Host that covers unset as
  // well as null, which the last check separates again.
  const auto* mode = value_of(request.upstream_host_mode);
  if (mode && !is_host_mode(*mode)) return refused(std::string(kHostModeRange));
  const auto* host = value_of(request.upstream_host_value);
  if (host) {
    if (auto r = validate_custom_host(*host); !r) return r;
  }
  if (is_null(request.is_primary)) return refused("主域名状态不能显式设置为null");
  // The two fields can be compared only when the request itself sets the mode; a Host sent or
  // cleared alone passes, as the stored mode is not known here. With mode 1, a null Host passes
  // and a Host value is refused. With mode 3, a null Host is refused, while an unset one passes
  // because the request leaves the stored value alone.
  if (mode) {
    if (*mode != kHostModeCustom && host) return refused("切换到非CUSTOM Host策略时不能同时设置自定义Host");
    if (*mode == kHostModeCustom && is_null(request.upstream_host_value))
      return refused("切换到CUSTOM Host策略时不能同时清空自定义Host");
  }
  return {};
}

CoreResult<void> validate_target_upsert(const ProjectTargetUpsertBody& request) {
  if (request.target_scheme != project_tree::kSchemeHttp && request.target_scheme != project_tree::kSchemeHttps)
    return refused("目标协议只能是HTTP或HTTPS");
  // Whatever the policy reports, the command names the rule itself.
  if (!project_tree::validate_target_host(request.target_host))
    return refused("目标Host只允许localhost或明确的本机/私有网络IP");
  // The front end's request holds the port in a 16-bit unsigned field, which cannot exceed 65535,
  // so zero is the value left to refuse.
  if (request.target_port == 0) return refused("目标端口必须在1到65535之间");
  return {};
}

}  // namespace vuru::core::control_plane
