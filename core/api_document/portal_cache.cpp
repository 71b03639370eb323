/*
 * Keeps three things in step: a map from key to snapshot, a queue of the same keys from least to
 * most recently used, and a running byte total. A lookup moves its key to the back of the queue;
 * an insert drops what the key held, appends the new entry, then removes from the front until both
 * limits hold. Removing one key takes two steps, remove_entry for the map and total and a separate
 * removal from the queue.
 */
#include "core/api_document/portal_cache.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/common/saturating.hpp"

namespace vuru::core::api_document {
namespace {

void mix_into(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

}  // namespace

std::size_t PortalSnapshotKeyHash::operator()(const PortalSnapshotKey& key) const noexcept {
  std::size_t seed = std::hash<std::string>{}(key.version_content_hash);
  // An absent name mixes in 0 and a present one its hash plus 1, so a name whose hash is 0 still
  // differs from no name.
  mix_into(seed, key.project_name_snapshot ? std::hash<std::string>{}(*key.project_name_snapshot) + 1 : 0);
  mix_into(seed, std::hash<Uuid>{}(key.user_id));
  mix_into(seed, std::hash<Uuid>{}(key.project_id));
  mix_into(seed, std::hash<Uuid>{}(key.document_id));
  mix_into(seed, std::hash<Uuid>{}(key.version_id));
  mix_into(seed, std::hash<std::uint64_t>{}(key.portal_revision));
  return seed;
}

std::uint64_t portal_snapshot_bytes(const PortalSnapshot& snapshot) {
  return saturating_add(saturating_add(snapshot.page.size(), snapshot.document_json.size()),
                        snapshot.openapi_json.size());
}

void PortalSnapshotCache::forget_recency(const PortalSnapshotKey& key) {
  recency_.erase(std::remove(recency_.begin(), recency_.end(), key), recency_.end());
}

void PortalSnapshotCache::remove_entry(const PortalSnapshotKey& key) {
  if (auto found = entries_.find(key); found != entries_.end()) {
    // The size is read through the iterator, so this must come before the erase.
    total_bytes_ = saturating_sub(total_bytes_, found->second->total_bytes);
    entries_.erase(found);
  }
}

std::shared_ptr<const PortalSnapshot> PortalSnapshotCache::get(const PortalSnapshotKey& key) {
  if (entries_.empty()) return nullptr;
  auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  auto snapshot = found->second;
  forget_recency(key);
  recency_.push_back(key);
  return snapshot;
}

void PortalSnapshotCache::insert(PortalSnapshotKey key, std::shared_ptr<const PortalSnapshot> snapshot) {
  remove_entry(key);
  forget_recency(key);
  // Tested after the removal above, so a null snapshot also clears the key.
  if (!snapshot || snapshot->total_bytes > kPortalCacheMaxBytes) return;
  total_bytes_ = saturating_add(total_bytes_, snapshot->total_bytes);
  entries_.emplace(key, std::move(snapshot));
  recency_.push_back(std::move(key));
  // The new key is at the back and fits by itself, so older ones go first: with 200 MiB held,
  // adding 100 MiB drops front entries until at most 256 MiB remain.
  while (entries_.size() > kPortalCacheMaxEntries || total_bytes_ > kPortalCacheMaxBytes) {
    if (recency_.empty()) break;
    PortalSnapshotKey oldest = std::move(recency_.front());
    recency_.pop_front();
    remove_entry(oldest);
  }
}

void PortalSnapshotCache::clear() {
  entries_.clear();
  recency_.clear();
  total_bytes_ = 0;
}

void PortalSnapshotCache::evict(const Uuid& user_id, const std::optional<Uuid>& project_id) {
  // Keys are copied out first, because erasing inside the loop would invalidate its iterator.
  std::vector<PortalSnapshotKey> doomed;
  for (const auto& [key, snapshot] : entries_) {
    if (key.user_id == user_id && (!project_id || key.project_id == *project_id)) doomed.push_back(key);
  }
  for (const auto& key : doomed) {
    remove_entry(key);
    forget_recency(key);
  }
}

}  // namespace vuru::core::api_document
