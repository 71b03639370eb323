#include "core/sync/async_mutex.hpp"

namespace vuru::core::sync {

// Compiled here once: GCC emits an inline coroutine in every translation unit that sees it.
boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // The queue holds one item at most: whoever queued it holds the lock until its guard takes it
  // out again. The queue is never closed, so the send only ever waits.
  (void)co_await slot_.send(0);
  co_return Guard{slot_};
}

}  // namespace vuru::core::sync
