#include "core/sync/cancellation.hpp"

#include "core/sync/wait_list.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vuru::core::sync {

struct CancellationToken::Node {
  using Children = std::list<std::weak_ptr<Node>>;

  ~Node() {
    if (!parent) return;
    std::lock_guard lock{parent->mutex};
    parent->children.erase(place_in_parent);
  }

  std::mutex mutex;
  std::atomic<bool> is_cancelled{false};
  WaitList waiters;
  Children children;  // live tokens made from this one before it was cancelled
  // Set only while this node is on its parent's list; the strong reference keeps that list alive.
  std::shared_ptr<Node> parent;
  Children::iterator place_in_parent;
};

CancellationToken::CancellationToken() : node_{std::make_shared<Node>()} {}

CancellationToken::CancellationToken(std::shared_ptr<Node> node) : node_{std::move(node)} {}

CancellationToken::~CancellationToken() = default;

void CancellationToken::cancel() const {
  std::vector<std::shared_ptr<Node>> children;
  {
    std::lock_guard lock{node_->mutex};
    if (node_->is_cancelled.load(std::memory_order_relaxed)) return;
    node_->is_cancelled.store(true, std::memory_order_release);
    node_->waiters.wake_all();
    for (const auto& weak : node_->children) {
      // A child whose last token is going away is skipped; its destructor unlinks it.
      if (auto child = weak.lock()) children.push_back(std::move(child));
    }
  }
  // Outside the lock: cancelling a child takes the child's lock, and dropping the last reference
  // to one here runs its destructor, which takes ours.
  for (auto& child : children) CancellationToken{std::move(child)}.cancel();
}

bool CancellationToken::is_cancelled() const noexcept {
  return node_->is_cancelled.load(std::memory_order_acquire);
}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<Node>();
  std::lock_guard lock{node_->mutex};
  if (node_->is_cancelled.load(std::memory_order_relaxed)) {
    child->is_cancelled.store(true, std::memory_order_relaxed);
  } else {
    node_->children.push_front(child);
    child->place_in_parent = node_->children.begin();
    child->parent = node_;
  }
  return CancellationToken{std::move(child)};
}

std::size_t CancellationToken::child_count_for_test() const {
  std::lock_guard lock{node_->mutex};
  return node_->children.size();
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  const std::shared_ptr<Node> node = node_;
  if (node->is_cancelled.load(std::memory_order_acquire)) co_return;
  co_await wait_until<bool>(node->mutex, node->waiters, [&node]() -> std::optional<bool> {
    if (node->is_cancelled.load(std::memory_order_relaxed)) return true;
    return std::nullopt;
  });
}

}  // namespace vuru::core::sync
