#include "core/project_tree/records.hpp"

#include <utility>

#include "core/json/writer.hpp"

namespace vuru::core::project_tree {
namespace {

// Room for the two keys and a short list, so that a small reply needs no reallocation.
constexpr std::size_t kDomainListInitialBytes = 128;

}  // namespace

bool ProjectActivation::is_active_on(const Uuid& device) const noexcept {
  return (status == 1 || status == 2) && device_id && *device_id == device;
}

CoreResult<bool> ProjectDeviceConfig::target_uses_tls(std::uint32_t scheme) {
  if (scheme == kSchemeHttp) return false;
  if (scheme == kSchemeHttps) return true;
  return CoreError::protocol("不支持的目标协议值：" + std::to_string(scheme));
}

Result<std::string, json::Error> ProjectDomainListResponse::to_json(ProjectDomainListResponse response) {
  std::string out;
  out.reserve(kDomainListInitialBytes);
  json::Writer writer(out);
  if (auto r = json::write(writer, response); !r) return std::move(r).error();
  return out;
}

}  // namespace vuru::core::project_tree
