#pragma once
// A sign that the disk has room again: every durable replacement (atomic_file.hpp) that succeeds
// tells the watches alive, so a write that a full disk refused elsewhere (a credential the keyring
// could not store) can be tried again at once instead of at its next timer.

#include <functional>

namespace vuru::core {

// Runs `on_write` after each durable replacement that succeeds in this process while the watch
// lives, on the writing thread. `on_write` must be quick and must not block, throw, write durably
// or make or drop a watch: it runs under the watches' lock, which the destructor also takes, so
// once the destructor has returned `on_write` runs no more.
class DurableWriteWatch {
 public:
  explicit DurableWriteWatch(std::function<void()> on_write);
  ~DurableWriteWatch();
  DurableWriteWatch(const DurableWriteWatch&) = delete;
  DurableWriteWatch& operator=(const DurableWriteWatch&) = delete;

  // Called by the durable replacement after each success; nearly free while no watch lives.
  static void tell_watches();

 private:
  std::function<void()> on_write_;
};

}  // namespace vuru::core
