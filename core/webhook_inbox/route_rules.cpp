// The fallback-route rules: pure checks and normalisations of a route before it is sent.

#include <algorithm>
#include <array>
#include <string>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/webhook_inbox/webhook_inbox.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// Checks and normalises the parts of a fallback route without any I/O or shared state. The
// normalising functions return cleaned copies, while the validating ones only accept or refuse.
// Both path checks share one shape test and one reserved-path test, differing only in their byte
// limit. The full route check upper-cases nothing, so methods should pass through normalisation
// first.
constexpr std::array<std::string_view, 3> kFallbackMethods = {"PATCH", "POST", "PUT"};

CoreError route_rule_error(std::string_view message) { return CoreError::webhook(std::string(message)); }

// The shape both path checks share, up to `max_bytes`.
bool has_exact_path_shape(std::string_view path, std::size_t max_bytes) {
  if (path.empty() || path.size() > max_bytes || path.front() != '/') return false;
  // The explicit length 5 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return path.find_first_of(std::string_view("?#\r\n\0", 5)) == std::string_view::npos;
}

// The separator test limits the match to whole segments: "/_vexlin-doc/a" is reserved,
// "/_vexlin-docs" is not. The strict size comparison comes first so that the index stays in range.
bool is_reserved_path(std::string_view path) {
  return path == "/" || path == kReservedDocPath ||
         (path.size() > kReservedDocPath.size() && path.starts_with(kReservedDocPath) &&
          path[kReservedDocPath.size()] == '/');
}

bool is_fallback_method(std::string_view method) {
  return std::find(kFallbackMethods.begin(), kFallbackMethods.end(), method) != kFallbackMethods.end();
}

bool is_provider_code_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

}  // namespace

// A path of 1500 bytes passes here yet fails validate_fallback_route, whose limit is 1024.
CoreResult<std::string> normalize_fallback_path(std::string_view path) {
  const std::string_view trimmed = trim_unicode_whitespace(path);
  if (!has_exact_path_shape(trimmed, kMaxNormalizedPathBytes)) return route_rule_error(kFallbackPathInvalid);
  if (is_reserved_path(trimmed)) return route_rule_error(kFallbackPathReserved);
  return std::string(trimmed);
}

// A blank name stays in the list as an empty string, which the allowed-method test then refuses.
std::vector<std::string> uppercase_methods(const std::vector<std::string>& methods) {
  std::vector<std::string> out;
  out.reserve(methods.size());
  for (const auto& method : methods) {
    out.push_back(ascii_upper(trim_unicode_whitespace(method)));
  }
  return out;
}

// The limit applies to names as given, so 17 copies of "POST" fail although they would collapse to
// one. For example, {"put", " post ", "POST"} gives {"POST", "PUT"}.
CoreResult<std::vector<std::string>> normalize_fallback_methods(const std::vector<std::string>& methods) {
  if (methods.empty() || methods.size() > kMaxGivenMethods) return route_rule_error(kFallbackMethodCountInvalid);
  std::vector<std::string> names = uppercase_methods(methods);
  // std::unique drops only adjacent repeats, so the sort must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    if (!is_fallback_method(name)) return route_rule_error(kFallbackMethodNotAllowed);
  }
  return names;
}

CoreResult<std::optional<std::string>> normalize_provider_code(const std::optional<std::string>& code) {
  if (!code) return std::optional<std::string>{};
  const std::string_view trimmed = trim_unicode_whitespace(*code);
  // Blank text counts as no code and succeeds, rather than failing the character rule.
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > kMaxProviderCodeBytes || !std::all_of(trimmed.begin(), trimmed.end(), is_provider_code_char)) {
    return route_rule_error(kProviderCodeInvalid);
  }
  return std::optional<std::string>{std::string(trimmed)};
}

CoreResult<void> validate_response_body_base64(std::string_view body) {
  const auto decoded = base64_decode_canonical(trim_unicode_whitespace(body));
  if (!decoded) return route_rule_error(kFallbackBodyNotBase64);
  // The limit is on decoded bytes: a full 65536-byte body arrives as 87384 Base64 characters.
  if (decoded->size() > kMaxFallbackBodyBytes) return route_rule_error(kFallbackBodyTooLarge);
  return {};
}

CoreResult<void> validate_fallback_route(std::string_view path, const std::vector<std::string>& methods,
                                         std::uint32_t response_mode, std::optional<std::uint16_t> status_code,
                                         const std::optional<std::string>& body) {
  const std::string_view trimmed = trim_unicode_whitespace(path);
  if (!has_exact_path_shape(trimmed, kMaxFallbackPathBytes)) return route_rule_error(kFallbackPathInvalid);
  if (is_reserved_path(trimmed)) return route_rule_error(kFallbackPathReserved);
  if (methods.empty() || methods.size() > kMaxRouteMethods) return route_rule_error(kFallbackRouteMethodCountInvalid);
  for (const auto& method : methods) {
    // The comparison is case-sensitive after trimming: " POST " passes, "post" is refused.
    if (!is_fallback_method(trim_unicode_whitespace(method))) return route_rule_error(kFallbackMethodNotAllowed);
  }
  if (response_mode < 1 || response_mode > kCustomResponseMode) return route_rule_error(kFallbackResponseModeInvalid);
  if (response_mode == kCustomResponseMode && !status_code) return route_rule_error(kFallbackCustomStatusRequired);
  // A given body is checked in every response mode, not just the custom one.
  if (body) return validate_response_body_base64(*body);
  return {};
}

}  // namespace vuru::core::webhook_inbox
