#pragma once
// The manager's private parts, shared by its source files.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <mutex>
#include <optional>

#include "core/common/blocking_pool.hpp"
#include "core/realtime/manager.hpp"
#include "core/sync/async_mutex.hpp"

namespace vuru::core::realtime {

// The running loop: its stop signal, the abort signal of its task, and a token cancelled when
// the task has ended.
// One running reconnect loop. It and everything it starts (the session, the socket's reader) run
// on `strand`: the runtime has several threads, and a WebSocket stream takes one caller at a time.
struct RunningLoop {
  boost::asio::strand<boost::asio::any_io_executor> strand;
  sync::CancellationToken cancel;
  std::shared_ptr<boost::asio::cancellation_signal> abort = std::make_shared<boost::asio::cancellation_signal>();
  sync::CancellationToken finished;
};

struct RealtimeManager::Impl {
  mutable std::mutex state_mutex;
  RealtimeStateSnapshot state;
  sync::AsyncMutex slot_mutex;
  std::optional<RunningLoop> slot;
  BlockingPool blocking{1, "vuru-realtime"};
};

CoreError realtime_error(std::string code, std::string message, bool retryable);

boost::asio::awaitable<void> reconnect_loop(std::weak_ptr<RealtimeManager> weak, sync::CancellationToken token);

template <class F>
inline boost::asio::awaitable<std::invoke_result_t<F&>> RealtimeManager::on_blocking(F work) const {
  using R = std::invoke_result_t<F&>;
  auto outcome = co_await impl_->blocking.run<R>(std::function<R()>(std::move(work)));
  if (!outcome) co_return R(IoError{std::error_code(), "Realtime 游标写锁已经损坏"});
  co_return std::move(*outcome);
}


}  // namespace vuru::core::realtime
