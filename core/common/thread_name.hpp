#pragma once
// Names for the threads the program starts, so that a profile, top -H or /proc/<pid>/task/*/comm
// tells them apart. Linux keeps 15 bytes of a name; longer names are cut there.

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vuru::core {

// The longest name the kernel keeps, without the terminating zero.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread `name`, cut to kMaxThreadNameBytes. A refused name is ignored: the name
// only helps a reader of a profile.
void name_this_thread(std::string_view name) noexcept;

// `prefix-<index>` cut so that the index always survives the kernel's limit ("vuru-io-3").
std::string indexed_thread_name(std::string_view prefix, std::size_t index);

// Names each of the `threads` threads of `pool` indexed_thread_name(prefix, i). Blocks until every
// thread has taken its name: one task per thread, each held until all have started, so no thread
// takes two. Call right after constructing the pool, before other work is posted to it.
void name_pool_threads(boost::asio::thread_pool& pool, std::size_t threads, std::string_view prefix);

}  // namespace vuru::core
