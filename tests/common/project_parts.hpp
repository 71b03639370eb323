#pragma once
// The parts of a project tree that the fixtures sending requests to a local target build alike:
// ids tagged per suite, fixed timestamps, a usable domain and an enabled project.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::test::project_parts {

namespace pt = core::project_tree;

// A version-4 shaped id: `suite` in the first byte keeps one suite's ids apart from another's.
inline core::Uuid tagged_uuid(std::uint8_t suite, std::uint8_t tag) {
  core::Uuid::Bytes bytes{};
  bytes[0] = suite;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = tag;
  return core::Uuid(bytes);
}

inline core::Timestamp at(std::int64_t s) { return core::Timestamp::from_unix(1'700'000'000 + s); }

// A usable, non-primary domain, created at(0) and updated at(1).
inline pt::ProjectDomain usable_domain(core::Uuid id, std::string host, std::uint32_t host_mode) {
  pt::ProjectDomain d;
  d.id = id;
  d.domain_type = 1;
  d.hostname = std::move(host);
  d.status = pt::kDomainStatusUsable;
  d.upstream_host_mode = host_mode;
  d.created_at = at(0);
  d.updated_at = at(1);
  return d;
}

// Status 1 on `device` since at(5).
inline pt::ProjectActivation active_on(core::Uuid device, std::uint64_t generation) {
  return pt::ProjectActivation{device, generation, 1, at(5), std::nullopt, std::nullopt, std::nullopt};
}

// An enabled project in good standing whose slug is its name, created at(0) and updated at(1).
inline pt::Project enabled_project(core::Uuid id, std::string name, std::vector<pt::ProjectDomain> domains,
                                   pt::ProjectActivation activation, std::optional<pt::ProjectDeviceConfig> target) {
  pt::Project p;
  p.id = id;
  p.name = name;
  p.slug = std::move(name);
  p.enabled = true;
  p.status = 1;
  p.domains = std::move(domains);
  p.activation = std::move(activation);
  p.device_config = std::move(target);
  p.created_at = at(0);
  p.updated_at = at(1);
  return p;
}

}  // namespace vuru::test::project_parts
