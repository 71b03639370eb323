// The shared cache: revision ordering, refused trees, snapshots and the poisoned lock.
#include "core/project_tree/project_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::project_tree::test {
namespace {

// The cached tree's revision, or none when empty.
std::optional<std::uint64_t> cached_revision(const ProjectTreeCache& cache) {
  // Three layers come back: the result, an optional that is empty when nothing is cached, and the
  // shared tree. A failed read is recorded as a test failure here and then also answers none.
  auto cached = cached_tree(cache);
  EXPECT_TRUE(cached);
  if (!cached || !*cached) return std::nullopt;
  return (**cached)->config_revision();
}

// A valid tree of `revision` whose first project carries `name`, to tell trees apart.
ProjectTree tree_named(std::uint64_t revision, std::string name) {
  ProjectTree tree = valid_tree(revision);
  tree.projects[0].name = std::move(name);
  return tree;
}

// An error of another kind falls back to its display text, so a comparison with the expected
// message fails and shows what came instead.
std::string message_of(const CoreError& error) {
  const auto* protocol = error.get_if<errors::Protocol>();
  return protocol ? protocol->message : error.display();
}

// An empty cache is a success with no value inside, not an error: the outer check is for the
// result and the inner one for the optional. Clearing it is allowed too.
TEST(ProjectTreeCacheTest, EmptyCache) {
  ProjectTreeCache cache;
  EXPECT_FALSE(cached_revision(cache));
  auto snapshot = current_tree_snapshot(cache);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(*snapshot);
  EXPECT_TRUE(clear_cached_tree(cache));
}

// Revision 0 is a real revision. The optional tells "nothing cached" apart from "cached with
// revision 0", so a first tree numbered 0 must not be taken for a late one.
TEST(ProjectTreeCacheTest, EmptyCacheAcceptsRevisionZero) {
  ProjectTreeCache cache;
  auto stored = store_fetched_tree(cache, valid_tree(0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(cached_revision(cache), 0u);
}

// Stores revisions 5, 5, 6 and 4 in turn. The names tell the two trees of revision 5 apart, which
// their numbers cannot do.
TEST(ProjectTreeCacheTest, KeepsTheHighestRevision) {
  std::vector<std::string> lines;
  log::capture_for_test(&lines, *log::Filter::parse("debug"));

  ProjectTreeCache cache;
  ASSERT_TRUE(store_fetched_tree(cache, tree_named(5, "first")));

  // An equal revision replaces the cached tree: the last store wins.
  auto same = store_fetched_tree(cache, tree_named(5, "second"));
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->tree().projects[0].name, "second");

  auto newer = store_fetched_tree(cache, tree_named(6, "third"));
  ASSERT_TRUE(newer);
  EXPECT_EQ((*newer)->config_revision(), 6u);
  // Neither the equal nor the newer store logs anything, so the single line checked further down
  // can only come from the late one.
  EXPECT_TRUE(lines.empty());

  // A late answer with a lower revision is ignored; the store answers with the newer tree.
  auto late = store_fetched_tree(cache, tree_named(4, "late"));
  // A late tree is not an error for the caller: the store succeeds, and the answer holds the
  // cached revision 6 rather than the 4 just passed in.
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)->config_revision(), 6u);
  EXPECT_EQ((*late)->tree().projects[0].name, "third");
  EXPECT_EQ(cached_revision(cache), 6u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vexlin_vuru_core: 忽略迟到的旧项目树响应 current_revision=6 received_revision=4");

  // Later events go nowhere instead of into this test's vector.
  static std::vector<std::string> discarded;
  // The vector is static because log events may still arrive after this test has returned and its
  // locals are gone.
  log::capture_for_test(&discarded, *log::Filter::parse("off"));
}

// 0x8000000000000000 has just the top bit set, so read as a signed number it would be negative and
// revision 1 would replace it. The largest value, 18446744073709551615, would read as -1 and must
// still count as newest.
TEST(ProjectTreeCacheTest, RevisionsCompareUnsigned) {
  ProjectTreeCache cache;
  ASSERT_TRUE(store_fetched_tree(cache, valid_tree(0x8000000000000000ULL)));
  ASSERT_TRUE(store_fetched_tree(cache, valid_tree(1)));
  EXPECT_EQ(cached_revision(cache), 0x8000000000000000ULL);
  ASSERT_TRUE(store_fetched_tree(cache, valid_tree(18446744073709551615ULL)));
  EXPECT_EQ(cached_revision(cache), 18446744073709551615ULL);
}

TEST(ProjectTreeCacheTest, RacingStoresEndWithTheHighestRevision) {
  ProjectTreeCache cache;
  constexpr int kThreads = 8;
  constexpr int kStoresPerThread = 25;
  std::vector<std::thread> threads;
  // The elements are int because vector<bool> packs its flags into shared words, and threads
  // writing neighbouring flags would race.
  std::vector<int> answered_older(kThreads, 0);  // one slot per thread
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStoresPerThread; ++i) {
        // Spreads the revisions over the threads without overlap: thread 3 in round 2 stores 2 * 8
        // + 3 = 19. Together the threads store 0 to 199 once each.
        const std::uint64_t revision = static_cast<std::uint64_t>(i * kThreads + t);
        auto stored = store_fetched_tree(cache, valid_tree(revision));
        // A store answers with its own tree or a newer one, never an older one.
        if (!stored || (*stored)->config_revision() < revision) answered_older[t] = 1;
      }
    });
  }
  // The slots and the cache are checked after all threads have joined, so no write is still under
  // way.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered_older[t], 0) << t;
  // 8 * 25 - 1 = 199, whichever thread happens to store last.
  EXPECT_EQ(cached_revision(cache), static_cast<std::uint64_t>(kThreads * kStoresPerThread - 1));
}

TEST(ProjectTreeCacheTest, RefusedTreeKeepsThePreviousOne) {
  ProjectTreeCache cache;
  ASSERT_TRUE(store_fetched_tree(cache, tree_named(5, "kept")));
  auto before = cached_tree(cache).value();

  // Revision 9 is above the cached 5, so the revision rule would let this tree in; the second
  // device marked as current is what gets it refused.
  ProjectTree broken = tree_named(9, "broken");
  broken.devices[1].is_current = true;
  auto refused = store_fetched_tree(cache, std::move(broken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Protocol);
  EXPECT_EQ(message_of(refused.error()), "项目树标记了多个当前登录设备");

  auto after = cached_tree(cache).value();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->get(), before->get());  // the same tree object, untouched
  EXPECT_EQ((*after)->tree().projects[0].name, "kept");
}

TEST(ProjectTreeCacheTest, ReplacedTreeStaysValidForItsReaders) {
  ProjectTreeCache cache;
  ASSERT_TRUE(store_fetched_tree(cache, tree_named(1, "old")));
  // Copies the shared pointer, so the reader owns a share of the tree. The store and the clear
  // below let go of the cache's share alone.
  SharedIndexedTree held = *cached_tree(cache).value();
  ASSERT_TRUE(store_fetched_tree(cache, tree_named(2, "new")));
  ASSERT_TRUE(clear_cached_tree(cache));
  EXPECT_FALSE(cached_revision(cache));
  // The reader's tree is still whole, lookups included.
  EXPECT_EQ(held->config_revision(), 1u);
  // The lookup tables must live and die with the tree they point into, so a lookup still works
  // after the cache has dropped it.
  ASSERT_NE(held->project_by_id(alpha()), nullptr);
  EXPECT_EQ(held->project_by_id(alpha())->name, "old");
}

TEST(ProjectTreeCacheTest, SnapshotIsADeepCopy) {
  ProjectTreeCache cache;
  const ProjectTree original = valid_tree(7);
  ASSERT_TRUE(store_fetched_tree(cache, original));
  auto snapshot = current_tree_snapshot(cache);
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(*snapshot);
  // Compares whole trees, so a field lost on the way through the cache or the copy shows up here.
  EXPECT_EQ(**snapshot, original);
  (*snapshot)->projects[0].domains[0].hostname = "changed.example";
  // Editing the snapshot above must not reach the tree that other readers share, down to the
  // strings of nested domains.
  EXPECT_EQ((*cached_tree(cache).value())->tree().projects[0].domains[0].hostname, "alpha.vuru.example");
}

// The tree is stored before the lock is poisoned, so there is a value that could have been
// returned; each operation must still answer with an error. Reads name the read lock, while store
// and clear name the write lock.
TEST(ProjectTreeCacheTest, PoisonedLockIsReportedByEveryOperation) {
  ProjectTreeCache cache;
  ASSERT_TRUE(store_fetched_tree(cache, valid_tree(3)));
  cache.poison_for_test();

  auto read = cached_tree(cache);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Protocol);
  EXPECT_EQ(message_of(read.error()), "项目树配置读锁已经损坏");

  auto snapshot = current_tree_snapshot(cache);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(message_of(snapshot.error()), "项目树配置读锁已经损坏");

  // Revision 4 is valid and newer than the cached 3, so nothing but the lock can refuse it.
  auto store = store_fetched_tree(cache, valid_tree(4));
  ASSERT_FALSE(store);
  EXPECT_EQ(message_of(store.error()), "项目树配置写锁已经损坏");

  auto clear = clear_cached_tree(cache);
  ASSERT_FALSE(clear);
  EXPECT_EQ(message_of(clear.error()), "项目树配置写锁已经损坏");

  // A tree that fails its checks is refused before the lock is looked at.
  ProjectTree broken = valid_tree(4);
  // The suffix message, in place of the write lock's, shows that the tree is checked first.
  broken.project_host_suffix = "";
  auto refused = store_fetched_tree(cache, std::move(broken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "服务端返回的项目域名后缀无效");
}

}  // namespace
}  // namespace vuru::core::project_tree::test
