#pragma once
// The portal snapshot cache: prepared portal snapshots of published versions, least recently used
// first out, at most 16 entries and 256 MiB together. A snapshot is immutable once built and is
// shared between the cache and every answer in flight. The cache itself is not synchronised; the
// document service holds it behind its own mutex.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/common/uuid.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kPortalCacheMaxEntries = 16;
inline constexpr std::uint64_t kPortalCacheMaxBytes = 268435456;

struct PortalSnapshotKey {
  std::string version_content_hash;
  std::optional<std::string> project_name_snapshot;
  Uuid user_id;
  Uuid project_id;
  Uuid document_id;
  Uuid version_id;
  std::uint64_t portal_revision = 0;
  friend bool operator==(const PortalSnapshotKey&, const PortalSnapshotKey&) = default;
};

struct PortalSnapshotKeyHash {
  std::size_t operator()(const PortalSnapshotKey& key) const noexcept;
};

struct PortalSnapshot {
  std::string page;
  std::string document_json;
  std::string openapi_json;
  std::string content_security_policy;
  std::string entity_tag;
  std::uint64_t total_bytes = 0;  // page + document JSON + OpenAPI JSON, saturated
};

// The saturated sum of the three bodies.
std::uint64_t portal_snapshot_bytes(const PortalSnapshot& snapshot);

class PortalSnapshotCache {
 public:
  // A new reference to the snapshot (the key becomes the most recently used), or none.
  std::shared_ptr<const PortalSnapshot> get(const PortalSnapshotKey& key);
  // Replaces what the key held; a snapshot over the byte limit is not stored (an older one under
  // the key still goes). Evicts the least recently used entries beyond the limits.
  void insert(PortalSnapshotKey key, std::shared_ptr<const PortalSnapshot> snapshot);
  void clear();
  // Removes every snapshot of the project (or, without one, of the account).
  void evict(const Uuid& user_id, const std::optional<Uuid>& project_id);

  std::size_t size() const noexcept { return entries_.size(); }
  std::uint64_t total_bytes() const noexcept { return total_bytes_; }
  bool contains(const PortalSnapshotKey& key) const { return entries_.contains(key); }

 private:
  void remove_entry(const PortalSnapshotKey& key);
  void forget_recency(const PortalSnapshotKey& key);

  std::deque<PortalSnapshotKey> recency_;
  std::unordered_map<PortalSnapshotKey, std::shared_ptr<const PortalSnapshot>, PortalSnapshotKeyHash> entries_;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace vuru::core::api_document
