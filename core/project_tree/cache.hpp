#pragma once
// ProjectTreeCache: the one project tree of the signed-in account that the running client acts
// on, shared (by std::shared_ptr) between the agent, the tunnel workers, request execution and the
// commands. Trees reach it from several fetches at once and may arrive out of order: it keeps the
// tree with the highest config_revision (an equal revision replaces the cached tree) and ignores
// a late answer with a lower one. A tree is checked as a whole before it is stored; a tree that
// fails a check is refused and the cache keeps what it had.
//
// One reader-writer lock guards the slot. Readers hold it only to copy the shared reference;
// lookups and snapshots run afterwards on the immutable tree. A store builds and checks the index
// before it takes the lock. A lock poisoned by a failed holder is reported as CoreError::Protocol
// ("项目树配置读锁已经损坏" for reads, "项目树配置写锁已经损坏" for writes), never by aborting.
// Nothing here is written to disk.

#include <memory>
#include <optional>

#include "core/error/core_error.hpp"
#include "core/project_tree/indexed_tree.hpp"
#include "core/project_tree/records.hpp"
#include "core/sync/poisonable.hpp"

namespace vuru::core::project_tree {

using SharedIndexedTree = std::shared_ptr<const IndexedProjectTree>;

class ProjectTreeCache {
 public:
  ProjectTreeCache() = default;  // empty
  ProjectTreeCache(const ProjectTreeCache&) = delete;
  ProjectTreeCache& operator=(const ProjectTreeCache&) = delete;

  // Marks the lock as a failed holder would; for tests of the poison reports.
  void poison_for_test() noexcept { slot_.poison_for_test(); }

 private:
  friend CoreResult<std::optional<SharedIndexedTree>> cached_tree(const ProjectTreeCache& cache);
  friend CoreResult<SharedIndexedTree> store_fetched_tree(ProjectTreeCache& cache, ProjectTree tree);
  friend CoreResult<void> clear_cached_tree(ProjectTreeCache& cache);

  sync::PoisonableRw<SharedIndexedTree> slot_;  // null: empty
};

// The cached tree, or none when the cache is empty.
CoreResult<std::optional<SharedIndexedTree>> cached_tree(const ProjectTreeCache& cache);

// Checks and indexes `tree` (its check error is returned and the cache is untouched), then stores
// it unless the cached tree has a higher revision; in that case a debug event
// "忽略迟到的旧项目树响应" with current_revision and received_revision is logged. Returns the tree that
// is in the cache afterwards: the new one, or the newer one already there.
CoreResult<SharedIndexedTree> store_fetched_tree(ProjectTreeCache& cache, ProjectTree tree);

// Empties the cache; readers that hold the old tree keep it.
CoreResult<void> clear_cached_tree(ProjectTreeCache& cache);

// A deep copy of the cached tree, or none when the cache is empty.
CoreResult<std::optional<ProjectTree>> current_tree_snapshot(const ProjectTreeCache& cache);

}  // namespace vuru::core::project_tree
