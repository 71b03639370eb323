/*
 * Keeps a process-wide list of live watches, which constructors and destructors edit and
 * tell_watches walks, all under one mutex.
 */
#include "core/common/durable_write_watch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vuru::core {
namespace {

struct Watches {
  std::mutex mutex;
  std::vector<DurableWriteWatch*> alive;
  // Mirrors alive.size() and is stored only under the mutex, but read without it.
  std::atomic<std::size_t> count{0};
};

// Never destroyed: a write on another thread may still run while the process exits.
Watches& watches() {
  static auto* all = new Watches;
  return *all;
}

}  // namespace

DurableWriteWatch::DurableWriteWatch(std::function<void()> on_write) : on_write_(std::move(on_write)) {
  auto& all = watches();
  std::lock_guard lock(all.mutex);
  all.alive.push_back(this);
  all.count.store(all.alive.size(), std::memory_order_relaxed);
}

DurableWriteWatch::~DurableWriteWatch() {
  auto& all = watches();
  std::lock_guard lock(all.mutex);
  std::erase(all.alive, this);
  all.count.store(all.alive.size(), std::memory_order_relaxed);
}

void DurableWriteWatch::tell_watches() {
  auto& all = watches();
  // Skips the lock when no watch is registered. Relaxed order suffices because the list itself is
  // only read under the mutex.
  if (all.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(all.mutex);
  for (auto* watch : all.alive) watch->on_write_();
}

}  // namespace vuru::core
