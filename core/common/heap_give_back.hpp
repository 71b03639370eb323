#pragma once
// Giving freed heap memory back after a peak, in a process that keeps freed memory for its hot
// paths (keep_freed_heap_memory): there each arena keeps up to the trim threshold of freed memory,
// and the free pages inside an arena are never returned at all, so a transient peak (a large
// document import, many proxy connections at once) would stay resident for the rest of the run.

#include <malloc.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace vuru::core {

// How much the heaps' free memory may rise before a check gives it back.
constexpr std::size_t kFreedHeapBoundBytes = 16 * 1024 * 1024;

// Trims every arena (their tops and the whole free pages inside them) when the heaps' free memory
// has risen by more than the bound above the least it was since the last trim: memory freed after
// a peak, or taken again and freed again. A steady hot path that reuses what it keeps never
// reaches the bound, so it keeps its memory. Each check walks the arenas' free lists under their
// locks: call it on a timer of seconds or when a large piece of work ends, never per message.
// Not thread-safe: it has one owner.
class HeapGiveBack {
 public:
  // The heaps' free bytes, and the trim; the allocator's own unless a test passes others.
  using FreeBytes = std::function<std::size_t()>;
  using Trim = std::function<void()>;

  explicit HeapGiveBack(std::size_t bound_bytes = kFreedHeapBoundBytes, FreeBytes free_bytes = &allocator_free_bytes,
                        Trim trim = &allocator_trim)
      : bound_bytes_{bound_bytes}, free_bytes_{std::move(free_bytes)}, trim_{std::move(trim)} {}

  // Gives the freed memory back when it rose by more than the bound; returns whether it did.
  bool check() {
    const std::size_t now = free_bytes_();
    if (now < least_free_bytes_) least_free_bytes_ = now;
    if (now - least_free_bytes_ <= bound_bytes_) return false;
    trim_();
    // The allocator still counts trimmed pages as free: the next rise is measured from here.
    least_free_bytes_ = now;
    return true;
  }

  static std::size_t allocator_free_bytes() { return mallinfo2().fordblks; }
  static void allocator_trim() { (void)malloc_trim(0); }

 private:
  std::size_t bound_bytes_;
  FreeBytes free_bytes_;
  Trim trim_;
  // From nothing: what the start left freed is given back at the first check.
  std::size_t least_free_bytes_ = 0;
};

}  // namespace vuru::core
