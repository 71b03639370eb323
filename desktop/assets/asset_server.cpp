/*
 * Turns a request path into a finished response. The path is normalised, up to four table keys are
 * tried in order, and the first one that yields a body wins. HTML bodies then go through the
 * policy builder, which rewrites the page and returns the matching header; other files leave with
 * their bytes unchanged and no policy.
 */
#include "desktop/assets/asset_server.hpp"

#include <array>

#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/log/log.hpp"
#include "desktop/assets/content_type.hpp"
#include "desktop/assets/security_policy.hpp"

namespace vuru::desktop::assets {
namespace {

namespace log = core::log;

constexpr std::string_view kEntryPage = "index.html";
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return core::decode_utf8_lossy(core::percent_decode(text)); }

core::Result<AssetResponse, AssetError> serve_asset(const AssetTable& table, std::string_view request_path,
                                                    std::string_view configured_policy) {
  // Dropped before decoding, so an encoded slash survives: "/a%2F" becomes "a/", and its next
  // candidates are "a/.html" and "a//index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = kEntryPage;

  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", std::string(kEntryPage)};
  std::optional<std::string> body;
  std::size_t found = 0;
  for (; found < candidates.size(); ++found) {
    // An entry whose stream does not decompress reads as nothing too, so it falls through to the
    // next candidate just like an absent one.
    body = table.read(candidates[found]);
    if (body) break;
    if (found + 1 < candidates.size()) {
      log::debug(log::kDesktopTarget, "前端资源不存在，尝试下一个候选",
                 {{"path", candidates[found]}, {"candidate", candidates[found + 1]}});
    }
  }
  // With no body `found` is 4, one past the last candidate, so this return must come before
  // `candidates[found]` is used.
  if (!body) return AssetError{AssetError::Kind::not_found, "asset not found: " + path};

  AssetResponse response;
  response.resolved_path = "/" + candidates[found];
  response.content_type = std::string(content_type_for(path, *body));
  if (ends_with(response.resolved_path, ".html")) {
    std::string page = core::decode_utf8_lossy(*body);
    const auto script_hashes = table.script_hashes_for(response.resolved_path);
    const auto style_hashes = table.style_hashes_for(response.resolved_path);
    response.security_policy = page_security_policy(configured_policy, page, script_hashes, style_hashes);
    if (!response.security_policy) {
      log::error(log::kDesktopTarget, std::string(kNonceUnavailable), {{"path", response.resolved_path}});
      return AssetError{AssetError::Kind::failed, std::string(kNonceUnavailable)};
    }
    // Moved only now because the policy call has put the nonces into `page`; header and body must
    // come from the same call.
    response.body = std::move(page);
  } else {
    response.body = std::move(*body);
  }
  return response;
}

}  // namespace vuru::desktop::assets
