#pragma once
// IndexedProjectTree: a project tree that passed the whole-tree checks, with hash indexes for the
// lookups of the tunnelled traffic. Built once, never changed afterwards, and shared by reference
// counting (the cache hands out std::shared_ptr<const IndexedProjectTree>), so a reader that still
// holds a replaced tree keeps a valid one. All lookups are safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"

namespace vuru::core::project_tree {

// A Uuid hash keyed with a per-process random seed, so that the service cannot choose
// identifiers that collide in the indexes.
struct SeededUuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

// A domain together with the project that owns it.
struct DomainRef {
  const Project& project;
  const ProjectDomain& domain;
};

class IndexedProjectTree {
 public:
  // Checks the tree as a whole and indexes it. The first broken rule fails with
  // CoreError::Protocol naming it: the host suffix, unique group/device/project/domain ids, group
  // parents, levels 1 to 3 that agree with the parent chain, exactly one current device, the
  // project, activation, domain-type, domain-status and Host-policy codes, existing references,
  // device targets (validate_device_target), an enabled target for a project active here, and host
  // names, custom Host values and path prefixes that are safe to place in headers, request paths,
  // the PAC script and certificate names (unique host names without regard to ASCII case).
  static CoreResult<IndexedProjectTree> build(ProjectTree tree);

  const ProjectTree& tree() const noexcept { return tree_; }
  std::uint64_t config_revision() const noexcept { return tree_.config_revision; }
  // The id of the device whose is_current is true.
  const Uuid& current_device_id() const noexcept { return current_device_id_; }

  // The project with `id`, or nullptr. The pointer lives as long as this tree.
  const Project* project_by_id(const Uuid& id) const noexcept;
  // The domain with `id` and its project, or none. The references live as long as this tree.
  std::optional<DomainRef> project_for_domain(const Uuid& id) const noexcept;
  const ProjectGroup* group_by_id(const Uuid& id) const noexcept;
  const ProjectTreeDevice* device_by_id(const Uuid& id) const noexcept;

  // Whether the project's activation is active (status 1 or 2) on this tree's current device.
  bool is_active_on_current_device(const Project& project) const noexcept {
    return project.activation.is_active_on(current_device_id_);
  }

 private:
  struct DomainPosition {
    Uuid project_id;
    std::size_t index = 0;
  };
  using PositionIndex = std::unordered_map<Uuid, std::size_t, SeededUuidHash>;

  IndexedProjectTree() = default;

  ProjectTree tree_;
  PositionIndex groups_;
  PositionIndex projects_;
  PositionIndex devices_;
  std::unordered_map<Uuid, DomainPosition, SeededUuidHash> domains_;
  Uuid current_device_id_;
};

}  // namespace vuru::core::project_tree
