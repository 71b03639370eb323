#pragma once
// Answers the main window's requests on the application scheme from the asset table.

#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "desktop/assets/asset_table.hpp"

namespace vuru::desktop::assets {

struct AssetResponse {
  std::string resolved_path;  // the table key that answered, "/index.html" for every fallback
  std::string body;           // uncompressed
  std::string content_type;
  std::optional<std::string> security_policy;  // the Content-Security-Policy header of HTML pages
};

// Why a request gets no asset: none has its path, or a page could not be prepared (its nonces
// could not be drawn; it is never served without them).
struct AssetError {
  enum class Kind { not_found, failed };
  Kind kind = Kind::not_found;
  std::string message;
};

// Resolves a request path ("/", "/assets/index-x.js", "/dashboard", percent-encoded or not):
// one trailing "/" dropped, percent-decoded (invalid UTF-8 replaced), one leading "/" dropped, an
// empty path read as "index.html"; then tried as is, with ".html", with "/index.html", and as
// "index.html", each miss logged at debug level. Fails with not_found "asset not found: <path>"
// only when the entry page itself is missing. HTML responses carry the page policy built from
// `configured_policy`; a page whose nonces cannot be drawn fails with `failed`.
core::Result<AssetResponse, AssetError> serve_asset(const AssetTable& table, std::string_view request_path,
                                                     std::string_view configured_policy);

// Decodes %XX escapes (others are kept as written); bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace vuru::desktop::assets
