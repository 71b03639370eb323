/*
 * Builds records with fixed ids and times, so calls with the same arguments give equal values and
 * a test can find a record by its id. The small builders fill in one record each; valid_tree joins
 * them by id, so alpha's group_id and the device in its activation must name entries of
 * tree.groups and tree.devices. The tree is returned by value, and a test may change its own
 * without touching another's.
 */
#pragma once
// A small valid project tree and its parts, for the tests that break one rule at a time.
//
//   groups:   top (depth 1) <- child (depth 2)
//   devices:  this (current), other
//   projects: alpha in child, active on this device with an enabled target, domains a1 and a2;
//             beta in no group, stopped, domain b1

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::project_tree::test {

// Ids differ exactly when their tags do, and the fixed first byte keeps even tag 0 from giving the
// all-zero id.
inline Uuid id(std::uint8_t tag) {
  Uuid::Bytes bytes{};
  bytes[0] = 0x10;
  bytes[15] = tag;
  return Uuid(bytes);
}

// The clock is never read, so times are equal from run to run; created_at gets at(0) and
// updated_at the later at(1).
inline Timestamp at(std::int64_t seconds) { return Timestamp::from_unix(1'700'000'000 + seconds); }

// The depth is stored as given, not worked out from the parent, so the caller keeps the two in
// step: "top" has no parent and depth 1, "child" has top as parent and depth 2.
inline ProjectGroup group(std::uint8_t tag, std::string name, std::uint32_t depth,
                          std::optional<Uuid> parent = std::nullopt) {
  return ProjectGroup{id(tag), parent, std::move(name), 0, depth, at(0), at(1)};
}

inline ProjectDomain domain(std::uint8_t tag, std::string hostname) {
  ProjectDomain d;
  d.id = id(tag);
  d.domain_type = 1;
  d.hostname = std::move(hostname);
  d.is_primary = true;
  d.status = kDomainStatusUsable;
  d.upstream_path_prefix = "";
  d.upstream_host_mode = kHostModePublic;
  d.created_at = at(0);
  d.updated_at = at(1);
  return d;
}

// The id is 0x70 whatever the host and port, so two targets in one tree share it unless the test
// changes one.
inline ProjectDeviceConfig target(std::string host = "127.0.0.1", std::uint16_t port = 8080) {
  return ProjectDeviceConfig{id(0x70), kSchemeHttp, std::move(host), port, true, true, at(0), at(1)};
}

// The second id is the tag plus 0x40, so device 0x11 also carries id 0x51. The sum is an int, and
// the cast brings it back to one byte; tags from 0xC0 up would wrap round.
inline ProjectTreeDevice device(std::uint8_t tag, std::string name, bool is_current) {
  return ProjectTreeDevice{id(tag), id(static_cast<std::uint8_t>(tag + 0x40)), std::move(name), 1, true, is_current,
                           std::nullopt};
}

// Ids used below.
inline Uuid top_group() { return id(0x01); }
inline Uuid child_group() { return id(0x02); }
inline Uuid this_device() { return id(0x11); }
inline Uuid other_device() { return id(0x12); }
inline Uuid alpha() { return id(0x21); }
inline Uuid beta() { return id(0x22); }
inline Uuid domain_a1() { return id(0x31); }
inline Uuid domain_a2() { return id(0x32); }
inline Uuid domain_b1() { return id(0x33); }

inline ProjectTree valid_tree(std::uint64_t revision = 5) {
  ProjectTree tree;
  tree.config_revision = revision;
  tree.project_host_suffix = "vuru.example";
  tree.groups = {group(0x01, "top", 1), group(0x02, "child", 2, top_group())};
  tree.devices = {device(0x11, "this", true), device(0x12, "other", false)};

  Project a;
  a.id = alpha();
  a.group_id = child_group();
  a.name = "alpha";
  a.slug = "alpha";
  a.enabled = true;
  a.status = 1;
  a.revision = 3;
  a.domains = {domain(0x31, "alpha.vuru.example"), domain(0x32, "api.alpha.vuru.example")};
  a.activation = ProjectActivation{this_device(), 7, 1, at(5), std::nullopt, std::nullopt, std::nullopt};
  a.device_config = target();
  a.created_at = at(0);
  a.updated_at = at(1);

  // group_id and device_config stay unset: this is the project without a group, and its activation
  // names no device.
  Project b;
  b.id = beta();
  b.name = "beta";
  b.slug = "beta";
  b.enabled = true;
  b.status = 1;
  b.domains = {domain(0x33, "beta.vuru.example")};
  b.activation = ProjectActivation{std::nullopt, 0, 3, std::nullopt, at(9), std::nullopt, std::nullopt};
  b.created_at = at(0);
  b.updated_at = at(1);

  tree.projects = {a, b};
  return tree;
}

}  // namespace vuru::core::project_tree::test
