/*
 * Parks coroutines until another thread changes state guarded by a mutex. A waiter calls
 * join_locked() under that mutex, unlocks, then awaits wait(); wake_all() rings each listed bell.
 * A ring landing between the unlock and the wait stays in the bell's one-slot channel, so it isn't
 * lost. The list and the _locked methods take no lock themselves.
 */
#include "core/sync/detail/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace vuru::core::sync::detail {

namespace {

[[noreturn]] void throw_aborted() {
  throw boost::system::system_error{net::error::operation_aborted};
}

}  // namespace

class Doorbell {
 public:
  explicit Doorbell(const net::any_io_executor& ex) : channel_{ex, 1} {}

  // A bell that already holds a ring keeps just the one.
  void ring() noexcept { (void)channel_.try_send(boost::system::error_code{}); }

  net::awaitable<void> wait() {
    auto [ec] = co_await channel_.async_receive(net::as_tuple(net::use_awaitable));
    // The only error a never-closed bell reports is channel_cancelled.
    if (ec) throw_aborted();
  }

 private:
  net::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

void WaitList::add(Doorbell* bell) { bells_.push_back(bell); }

// The last bell fills the gap, so wake order may change: removing a from [a, b, c] leaves [c, b].
void WaitList::remove(Doorbell* bell) noexcept {
  auto it = std::find(bells_.begin(), bells_.end(), bell);
  if (it == bells_.end()) return;
  *it = bells_.back();
  bells_.pop_back();
}

void WaitList::wake_all() noexcept {
  for (Doorbell* bell : bells_) bell->ring();
}

Parking::Parking(std::mutex& mutex, WaitList& list) noexcept : mutex_{mutex}, list_{list} {}

// Locks the mutex itself, so the caller must not hold it. Unlisting comes before bell_ is freed;
// otherwise wake_all() could ring a dangling pointer.
Parking::~Parking() {
  if (!joined_) return;
  std::lock_guard lock{mutex_};
  leave_locked();
}

void Parking::join_locked(const net::any_io_executor& ex) {
  if (joined_) return;
  // The bell is kept across leave and rejoin, so a ring left over from an earlier round can end
  // the next wait at once.
  if (!bell_) bell_ = std::make_unique<Doorbell>(ex);
  list_.add(bell_.get());
  joined_ = true;
}

void Parking::leave_locked() noexcept {
  if (!joined_) return;
  list_.remove(bell_.get());
  joined_ = false;
}

net::awaitable<void> Parking::wait() { co_await bell_->wait(); }

net::awaitable<void> resume_through_executor() {
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

net::awaitable<void> throw_if_cancellation_requested() {
  const auto state = co_await net::this_coro::cancellation_state;
  if (state.cancelled() != net::cancellation_type::none) throw_aborted();
}

}  // namespace vuru::core::sync::detail
