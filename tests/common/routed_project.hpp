#pragma once
// One project active on this device whose public domain "shop.vuru.example" is usable and whose
// local target is a port on 127.0.0.1, and the public front's route to it: the setting of the
// tests that send requests through the composer, the tunnel and the webhook replay.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "tests/fake_service/fake_public_front.hpp"

namespace vuru::test::routed {

inline constexpr std::uint64_t kRevision = 7;
inline constexpr std::uint64_t kGeneration = 3;
inline constexpr std::string_view kProject = "0193a4b0-0000-7000-8000-0000000000a1";
inline constexpr std::string_view kDomain = "0193a4b0-0000-7000-8000-0000000000d1";
inline constexpr std::string_view kHost = "shop.vuru.example";

inline core::Uuid id(std::string_view text) { return core::Uuid::parse(text).value(); }
inline core::Timestamp at(std::int64_t s) { return core::Timestamp::from_unix(1'700'000'000 + s); }

// The project tree's JSON, with the signed-in device `device_id` / `installation_id` as the one
// device and the project's target on 127.0.0.1:`port`.
inline std::string tree_json(const std::string& device_id, const std::string& installation_id, std::uint16_t port) {
  namespace pt = core::project_tree;
  pt::ProjectDomain domain;
  domain.id = id(kDomain);
  domain.domain_type = 1;
  domain.hostname = std::string(kHost);
  domain.status = pt::kDomainStatusUsable;
  domain.upstream_host_mode = pt::kHostModePublic;
  domain.created_at = at(0);
  domain.updated_at = at(1);
  pt::Project project;
  project.id = id(kProject);
  project.name = project.slug = "shop";
  project.enabled = true;
  project.status = 1;
  project.domains = {domain};
  project.activation = pt::ProjectActivation{id(device_id), kGeneration, 1, at(5), std::nullopt, std::nullopt, std::nullopt};
  project.device_config = pt::ProjectDeviceConfig{id("0193a4b0-0000-7000-8000-0000000000c1"), pt::kSchemeHttp,
                                                  "127.0.0.1", port, true, true, at(0), at(1)};
  project.created_at = at(0);
  project.updated_at = at(1);
  pt::ProjectTree tree;
  tree.config_revision = kRevision;
  tree.project_host_suffix = "vuru.example";
  tree.devices = {pt::ProjectTreeDevice{id(device_id), id(installation_id), "dev", 1, true, true, std::nullopt}};
  tree.projects = {project};
  return core::json::to_text(tree).value();
}

// The public front's route for the domain, as a request from `source_ip` arrives there.
inline FrontRoute front_route(std::string source_ip = "198.51.100.20") {
  FrontRoute route;
  route.project_id = std::string(kProject);
  route.domain_id = std::string(kDomain);
  route.activation_generation = kGeneration;
  route.config_revision = kRevision;
  route.source_ip = std::move(source_ip);
  return route;
}

}  // namespace vuru::test::routed
