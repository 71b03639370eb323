#pragma once
// CancellationToken: a shared "stop" flag that tasks poll or wait on, arranged in a tree.
//
//   CancellationToken agent;                 // a new root
//   auto run = agent.child_token();          // cancelled with `agent`, or on its own
//   co_await (run.cancelled() || serve());   // whichever ends first
//   agent.cancel();                          // cancels `agent`, `run` and every token below
//
// Copies share one flag: cancel() on any copy cancels them all and wakes every waiter. Dropping a
// copy never cancels anything. A child is cancelled when its parent is (a child of a cancelled
// token starts cancelled); cancelling a child leaves its parent alone. Cancellation is final.
//
// Thread safety: every member may be called from any thread. cancelled() resumes on the executor
// of the coroutine that awaits it. A parent keeps no strong reference to its children: a child
// that is dropped leaves its parent's list, so long-lived parents do not accumulate children.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace vuru::core::sync {

class CancellationToken {
 public:
  // A new root token, not cancelled.
  CancellationToken();
  // Copies (and moves) share the flag; a token never becomes empty.
  CancellationToken(const CancellationToken&) = default;
  CancellationToken& operator=(const CancellationToken&) = default;
  ~CancellationToken();

  // Cancels this token and every token below it; wakes all their waiters. Idempotent.
  void cancel() const;

  bool is_cancelled() const noexcept;

  // A new token below this one.
  CancellationToken child_token() const;

  // Completes once the token is cancelled, at once when it already is. A wait that is itself
  // cancelled (the other branch of a `||` won, a cancellation slot fired) ends by throwing
  // system_error(operation_aborted), as Asio's own operations do.
  boost::asio::awaitable<void> cancelled() const;

  // How many live tokens were made directly from this one and are still linked to it.
  std::size_t child_count_for_test() const;

  // Whether two tokens share one flag.
  friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
    return a.node_ == b.node_;
  }

 private:
  struct Node;
  explicit CancellationToken(std::shared_ptr<Node> node);

  std::shared_ptr<Node> node_;
};

}  // namespace vuru::core::sync
