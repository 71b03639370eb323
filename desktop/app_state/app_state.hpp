#pragma once
// AppState: the one managed application state: the session's state machine (start-up restore,
// verification, the periodic re-check, the sign-in flows, logout, the local sign-out, the purge of
// the current device, the quit), the per-account state slots the front end sees, the session
// transition lock and two flags. It is built over AppServices (app_services.hpp), which it
// drives and hands on unchanged (services()); the command families see only the contexts made
// from them (composition/command_contexts.hpp), and only the session's own commands (sign-in,
// sign-out, start-up) see the state.
//
// Locks: each state slot has its own blocking reader-writer lock, held only to copy or replace
// the slot's value, never across an await; a writer holds one slot lock at a time and publishes
// the slot's event after releasing it. The session transition lock (an AsyncMutex) serialises
// every change of the signed-in session: start-up initialisation, verification, the periodic
// re-check, the sign-in flows, logout and the purge of the current device hold it for their whole
// run; the activation and the local sign-out run inside it and never take it themselves.
//
// A publication on the event channel never waits; one without receivers is dropped.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/auth_flows/human_grants.hpp"
#include "core/common/uuid.hpp"
#include "core/common/uuid_v7.hpp"
#include "core/document_keyring/records.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "core/profile/records.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poisonable.hpp"
#include "core/webhook_inbox/secret_headers.hpp"
#include "desktop/app_state/account_state.hpp"
#include "desktop/app_state/app_services.hpp"
#include "desktop/app_state/app_snapshot.hpp"
#include "desktop/app_state/dialog_grants.hpp"
#include "desktop/app_state/repeated_warnings.hpp"
#include "desktop/app_state/resource_usage.hpp"
#include "desktop/events/app_event.hpp"

namespace vuru::core {
class Timestamp;
}
namespace vuru::core::auth_flows {
struct PasswordLoginInput;
struct RegistrationInput;
struct SmsLoginInput;
}
namespace vuru::core::capture {
struct CaptureStats;
}
namespace vuru::core::toolbox {
struct ToolboxContext;
}
namespace vuru::core::project_tree {
struct ProjectTree;
}
namespace vuru::core::realtime {
enum class RealtimeRefreshDomain;
}

namespace vuru::desktop {

using core::sync::AsyncMutex;

// The client environment whose content workspace the application opens.
inline constexpr std::string_view kContentWorkspaceEnvironment = "production";

// The profile answer arrived after the account it belonged to was signed out.
inline constexpr std::string_view kNoValidSession = "当前没有有效登录Session";

inline constexpr std::string_view kNoSessionIdentity = "当前没有可用的认证会话";
// Platform value: the device name offered when the system names none ("Windows 设备" there).
inline constexpr std::string_view kDefaultDeviceName = "Linux 设备";
inline constexpr std::string_view kSessionInvalidatedCode = "SESSION_INVALIDATED";

// The device name to suggest at sign-in: COMPUTERNAME, else the host name, without surrounding
// Unicode white space; kDefaultDeviceName when that leaves nothing. Read again on every call.
std::string suggested_device_name();

struct ShellServices;
class ProjectContentControl;

class AppState {
 public:
  // A state over services built beforehand (composition/app_state_builder.hpp), with what their
  // start found that the window shows. Nothing is contacted.
  AppState(std::shared_ptr<const AppServices> services, std::vector<StartupNotice> startup_notices);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- Handles (fixed after construction) ---
  // What the state was built from, as the composition hands it on (app_services.hpp).
  const std::shared_ptr<const AppServices>& services() const noexcept { return services_; }
  // Sends on the event channel; never waits.
  void publish(events::AppEvent event) const { services_->events.send(std::move(event)); }

  // --- Flags ---
  // Set once the application begins to quit; never cleared. Read without a lock.
  bool is_exiting() const noexcept { return exiting_.load(); }
  // Sets the flag; returns whether it was already set.
  bool begin_exit() noexcept { return exiting_.exchange(true); }
  // Set once the current device and its identity were purged; never cleared while the program
  // runs. While set, start-up reports the session as expired.
  bool identity_reset_required() const noexcept { return identity_reset_required_.load(); }
  // What the start found that the window shows; fixed after construction.
  const std::vector<StartupNotice>& startup_notices() const noexcept { return startup_notices_; }
  void mark_identity_reset_required() noexcept { identity_reset_required_.exchange(true); }

  // --- Coordination locks ---
  AsyncMutex& session_transition_lock() noexcept { return session_transition_lock_; }

  // --- The session part and small operations ---

  // A copy of the session part.
  AuthStateSnapshot auth_state() const;
  // Replaces the whole session part and publishes auth-state with it, also when nothing changed.
  void set_session_status(AuthStateSnapshot status);
  // True exactly when the working mode is "online".
  bool is_online_mode() const;
  // The (user id, device id) of the signed-in session; Authentication "当前没有可用的认证会话"
  // when nobody is signed in.
  core::CoreResult<std::pair<core::Uuid, core::Uuid>> session_identity() const;
  // Publishes a notification with level "warning"; `message` is shown as it is.
  void publish_warning(std::string_view code, std::string message) const;
  // Stops same-domain routing with the system proxy restored; a failure is logged
  // ("关闭同域本机路由失败") and not passed on.
  boost::asio::awaitable<void> restore_system_proxy();
  // Brings local routing in line with the signed-in account, `project_tree` and the desired
  // setting; a failure is the warning LOCAL_ROUTING_RECONCILE_FAILED with its text. Never fails.
  boost::asio::awaitable<void> reconcile_local_routing(std::optional<core::project_tree::ProjectTree> project_tree);

  // --- Per-account slots ---
  std::optional<core::profile::AccountProfileResponse> profile() const;
  std::optional<core::device_stability::DeviceStabilitySignalResponse> device_stability() const;
  boost::json::value document_keyring() const;
  core::notifications::NotificationCenterSnapshot notification_center() const;
  AccountOverview account_overview() const;
  // Fetches the account usage summary and, when the account holds the platform-overview flag, the
  // platform overview, publishing a warning for each that fails, then replaces the whole account
  // overview (a failed fetch leaves its member none). Never fails.
  boost::asio::awaitable<void> refresh_account_overview(core::Timestamp synchronized_at);
  // Stores the keyring status and publishes document-keyring-state with it.
  void set_document_keyring_state(boost::json::value status);
  // The same for a status the keyring built (a status without a JSON form is logged and dropped).
  void set_document_keyring_status(const core::document_keyring::DocumentKeyringStatus& status);

  // --- Profile ---
  // Each of the three fetches the profile from the service, stores it and publishes
  // profile-state. An answer that arrives after reset_profile_state is dropped without an event:
  // Authentication "当前没有有效登录Session". Errors of the request change nothing.
  boost::asio::awaitable<core::CoreResult<core::profile::AccountProfileResponse>> refresh_profile();
  boost::asio::awaitable<core::CoreResult<core::profile::AccountProfileResponse>> update_profile(
      core::profile::ProfileUpdateRequest request);
  boost::asio::awaitable<core::CoreResult<core::profile::AccountProfileResponse>> upload_account_avatar(
      std::string bytes, std::string declared_mime, std::uint64_t expected_profile_revision);

  // --- Notification centre ---
  // Fetches the whole centre (three reads at once), replaces the slot with it, publishes
  // notification-center-state and returns it. A failed fetch changes and publishes nothing.
  boost::asio::awaitable<core::CoreResult<core::notifications::NotificationCenterSnapshot>>
  refresh_notification_center();
  // The stability answer for the current session. Without `force`, the one already held for this
  // session is returned with no request; otherwise the signal is reported, stored with the session
  // as the report marker and published as device-stability-state. Authentication
  // "上报稳定设备信号前没有有效 Session" without a session.
  boost::asio::awaitable<core::CoreResult<core::device_stability::DeviceStabilitySignalResponse>>
  sync_device_stability(bool force);

  // --- Snapshot ---
  // Copies every part under its own lock; the five account-bound slots together, in member order.
  boost::asio::awaitable<AppSnapshot> snapshot() const;

  // --- Session transitions (each holds the session transition lock for its whole run) ---
  // Start-up: restores the stored session. Identity purged: "authentication_expired"/"expired"
  // with no request. Otherwise "initializing", then the restore: a session activates the online
  // context; none resets the account state to "anonymous"; a transient network failure stops the
  // realtime session and fails with the status left at "initializing" (the periodic re-check
  // retries); any other error sets "error" with its display text and fails. The credential stays
  // except where the session service deletes it.
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> initialize();
  // Checks an online session with the service (no request unless the mode is "online"):
  // confirmed or restored, the online context is activated again; rejected or gone, the client
  // signs out locally; a transient network failure stops the realtime session and fails with
  // nothing else changed; any other error fails with nothing changed.
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> verify_session();
  // The periodic re-check: a start that could not reach the service (status still
  // "initializing") is restored again; any other state is verified.
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> recheck_session();
  // After the session's refresh credential could not be saved (a full disk at start): saves it
  // again through the session service; the session of the auth state then shows the outcome and
  // is published when that changed it. Nothing is written while the credential is saved or no
  // session is held. Takes no
  // session transition lock: it changes only the persistence members of the session that is
  // held, and only when the auth state still shows that session.
  boost::asio::awaitable<void> save_unsaved_credential();
  // Logout: ends the session at the service when online, locally in any case, resets the
  // account state and ends "anonymous". The error chosen from the kept step results is returned
  // after every step ran; success means the stored refresh credential is gone.
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> logout();

  // --- Sign-in ---
  // Password login, registration and SMS login (desktop/app_state/sign_in.cpp), each holding the
  // session transition lock for its whole run. While the identity is purged they refuse with
  // DeviceIdentity "当前设备身份已经清除，请重启客户端" before any request. Then the flow's
  // exchange with the service runs; only once it has produced a token response that passes the
  // session service's checks does the previous account go: its routes are cleared (a failure is
  // InvalidConfig with the routing text, and nothing has stopped yet) and, for password login,
  // its realtime session is stopped; then the session is installed and the online context
  // activated with the agent start, and the snapshot is returned. Any earlier failure leaves the
  // previous session, its realtime session, its routes and the status as they were.
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> login(core::auth_flows::PasswordLoginInput input);
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> register_account(core::auth_flows::RegistrationInput input);
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> sms_login(core::auth_flows::SmsLoginInput input);

  // --- end of Sign-in ---

  // --- Parts of the transitions (run by a holder of the session transition lock) ---
  // Marks the session online and brings the online parts up for it; every failure is a warning
  // notification and the session stays online.
  boost::asio::awaitable<void> activate_online_context(core::auth::AuthSessionSnapshot session, bool explicit_login);
  // The server ended the session: stops what acts for the account, forgets the session and its
  // credential, empties the account state, ends "anonymous" and publishes SESSION_INVALIDATED
  // (level "error") with `message`. No step stops the ones after it; a credential that could not
  // be deleted is reported as a warning.
  boost::asio::awaitable<void> sign_out_locally(std::string message);

  // --- Devices ---
  // Keeps the last stability-signal answer with the session it was reported for and publishes
  // device-stability-state with the answer.
  void set_device_stability(const core::device_stability::StabilityReport& report);
  // Reloads the project tree of the signed-in account and publishes it.
  boost::asio::awaitable<core::CoreResult<void>> refresh_project_context();
  // The server ended the session: signs out locally under the session transition lock and drops
  // the cached device elevation. Never fails.
  boost::asio::awaitable<void> handle_session_invalidated(std::string message);
  // After this device was purged, under the session transition lock: stops the realtime session,
  // restores the system proxy, shuts the agent runtime down, clears the session, persists the
  // identity reset (marker file) and deletes the stored device identity, drops the elevation,
  // resets the account state, sets the identity-reset flag and ends "authentication_expired"/
  // "expired". Every step runs; the identity deletion's error is returned.
  boost::asio::awaitable<core::CoreResult<void>> reset_after_device_purge();
  // --- End of devices ---

  // --- Document keyring ---
  // Runs the device access sync; on success stores and publishes the status before returning it,
  // on failure stores and publishes nothing.
  boost::asio::awaitable<core::CoreResult<core::document_keyring::DocumentKeyringStatus>> sync_document_keyring();
  // --- End of document keyring ---

  // --- Realtime ---
  // Re-reads the REST state of each domain in order (project tree, document keys, webhook inboxes;
  // the notification centre once it is part of the build), publishes what it read, reports each
  // failure as a warning and clears the refreshed domains from the stored cursor; failed ones stay
  // pending.
  boost::asio::awaitable<void> reconcile_realtime_topic(std::vector<core::realtime::RealtimeRefreshDomain> domains);
  // --- End of realtime ---

  // --- Quit ---
  // Sets `exiting`, then `stop_resource_sampling` (when given), stops the realtime session,
  // restores the system proxy and shuts the agent runtime down, each to its end, in this order,
  // none stopping the next. The session and its stored credential stay.
  boost::asio::awaitable<void> prepare_exit(std::function<void()> stop_resource_sampling = {});

 private:
  // The marker file in the data folder that makes the next start replace the device identity.
  std::filesystem::path identity_reset_marker() const;
  // A warning (publish_warning) for a step of the online context, which every periodic session
  // check runs again: a warning identical to the last one of its code is not shown again (it was logged at info
  // level when first shown) until the step succeeds (online_step_succeeded) or a sign-in resets.
  void publish_online_warning(std::string_view code, std::string message);
  // The same for a failure that comes from the machine itself and that no retry changes (no
  // readable DMI table): shown once on this machine, across starts and sign-ins, until its step
  // succeeds or the text changes; logged at info level every time.
  void publish_machine_warning(std::string_view code, std::string message);
  void online_step_succeeded(std::string_view code);
  // A step of the online context: its failure as a once-per-cause warning, its success clearing
  // the warning of its code.
  template <class Outcome>
  void report_online_step(std::string_view code, std::string_view text, const Outcome& outcome);
  // The device-stability step: a signal that cannot be collected on this machine (DeviceIdentity,
  // e.g. no readable DMI table) is told once on this machine, a failure to report it like any
  // other step's.
  template <class Outcome>
  void report_device_stability_step(const Outcome& outcome);
  // Empties the account-bound slots: profile and device stability none (no event), the
  // notification centre empty (notification-center-state), the stability-report marker none, the
  // avatar cache empty, the keyring status initial (document-keyring-state), in this order. It
  // also ends the profile generation, so that a profile answer still in flight is not stored.
  void reset_profile_state();

  // The account-bound parts of the online context, driven together in this task; one result per
  // part, in this order. A part that fails holds up none of the others.
  struct AccountContextResults {
    core::CoreResult<core::profile::AccountProfileResponse> profile;
    core::CoreResult<core::notifications::NotificationCenterSnapshot> notification_center;
    core::CoreResult<core::device_stability::DeviceStabilitySignalResponse> device_stability;
    core::CoreResult<core::document_keyring::DocumentKeyringStatus> document_keyring;
  };
  boost::asio::awaitable<AccountContextResults> sync_account_context();

  // Sets the account's capture limits (500 records, 200 per project, 128 MiB, 256 KiB previews)
  // on the agent's capture store; its statistics afterwards, or the store's refusal.
  boost::asio::awaitable<core::CoreResult<core::capture::CaptureStats>> apply_capture_limits() const;

  boost::asio::awaitable<core::CoreResult<AppSnapshot>> initialize_locked();
  boost::asio::awaitable<core::CoreResult<AppSnapshot>> verify_locked();
  boost::asio::awaitable<core::CoreResult<void>> refresh_online_context();
  // Stores `fetched` when the profile generation is still `generation`, then publishes it.
  core::CoreResult<core::profile::AccountProfileResponse> store_profile(
      core::CoreResult<core::profile::AccountProfileResponse> fetched, std::uint64_t generation);
  std::uint64_t profile_generation() const;
  IdentitySnapshot identity_snapshot() const;

  // Publishes a record's JSON form; a record that cannot be written is logged and not sent.
  void publish_json(events::EventKind kind, core::Result<boost::json::value, core::json::Error> payload) const;
  template <class T>
  void publish_record(events::EventKind kind, const T& record) const {
    publish_json(kind, core::json::to_value(record));
  }

  // The handles, as the composition built them; fixed for the state's life.
  const std::shared_ptr<const AppServices> services_;

  // Slots, each behind its own lock; taken together only in this order.
  mutable std::shared_mutex auth_state_mutex_;
  AuthStateSnapshot auth_state_;
  mutable std::shared_mutex account_overview_mutex_;
  AccountOverview account_overview_;
  mutable std::shared_mutex profile_mutex_;
  std::optional<core::profile::AccountProfileResponse> profile_;
  std::uint64_t profile_generation_ = 0;  // raised by every reset; under profile_mutex_
  mutable std::shared_mutex device_stability_mutex_;
  std::optional<core::device_stability::DeviceStabilitySignalResponse> device_stability_;
  mutable std::shared_mutex document_keyring_mutex_;
  boost::json::value document_keyring_;
  mutable std::shared_mutex notification_center_mutex_;
  core::notifications::NotificationCenterSnapshot notification_center_;
  RepeatedWarnings online_warnings_;
  mutable std::mutex device_stability_reported_for_mutex_;
  std::optional<core::Uuid> device_stability_reported_for_;

  AsyncMutex session_transition_lock_;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> identity_reset_required_{false};

  const std::vector<StartupNotice> startup_notices_;
};

}  // namespace vuru::desktop
