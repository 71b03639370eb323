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
#include "tests/common/project_parts.hpp"
#include "tests/fake_service/fake_public_front.hpp"

namespace vuru::test::routed {

inline constexpr std::uint64_t kRevision = 7;
inline constexpr std::uint64_t kGeneration = 3;
inline constexpr std::string_view kProject = "0193a4b0-0000-7000-8000-0000000000a1";
inline constexpr std::string_view kDomain = "0193a4b0-0000-7000-8000-0000000000d1";
inline constexpr std::string_view kHost = "shop.vuru.example";

inline core::Uuid id(std::string_view text) { return core::Uuid::parse(text).value(); }
using project_parts::at;

// The project tree's JSON, with the signed-in device `device_id` / `installation_id` as the one
// device and the project's target on 127.0.0.1:`port`.
inline std::string tree_json(const std::string& device_id, const std::string& installation_id, std::uint16_t port) {
  namespace pt = core::project_tree;
  const auto domain = project_parts::usable_domain(id(kDomain), std::string(kHost), pt::kHostModePublic);
  const auto project = project_parts::enabled_project(
      id(kProject), "shop", {domain}, project_parts::active_on(id(device_id), kGeneration),
      pt::ProjectDeviceConfig{id("0193a4b0-0000-7000-8000-0000000000c1"), pt::kSchemeHttp, "127.0.0.1", port, true, true,
                              at(0), at(1)});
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
