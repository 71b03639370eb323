/*
 * Names threads by cutting a name to the kernel's limit and setting it on the calling thread; a
 * pool is named by posting one self-naming task per thread and waiting for them all.
 */
#include "core/common/thread_name.hpp"

#include <boost/asio/post.hpp>

#include <latch>

#include <pthread.h>

namespace vuru::core {

void name_this_thread(std::string_view name) noexcept {
  char cut[kMaxThreadNameBytes + 1] = {};
  // Writes no terminator; the zero-filled array supplies it.
  name.copy(cut, kMaxThreadNameBytes);
  (void)pthread_setname_np(pthread_self(), cut);
}

std::string indexed_thread_name(std::string_view prefix, std::size_t index) {
  const std::string suffix = "-" + std::to_string(index);
  const std::size_t room = suffix.size() < kMaxThreadNameBytes ? kMaxThreadNameBytes - suffix.size() : 0;
  return std::string(prefix.substr(0, room)) + suffix;
}

void name_pool_threads(boost::asio::thread_pool& pool, std::size_t threads, std::string_view prefix) {
  if (threads == 0) return;
  std::latch all_named{static_cast<std::ptrdiff_t>(threads)};
  // Counted down after a task has left all_named, which tasks hold by reference and which must
  // outlive their wait.
  std::latch done{static_cast<std::ptrdiff_t>(threads)};
  for (std::size_t i = 0; i < threads; ++i) {
    boost::asio::post(pool, [&, name = indexed_thread_name(prefix, i)] {
      name_this_thread(name);
      // Held until every thread holds one task: the pool has `threads` threads, so each took one.
      all_named.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
}

}  // namespace vuru::core
