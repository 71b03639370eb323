#pragma once
// UpdateState and UpdateStateSlot: the client update status that the updater writes and the
// front end, the notifications and diagnostics read. Every write is published at once as the
// update-state event. The state lives in memory only and starts at "idle" with every start.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/command_error.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poisonable.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::desktop::update {

struct UpdateState {
  // "idle", "checking", "up_to_date", "available", "downloading", "ready_to_install",
  // "installing", "not_configured" (this build has no update source) or "error"; any transition
  // is accepted.
  std::string status = "idle";
  std::string current_version;
  std::optional<std::string> available_version;
  std::optional<std::string> notes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> error_code;  // upper snake case
  std::optional<std::string> message;     // user-facing, Chinese

  // "idle" with the running version, nothing downloaded, no optional member.
  static UpdateState initial();
  // Every member, in declaration order; absent optional members as null. The event payload and
  // the reply of update_get_state.
  boost::json::object to_json() const;
  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// The shared holder of the state. Publishing goes through `publish` (a sender of the
// application's event channel, or whatever the owner hands in).
class UpdateStateSlot {
 public:
  using Publisher = std::function<void(events::AppEvent)>;

  // The initial state, publishing on `events`.
  static std::shared_ptr<UpdateStateSlot> initial(events::EventSender events);
  explicit UpdateStateSlot(Publisher publish);

  // A copy of the state; the "UPDATE_STATE_UNAVAILABLE" error state while the lock is poisoned.
  // Never fails.
  UpdateState current() const;
  // Stores the state (a poisoned lock drops the write) and publishes it in every case; a failed
  // send is ignored.
  void set(UpdateState state);

  // Serialises the update operations (check, download and install); readers never wait on it.
  core::sync::AsyncMutex& operation_lock() noexcept { return operation_lock_; }

  void poison_for_test() noexcept { state_.poison_for_test(); }

 private:
  Publisher publish_;
  core::sync::PoisonableRw<UpdateState> state_;
  core::sync::AsyncMutex operation_lock_;
};

// The fallback while the slot's lock is poisoned.
UpdateState unavailable_state();

// Stores and publishes an "error" state that keeps the release and download members of the
// current state, and returns the matching CommandError (category "DESKTOP", no status, no
// details) for the calling command. Cannot fail.
core::CommandError record_update_error(UpdateStateSlot& slot, std::string_view code, std::string_view message,
                                       bool retryable);

}  // namespace vuru::desktop::update
