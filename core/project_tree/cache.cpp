/*
 * Reads, replaces, clears and copies the one cached tree. A fetched tree is indexed first and
 * compared by revision under the write lock, so concurrent stores cannot let a lower revision
 * displace a higher one. Callers get shared pointers to const trees, so a tree stays alive for its
 * readers after the slot moves on.
 */
#include "core/project_tree/cache.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/log/log.hpp"

namespace vuru::core::project_tree {
namespace {

constexpr std::string_view kReadLockPoisoned = "项目树配置读锁已经损坏";
constexpr std::string_view kWriteLockPoisoned = "项目树配置写锁已经损坏";

}  // namespace

// An empty cache is a success holding nullopt, while a poisoned lock is an error. The optional,
// when set, never holds a null pointer.
CoreResult<std::optional<SharedIndexedTree>> cached_tree(const ProjectTreeCache& cache) {
  auto guard = cache.slot_.read();
  if (guard.poisoned()) return CoreError::protocol(std::string(kReadLockPoisoned));
  if (!*guard) return std::optional<SharedIndexedTree>{};
  return std::optional<SharedIndexedTree>{*guard};
}

CoreResult<SharedIndexedTree> store_fetched_tree(ProjectTreeCache& cache, ProjectTree tree) {
  // Checked and indexed outside the lock; under it only two revisions are compared.
  auto built = IndexedProjectTree::build(std::move(tree));
  if (!built) return std::move(built).error();
  SharedIndexedTree fresh = std::make_shared<const IndexedProjectTree>(std::move(built).value());

  // Carries the newer tree out of the locked block, so that the log call below runs without the
  // lock.
  SharedIndexedTree kept;
  {
    auto guard = cache.slot_.write();
    if (guard.poisoned()) return CoreError::protocol(std::string(kWriteLockPoisoned));
    SharedIndexedTree& slot = *guard;
    // With revision 7 cached, an arriving 7 or 8 replaces it and a 6 is ignored.
    if (!slot || slot->config_revision() <= fresh->config_revision()) {
      slot = fresh;
      return fresh;
    }
    kept = slot;
  }
  log::debug(log::kCoreTarget, "忽略迟到的旧项目树响应",
             {{"current_revision", std::to_string(kept->config_revision())},
              {"received_revision", std::to_string(fresh->config_revision())}});
  return kept;
}

CoreResult<void> clear_cached_tree(ProjectTreeCache& cache) {
  SharedIndexedTree released;
  {
    auto guard = cache.slot_.write();
    if (guard.poisoned()) return CoreError::protocol(std::string(kWriteLockPoisoned));
    // The old tree is released after the lock, in case this was its last holder.
    released = std::move(*guard);
    *guard = nullptr;
  }
  return {};
}

// The local shared pointer keeps the tree alive during the copy, even if another thread clears the
// cache meanwhile.
CoreResult<std::optional<ProjectTree>> current_tree_snapshot(const ProjectTreeCache& cache) {
  auto cached = cached_tree(cache);
  if (!cached) return std::move(cached).error();
  if (!*cached) return std::optional<ProjectTree>{};
  return std::optional<ProjectTree>{(**cached)->tree()};
}

}  // namespace vuru::core::project_tree
