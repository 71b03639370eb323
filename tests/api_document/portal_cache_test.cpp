// The portal snapshot cache: recency order, the entry and byte limits, replacement, and the
// service's clear and evictions.

#include "core/api_document/portal_cache.hpp"

#include <gtest/gtest.h>

namespace vuru::core::api_document {
namespace {

// Drives the portal snapshot cache to its limits with snapshots that carry nothing but a stated
// byte size. Keys differ by revision, user or project, and the tests check after each step which
// keys remain and whether the running byte total still matches them. One test covers recency and
// the entry limit, the other the byte limit and targeted removal.
const Uuid kCacheUser = Uuid::parse("0190a1b2-0000-7000-8000-0000000002a1").value();
const Uuid kCacheOther = Uuid::parse("0190a1b2-0000-7000-8000-0000000002a2").value();

PortalSnapshotKey cache_key(std::uint64_t revision, const Uuid& user = kCacheUser, std::uint64_t project = 1) {
  PortalSnapshotKey key;
  key.version_content_hash = "h";
  key.user_id = user;
  // The digit completes the last group of the UUID, so project must stay within 0 to 9.
  key.project_id = Uuid::parse("0190a1b2-0000-7000-8000-00000000030" + std::to_string(project)).value();
  key.portal_revision = revision;
  return key;
}

std::shared_ptr<const PortalSnapshot> snapshot_of(std::uint64_t bytes) {
  auto snapshot = std::make_shared<PortalSnapshot>();
  snapshot->total_bytes = bytes;
  return snapshot;
}

TEST(PortalSnapshotCache, RecencyDecidesWhatTheSeventeenthInsertionEvicts) {
  PortalSnapshotCache cache;
  EXPECT_FALSE(cache.get(cache_key(0)));
  for (std::uint64_t i = 0; i < 16; ++i) {
    cache.insert(cache_key(i), snapshot_of(10));
    if (i == 1) {
      ASSERT_TRUE(cache.get(cache_key(0)));  // key 0 is now more recent than key 1
    }
  }
  cache.insert(cache_key(16), snapshot_of(10));
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_TRUE(cache.contains(cache_key(0)));
  // Key 1 became the oldest when key 0 was read; 16 entries of 10 bytes remain, 160 in total.
  EXPECT_FALSE(cache.contains(cache_key(1)));
  EXPECT_EQ(cache.total_bytes(), 160u);

  // Replacing corrects the total.
  cache.insert(cache_key(16), snapshot_of(100));
  // The replaced 10 bytes are taken off first: 160 - 10 + 100 = 250.
  EXPECT_EQ(cache.total_bytes(), 250u);
  EXPECT_EQ(cache.size(), 16u);
}

TEST(PortalSnapshotCache, ByteLimitsAndEvictions) {
  PortalSnapshotCache cache;
  cache.insert(cache_key(1), snapshot_of(kPortalCacheMaxBytes));
  EXPECT_TRUE(cache.contains(cache_key(1)));
  cache.insert(cache_key(1), snapshot_of(kPortalCacheMaxBytes + 1));
  EXPECT_FALSE(cache.contains(cache_key(1))) << "an oversized snapshot is not stored and the older one goes";
  EXPECT_EQ(cache.total_bytes(), 0u);

  cache.insert(cache_key(1), snapshot_of(kPortalCacheMaxBytes - 5));
  // The sum would be 5 bytes over the limit, so the older entry has to go.
  cache.insert(cache_key(2), snapshot_of(10));
  EXPECT_FALSE(cache.contains(cache_key(1))) << "the total stays within 256 MiB";
  EXPECT_TRUE(cache.contains(cache_key(2)));

  cache.insert(cache_key(3, kCacheUser, 2), snapshot_of(1));
  cache.insert(cache_key(4, kCacheOther), snapshot_of(1));
  // The revision in this key is irrelevant; it only supplies project 1. Key 3 survives because it
  // belongs to project 2.
  cache.evict(kCacheUser, cache_key(0).project_id);
  EXPECT_FALSE(cache.contains(cache_key(2)));
  EXPECT_TRUE(cache.contains(cache_key(3, kCacheUser, 2)));
  // Without a project, all of this user's entries go, leaving the other user's single byte.
  cache.evict(kCacheUser, std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.total_bytes(), 1u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);
}

}  // namespace
}  // namespace vuru::core::api_document
