#include "core/sync/wait_list.hpp"

#include "core/sync/detail/doorbell.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace vuru::core::sync {
namespace detail {

namespace {

[[noreturn]] void throw_aborted() {
  throw boost::system::system_error{asio::error::operation_aborted};
}

}  // namespace

// Whether the bells of one execution context may still be rung. A context being destroyed with
// coroutines parked shuts its channels down first, abandoning their waits; destructors run while
// it then tears the coroutines down may still ring bells, which must no longer touch the channels.
// Registered after the channels' own service, so that it shuts down before that one does.
class BellGate final : public asio::execution_context::service {
 public:
  using key_type = BellGate;
  static inline asio::execution_context::id id;

  explicit BellGate(asio::execution_context& context) : asio::execution_context::service{context} {}

  // Runs `ring` unless the context has begun to shut down; a ring in progress delays the shutdown.
  template <class Ring>
  void ring_if_open(Ring&& ring) noexcept {
    std::shared_lock lock{mutex_};
    if (!is_shut_down_) ring();
  }

 private:
  void shutdown() override {
    std::unique_lock lock{mutex_};
    is_shut_down_ = true;
  }

  std::shared_mutex mutex_;
  bool is_shut_down_ = false;
};

class Doorbell {
 public:
  explicit Doorbell(const asio::any_io_executor& ex)
      : channel_{ex, 1}, gate_{asio::use_service<BellGate>(asio::query(ex, asio::execution::context))} {}

  // A bell that already holds a ring keeps just the one.
  void ring() noexcept {
    gate_.ring_if_open([this] { (void)channel_.try_send(boost::system::error_code{}); });
  }

  asio::awaitable<void> wait() {
    auto [ec] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    // The only error a never-closed bell reports is channel_cancelled.
    if (ec) throw_aborted();
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
  BellGate& gate_;  // after channel_: its service must exist first
};

}  // namespace detail

using detail::Doorbell;

void WaitList::add(Doorbell* bell) { bells_.push_back(bell); }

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

Parking::~Parking() {
  if (!joined_) return;
  std::lock_guard lock{mutex_};
  leave_locked();
}

void Parking::join_locked(const asio::any_io_executor& ex) {
  if (joined_) return;
  if (!bell_) bell_ = std::make_unique<Doorbell>(ex);
  list_.add(bell_.get());
  joined_ = true;
}

void Parking::leave_locked() noexcept {
  if (!joined_) return;
  list_.remove(bell_.get());
  joined_ = false;
}

asio::awaitable<void> Parking::wait() { co_await bell_->wait(); }

namespace detail {

void DoorbellDeleter::operator()(Doorbell* bell) const noexcept { delete bell; }

DoorbellPtr make_doorbell(const asio::any_io_executor& ex) { return DoorbellPtr{new Doorbell{ex}}; }

void ring(Doorbell& bell) noexcept { bell.ring(); }

asio::awaitable<void> wait(Doorbell& bell) { return bell.wait(); }

asio::awaitable<void> resume_through_executor() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> throw_if_cancellation_requested() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw_aborted();
}

}  // namespace detail
}  // namespace vuru::core::sync
