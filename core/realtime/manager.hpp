#pragma once
// RealtimeManager: the one realtime connection of the signed-in device. It owns the connection
// state (behind an asynchronous lock, every change broadcast as a copy), the broadcast channel of
// RealtimeManagerEvent (1024 values per receiver), the cursor store and the slot of the running
// reconnect loop. Clocks, the sleep and the jitter source are injected so tests never wait.
//
// No lock is held across network I/O, a cursor-store call or a broadcast.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api/client_environment.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/realtime/cursor_store.hpp"
#include "core/realtime/events.hpp"
#include "core/realtime/frames.hpp"
#include "core/realtime/socket.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/cancellation.hpp"

namespace vuru::core::realtime {

inline constexpr std::size_t kEventChannelCapacity = 1024;
inline constexpr std::uint64_t kFirstFrameLimit = 4 * 1024 * 1024;
// Bounds on what a hello may declare.
inline constexpr std::uint64_t kMaxFrameSizeClamp = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxIntervalSeconds = 3600;
inline constexpr std::size_t kPreResumeBufferLimit = 128;
// Pages one realtime_reconcile call reads at most.
inline constexpr std::size_t kReconcilePageCap = 50;

struct RealtimeStateSnapshot {
  std::string phase = "disconnected";
  std::optional<Uuid> connection_id;
  std::uint64_t server_resume_after_event_id = 0;
  std::uint64_t local_processed_event_id = 0;
  std::uint64_t last_ack_sent_event_id = 0;
  std::uint64_t last_server_acked_event_id = 0;
  std::uint64_t pending_refresh_domains = 0;
  std::uint64_t reconnect_attempt = 0;
  std::optional<std::int64_t> ready_since_at_ms;
  std::optional<std::string> last_error_code;
  std::optional<std::string> message;

  // The eleven members in order, absent values as null.
  boost::json::object to_json() const;
  friend bool operator==(const RealtimeStateSnapshot&, const RealtimeStateSnapshot&) = default;
};

namespace manager_event {
struct State { RealtimeStateSnapshot snapshot; };
struct Business { RealtimeBusinessEvent event; std::vector<RealtimeRefreshDomain> domains; };
struct Reconcile { std::vector<RealtimeRefreshDomain> domains; };
struct AuthenticationRejected { std::string message; };
// Ticket after ticket came back already expired by this computer's clock: the clock runs ahead of
// the service's. Sent once per run of such expiries; the reconnects go on.
struct ClockAhead { std::uint64_t expired_tickets; };
}  // namespace manager_event

using RealtimeManagerEvent = std::variant<manager_event::State, manager_event::Business, manager_event::Reconcile,
                                          manager_event::AuthenticationRejected, manager_event::ClockAhead>;

// Tickets in a row that must come back expired before the clock is blamed: one may expire on a
// slow network, not three.
inline constexpr std::uint64_t kClockAheadExpiries = 3;
using RealtimeEvents = sync::Broadcast<RealtimeManagerEvent>;

struct RealtimeManagerOptions {
  std::shared_ptr<RealtimeConnector> connector;  // null: the Beast client
  std::optional<std::filesystem::path> cursor_path;  // none: the data folder's file
  // The reconnect back-off's sleep on the caller's executor; empty: a steady timer.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // empty: steady_clock
  std::function<Timestamp()> wall_now;                                  // empty: Timestamp::now_utc
  std::function<std::uint32_t()> jitter_ms;                              // empty: uniform 0..750
  std::chrono::milliseconds handshake_timeout{15'000};
  std::chrono::milliseconds stop_grace{5'000};
};

class RealtimeManager : public std::enable_shared_from_this<RealtimeManager> {
 public:
  static CoreResult<std::shared_ptr<RealtimeManager>> create(api::ClientEnvironment environment,
                                                             std::shared_ptr<auth::AuthManager> auth,
                                                             RealtimeManagerOptions options = {});
  ~RealtimeManager();

  boost::asio::awaitable<RealtimeStateSnapshot> snapshot() const;
  RealtimeEvents::Receiver subscribe_events() const { return events_.subscribe(); }

  CoreResult<RealtimeCursorContext> cursor_context() const;
  boost::asio::awaitable<CoreResult<CursorReading>> stored_cursor() const;
  boost::asio::awaitable<CoreResult<void>> mark_domains_refreshed(std::vector<RealtimeRefreshDomain> domains);
  boost::asio::awaitable<CoreResult<void>> request_pending_reconciliation();

  boost::asio::awaitable<CoreResult<net::Url>> fetch_connection_ticket();
  boost::asio::awaitable<CoreResult<void>> reconcile_missed_events();

  boost::asio::awaitable<CoreResult<void>> start();
  boost::asio::awaitable<void> stop();

  const RealtimeCursorStore& cursor_store() const noexcept { return *cursors_; }
  RealtimeCursorStore& cursor_store() noexcept { return *cursors_; }

  // --- used by the session and the loop ---
  boost::asio::awaitable<void> update_state(std::function<void(RealtimeStateSnapshot&)> change);
  boost::asio::awaitable<void> set_phase(std::string phase);
  boost::asio::awaitable<CoreResult<void>> handle_business_event(RealtimeCursorContext context,
                                                                 RealtimeBusinessEvent event);
  boost::asio::awaitable<CoreResult<void>> run_session(sync::CancellationToken stop);

  struct Impl;

 private:
  class Session;  // run_session's steps (session.cpp)

  RealtimeManager(api::ClientEnvironment environment, std::shared_ptr<auth::AuthManager> auth,
                  std::shared_ptr<RealtimeCursorStore> cursors, RealtimeManagerOptions options);

  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking(F work) const;
  void broadcast(RealtimeManagerEvent event) const { events_.send(std::move(event)); }

  api::ClientEnvironment environment_;
  std::shared_ptr<auth::AuthManager> auth_;
  std::shared_ptr<RealtimeCursorStore> cursors_;
  RealtimeManagerOptions options_;
  RealtimeEvents::Sender events_{kEventChannelCapacity};
  std::unique_ptr<Impl> impl_;  // locks, the loop slot, the blocking thread

  friend boost::asio::awaitable<void> reconnect_loop(std::weak_ptr<RealtimeManager>, sync::CancellationToken);
};

// 1, 2, 4, 8, 15, 30 seconds, then 30, by the attempt count before the wait.
std::chrono::milliseconds reconnect_base_delay(std::uint64_t attempt);
std::int64_t unix_time_ms(const Timestamp& now);

}  // namespace vuru::core::realtime
