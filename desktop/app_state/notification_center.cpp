// The account-context join and two of its parts: the notification centre and the stability
// report of the current session.

#include "desktop/app_state/app_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "core/notifications/notifications.hpp"

namespace vuru::desktop {
namespace {

namespace asio = boost::asio;
namespace notifications = core::notifications;

// co_spawn needs a default-constructible result for a task that threw.
template <class T>
asio::awaitable<std::optional<core::CoreResult<T>>> account_part(asio::awaitable<core::CoreResult<T>> part) {
  // The optional is empty only when the part threw; a part that failed with an error still fills
  // it.
  auto outcome = co_await std::move(part);
  co_return std::optional<core::CoreResult<T>>(std::move(outcome));
}

// The exception is tested first because the optional is empty then and must not be dereferenced.
// An ordinary error is passed on as the part's result.
template <class T>
core::CoreResult<T> part_result(const std::exception_ptr& thrown, std::optional<core::CoreResult<T>>& outcome) {
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*outcome);
}

}  // namespace

// The wait is about that of the slowest part, not the sum: parts of 100, 200, 300 and 400 ms take
// about 400 ms, not 1000.
asio::awaitable<AppState::AccountContextResults> AppState::sync_account_context() {
  // One strand for the four parts: they interleave at their awaits as one task would, and none
  // waits for another; a failure is only that part's result.
  const auto executor = co_await asio::this_coro::executor;
  // Without the strand, an executor with several threads could run two parts at the same moment.
  auto strand = asio::make_strand(executor);
  auto profile_part = account_part(refresh_profile());
  auto center_part = account_part(refresh_notification_center());
  auto stability_part = account_part(sync_device_stability(false));
  auto keyring_part = account_part(sync_document_keyring());
  // Deferred operations do not start here; all four start when the group is awaited.
  auto profile_op = asio::co_spawn(strand, std::move(profile_part), asio::deferred);
  auto center_op = asio::co_spawn(strand, std::move(center_part), asio::deferred);
  auto stability_op = asio::co_spawn(strand, std::move(stability_part), asio::deferred);
  auto keyring_op = asio::co_spawn(strand, std::move(keyring_part), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(profile_op), std::move(center_op),
                                                      std::move(stability_op), std::move(keyring_op));
  // Waiting for all means no part is cancelled because another ended. The values arrive as
  // exception and result pairs in the order the operations were passed, so these names must keep
  // that order.
  auto [order, profile_thrown, profile, center_thrown, center, stability_thrown, stability, keyring_thrown,
        keyring] = co_await std::move(group).async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // Braces evaluate left to right: if several parts threw, the profile's exception leaves first,
  // and only after all four have ended.
  co_return AccountContextResults{part_result(profile_thrown, profile), part_result(center_thrown, center),
                                  part_result(stability_thrown, stability), part_result(keyring_thrown, keyring)};
}

asio::awaitable<core::CoreResult<notifications::NotificationCenterSnapshot>> AppState::refresh_notification_center() {
  auto fetched = co_await notifications::fetch_notification_center(*services_->auth_manager);
  // On failure the earlier snapshot stays stored and nothing is published.
  if (!fetched) co_return std::move(fetched).error();
  {
    // The block releases the lock before the record is published.
    std::unique_lock lock{notification_center_mutex_};
    notification_center_ = *fetched;
  }
  publish_record(events::EventKind::notification_center_state, *fetched);
  co_return fetched;
}

asio::awaitable<core::CoreResult<core::device_stability::DeviceStabilitySignalResponse>>
AppState::sync_device_stability(bool force) {
  // Taken once, so the check below compares against one session even if it changes meanwhile.
  const auto session = services_->auth_manager->session_snapshot();
  if (!session) co_return core::CoreError::authentication(std::string(core::device_stability::kNoSessionForReport));
  if (!force) {
    bool reported_for_session = false;
    {
      std::lock_guard lock{device_stability_reported_for_mutex_};
      // Session A asking again gets the stored answer; after a new sign-in as session B the ids
      // differ and the signal is reported again.
      reported_for_session = device_stability_reported_for_ == session->session_id;
    }
    if (reported_for_session) {
      std::shared_lock lock{device_stability_mutex_};
      // With no stored answer, control falls through to a fresh report.
      if (device_stability_) co_return *device_stability_;
    }
  }
  // No lock is held across this await.
  auto report = co_await core::device_stability::report_stable_device_signal(*services_->auth_manager,
                                                                             services_->device_signal_root);
  if (!report) co_return std::move(report).error();
  // Stores the answer, then the session id, and publishes. A failed report never gets here, so the
  // next call tries again.
  set_device_stability(*report);
  co_return report->response;
}

}  // namespace vuru::desktop
