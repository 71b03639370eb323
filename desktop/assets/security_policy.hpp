#pragma once
// The Content-Security-Policy header of an HTML page served from the asset table.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/random_unavailable.hpp"

namespace vuru::desktop::assets {

// Markers a page may carry where a fresh nonce belongs (none in the current entry page).
inline constexpr std::string_view kScriptNoncePlaceholder = "__VURU_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VURU_STYLE_NONCE__";

// Why a page is refused when its nonces cannot be drawn.
inline constexpr std::string_view kNonceUnavailable = core::random_unavailable_message<"无法生成页面的安全策略 nonce">;

// Builds the header value from the configured policy: each nonce placeholder in `page` is replaced
// by a fresh nonce (128 bits from the kernel's random source, as 32 hexadecimal digits), and "script-src" (and "style-src") get "'self'" plus one
// "'nonce-…'" per placeholder and the given hashes whenever there is at least one of them.
// Other directives are kept as configured; directives are joined by "; ". None when a nonce
// cannot be drawn: the page must then not be served (`page` is left partly replaced).
std::optional<std::string> page_security_policy(std::string_view configured_policy, std::string& page,
                                 std::span<const std::string_view> script_hashes,
                                 std::span<const std::string_view> style_hashes);

}  // namespace vuru::desktop::assets
