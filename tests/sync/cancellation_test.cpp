/*
 * Tests cancellation tokens that form a tree: cancelling one sets the flag on it and its
 * descendants and wakes the coroutines awaiting cancelled() on them. The tree test runs on one
 * io_context and relies on an order of calls: poll() lets the waiters park, cancel() is called,
 * and a second poll() lets them resume. The last test moves this to threads, with one cancelling
 * while others make children whose waiters run on strands of a pool.
 */
#include "core/sync/cancellation.hpp"

#include "tests/sync/task_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vuru::core::sync {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testkit::poll;
using testkit::spawn_probe;

TEST(CancellationTokenTest, CopiesShareOneFlagAndDroppingOneCancelsNothing) {
  CancellationToken token;
  { CancellationToken dropped = token; }
  EXPECT_FALSE(token.is_cancelled());

  CancellationToken copy = token;
  EXPECT_TRUE(copy == token);
  // Equality follows the shared state, not the flag: both tokens are uncancelled here and still
  // differ.
  EXPECT_FALSE(token.child_token() == token);
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  copy.cancel();  // idempotent
  EXPECT_TRUE(token.is_cancelled());
}

// The list names each token that must end up cancelled, including the one cancel() is called on; a
// name left out is checked to stay uncancelled.
struct TreeCase {
  const char* cancelled;
  std::vector<std::string> expect_cancelled;
  friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << "cancel " << c.cancelled; }
};

class CancellationTreeTest : public ::testing::TestWithParam<TreeCase> {};

// root ── child ── grandchild
//     └── sibling
TEST_P(CancellationTreeTest, CancellationFlowsDownOnly) {
  CancellationToken root;
  // The map stores a copy of root, so cancelling the "root" entry reaches children made from the
  // local variable.
  std::map<std::string, CancellationToken> tokens{{"root", root}};
  tokens.emplace("child", root.child_token());
  tokens.emplace("grandchild", tokens.at("child").child_token());
  tokens.emplace("sibling", root.child_token());

  asio::io_context io;
  std::map<std::string, std::shared_ptr<testkit::TaskProbe<std::monostate>>> waiters;
  for (const auto& [name, token] : tokens) {
    waiters.emplace(name, spawn_probe(io, [t = token] { return t.cancelled(); }));
  }
  // Parks the waiters before the cancel, so that they have to be woken by it rather than find the
  // flag already set.
  poll(io);

  tokens.at(GetParam().cancelled).cancel();
  poll(io);
  for (const auto& [name, token] : tokens) {
    // Cancelling "child" makes this true for child and grandchild, and false for root and sibling.
    const bool expected = std::count(GetParam().expect_cancelled.begin(),
                                     GetParam().expect_cancelled.end(), name) > 0;
    EXPECT_EQ(token.is_cancelled(), expected) << name;
    EXPECT_EQ(waiters.at(name)->returned(), expected) << name << "'s waiter";
    // A token made now from a cancelled one starts cancelled.
    EXPECT_EQ(token.child_token().is_cancelled(), expected) << "new child of " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancellationTreeTest,
    ::testing::Values(TreeCase{"root", {"root", "child", "grandchild", "sibling"}},
                      TreeCase{"child", {"child", "grandchild"}},
                      TreeCase{"grandchild", {"grandchild"}},
                      TreeCase{"sibling", {"sibling"}}));

TEST(CancellationTokenTest, ChildOutlivingEveryHandleOfItsParentStillWorks) {
  // The parent is a temporary that is gone after this statement, so the child has to work with no
  // handle to its parent left.
  CancellationToken child = CancellationToken{}.child_token();
  CancellationToken grandchild = child.child_token();
  child.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
}

TEST(CancellationTokenTest, DroppedChildrenLeaveTheirParent) {
  CancellationToken root;
  for (int i = 0; i < 1000; ++i) {
    CancellationToken child = root.child_token();
    CancellationToken grandchild = child.child_token();
  }
  EXPECT_EQ(root.child_count_for_test(), 0u);

  // Three handles are made below, but the copy shares its child's registration and the dropped one
  // removes its own, which leaves 1.
  CancellationToken kept = root.child_token();
  CancellationToken kept_copy = kept;
  { CancellationToken dropped = root.child_token(); }
  EXPECT_EQ(root.child_count_for_test(), 1u) << "copies of a live child keep it registered";
}

TEST(CancellationTokenTest, CancelledIsABranchOfOr) {
  asio::io_context io;
  CancellationToken token;
  auto winner = spawn_probe(io, [&]() -> asio::awaitable<std::size_t> {
    // index() is the position of the winning branch, 0 for the token and 1 for the post; nothing
    // has cancelled the token yet.
    co_return (co_await (token.cancelled() || asio::post(asio::use_awaitable))).index();
  });
  io.run();
  ASSERT_TRUE(winner->returned());
  EXPECT_EQ(*winner->value, 1u) << "the other branch finished first";

  // The losing wait left the token's waiters; cancelling now only wakes the new one.
  auto waiting = spawn_probe(io, [&]() -> asio::awaitable<std::size_t> {
    // The second token is a temporary that nothing cancels, so only the first branch can end this
    // wait.
    co_return (co_await (token.cancelled() || CancellationToken{}.cancelled())).index();
  });
  poll(io);
  EXPECT_FALSE(waiting->done);
  token.cancel();
  poll(io);
  ASSERT_TRUE(waiting->returned());
  EXPECT_EQ(*waiting->value, 0u);

  auto already = spawn_probe(io, [&] { return token.cancelled(); });
  poll(io);
  EXPECT_TRUE(already->returned());
}

// One thread cancels the root while others keep making children and waiting on them from a
// pool: no child escapes, and every waiter resumes on its own strand.
TEST(CancellationTokenTest, NoChildEscapesAConcurrentCancel) {
  constexpr int kMakers = 3;
  constexpr int kPerMaker = 300;
  asio::thread_pool pool{4};
  CancellationToken root;
  std::mutex made_mutex;
  std::vector<CancellationToken> made;
  std::atomic<int> woken_on_own_strand{0};
  std::atomic<int> woken{0};

  std::vector<std::thread> makers;
  for (int m = 0; m < kMakers; ++m) {
    makers.emplace_back([&] {
      for (int i = 0; i < kPerMaker; ++i) {
        // The handle to the middle token is dropped at once, so the root's cancel has to pass
        // through a token nobody holds directly.
        CancellationToken child = root.child_token().child_token();
        auto strand = asio::make_strand(pool);
        asio::co_spawn(
            strand,
            [&, strand, child]() -> asio::awaitable<void> {
              co_await child.cancelled();
              if (strand.running_in_this_thread()) ++woken_on_own_strand;
              ++woken;
            },
            asio::detached);
        std::lock_guard lock{made_mutex};
        made.push_back(child);
      }
    });
  }
  // The cancel may land before, between or after the children are made; each must end up cancelled
  // in all of these cases.
  std::thread canceller{[&] { root.cancel(); }};
  canceller.join();
  // The makers are joined before the pool because they submit its work, and pool.join() returns
  // once that work has run out.
  for (auto& t : makers) t.join();
  pool.join();

  for (const auto& token : made) EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(woken.load(), kMakers * kPerMaker);
  EXPECT_EQ(woken_on_own_strand.load(), kMakers * kPerMaker);
}

}  // namespace
}  // namespace vuru::core::sync
