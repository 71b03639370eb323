#include "desktop/assets/asset_server.hpp"

#include <array>

#include "core/common/text.hpp"
#include "core/log/log.hpp"
#include "desktop/assets/content_type.hpp"
#include "desktop/assets/security_policy.hpp"

namespace vuru::desktop::assets {
namespace {

namespace log = core::log;

constexpr std::string_view kEntryPage = "index.html";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or the length of its longest valid prefix negated
// (at least -1) when it is invalid.
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the first continuation byte has the narrowed range.
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(core::percent_decode(text)); }

core::Result<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view request_path,
                                                     std::string_view configured_policy) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = kEntryPage;

  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", std::string(kEntryPage)};
  std::optional<std::string> body;
  std::size_t found = 0;
  for (; found < candidates.size(); ++found) {
    body = table.read(candidates[found]);
    if (body) break;
    if (found + 1 < candidates.size()) {
      log::debug(log::kDesktopTarget, "前端资源不存在，尝试下一个候选",
                 {{"path", candidates[found]}, {"candidate", candidates[found + 1]}});
    }
  }
  if (!body) return "asset not found: " + path;

  AssetResponse response;
  response.resolved_path = "/" + candidates[found];
  response.content_type = std::string(content_type_for(path, *body));
  if (ends_with(response.resolved_path, ".html")) {
    std::string page = utf8_lossy(*body);
    const auto script_hashes = table.script_hashes_for(response.resolved_path);
    const auto style_hashes = table.style_hashes_for(response.resolved_path);
    response.security_policy = page_security_policy(configured_policy, page, script_hashes, style_hashes);
    response.body = std::move(page);
  } else {
    response.body = std::move(*body);
  }
  return response;
}

}  // namespace vuru::desktop::assets
