// The manager's state, cursor operations, ticket request and event-page catch-up.

#include "core/realtime/manager_impl.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/auth/session_rejection.hpp"
#include "core/json/optional_text.hpp"
#include "core/realtime/tickets.hpp"

namespace vuru::core::realtime {

CoreError realtime_error(std::string code, std::string message, bool retryable) {
  return CoreError::realtime(std::move(code), std::move(message), retryable);
}

// A clock set before 1970 gives a negative count, which is raised to 0.
std::int64_t unix_time_ms(const Timestamp& now) { return std::max<std::int64_t>(0, now.unix_millis()); }

// Absent optional values are written as null rather than left out, so the object has the same
// members in every state. pending_refresh_domains is a count here, not the list of domains.
boost::json::object RealtimeStateSnapshot::to_json() const {
  boost::json::object o;
  o["phase"] = phase;
  o["connection_id"] = connection_id ? boost::json::value(connection_id->to_string()) : boost::json::value(nullptr);
  o["server_resume_after_event_id"] = server_resume_after_event_id;
  o["local_processed_event_id"] = local_processed_event_id;
  o["last_ack_sent_event_id"] = last_ack_sent_event_id;
  o["last_server_acked_event_id"] = last_server_acked_event_id;
  o["pending_refresh_domains"] = pending_refresh_domains;
  o["reconnect_attempt"] = reconnect_attempt;
  o["ready_since_at_ms"] = ready_since_at_ms ? boost::json::value(*ready_since_at_ms) : boost::json::value(nullptr);
  o["last_error_code"] = json::text_or_null(last_error_code);
  o["message"] = json::text_or_null(message);
  return o;
}

// Takes over its arguments without checking them; create validates the environment and opens the
// store first.
RealtimeManager::RealtimeManager(api::ClientEnvironment environment, std::shared_ptr<auth::AuthManager> auth,
                                 std::shared_ptr<RealtimeCursorStore> cursors, RealtimeManagerOptions options)
    : environment_(std::move(environment)),
      auth_(std::move(auth)),
      cursors_(std::move(cursors)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is a complete type, as the unique_ptr needs to destroy it.
RealtimeManager::~RealtimeManager() = default;

CoreResult<std::shared_ptr<RealtimeManager>> RealtimeManager::create(api::ClientEnvironment environment,
                                                                     std::shared_ptr<auth::AuthManager> auth,
                                                                     RealtimeManagerOptions options) {
  // Checked before the store is opened, so an invalid environment fails without touching the
  // cursor file.
  if (auto valid = environment.validate_runtime(); !valid) return std::move(valid).error();
  auto store = options.cursor_path ? RealtimeCursorStore::open_at(*options.cursor_path) : RealtimeCursorStore::open();
  if (!store) return std::move(store).error();
  // A connector already set in the options is kept; the WebSocket one is only the default.
  if (!options.connector) options.connector = make_ws_connector();
  return std::shared_ptr<RealtimeManager>(
      new RealtimeManager(std::move(environment), std::move(auth), std::move(store).value(), std::move(options)));
}

boost::asio::awaitable<RealtimeStateSnapshot> RealtimeManager::snapshot() const {
  // The coroutine does not suspend while it holds this lock, and the caller gets its own copy of
  // the state.
  std::lock_guard lock(impl_->state_mutex);
  co_return impl_->state;
}

// Every state change in this code goes through here, so each one is followed by a State broadcast.
// The change function runs with state_mutex held and should stay short.
boost::asio::awaitable<void> RealtimeManager::update_state(std::function<void(RealtimeStateSnapshot&)> change) {
  RealtimeStateSnapshot copy;
  {
    std::lock_guard lock(impl_->state_mutex);
    change(impl_->state);
    // Copied under the lock but broadcast after its release, so receivers see one consistent state
    // and the mutex is not held while they are notified.
    copy = impl_->state;
  }
  broadcast(manager_event::State{std::move(copy)});
  co_return;
}

// Also clears the message, which belonged to the previous phase, but leaves last_error_code as it
// was. Capturing by reference works because this coroutine's frame outlives the awaited update.
boost::asio::awaitable<void> RealtimeManager::set_phase(std::string phase) {
  std::function<void(RealtimeStateSnapshot&)> show_phase = [&](RealtimeStateSnapshot& s) {
    s.phase = phase;
    s.message.reset();
  };
  co_await update_state(std::move(show_phase));
}

// Built afresh from the current session, so after a change of user or device the next call names
// another cursor. Without a session the result is an authentication error.
CoreResult<RealtimeCursorContext> RealtimeManager::cursor_context() const {
  auto session = auth_->session_snapshot();
  if (!session) return CoreError::authentication("当前没有有效 Realtime Session");
  return RealtimeCursorContext{environment_.environment_id, environment_.api_origin.serialization(), session->user.id,
                               session->device.id, kProtocolVersion};
}

boost::asio::awaitable<CoreResult<CursorReading>> RealtimeManager::stored_cursor() const {
  auto context = cursor_context();
  if (!context) co_return std::move(context).error();
  auto store = cursors_;
  // The closure owns the context and a share of the store, so the blocking thread does not depend
  // on the manager's members. The read goes there because the store's mutex may be held through a
  // file write.
  auto read_stored_cursor = [store, ctx = std::move(context).value()] { return store->read_cursor(ctx); };
  co_return co_await on_blocking(std::move(read_stored_cursor));
}

boost::asio::awaitable<CoreResult<void>> RealtimeManager::mark_domains_refreshed(
    std::vector<RealtimeRefreshDomain> domains) {
  auto context = cursor_context();
  if (!context) co_return std::move(context).error();
  auto store = cursors_;
  // The store is written first; the visible state is then set from the reading it returns, so a
  // failed write leaves the state unchanged.
  auto save_refreshed = [store, ctx = std::move(context).value(), domains] { return store->save_cursor(ctx, domains); };
  auto reading = co_await on_blocking(std::move(save_refreshed));
  if (!reading) co_return std::move(reading).error();
  std::function<void(RealtimeStateSnapshot&)> show_cursor = [&](RealtimeStateSnapshot& s) {
    s.local_processed_event_id = reading->last_processed_event_id;
    s.pending_refresh_domains = reading->pending_refresh_domains.size();
  };
  co_await update_state(std::move(show_cursor));
  co_return CoreResult<void>{};
}

// Announces the stored pending domains without clearing them; with none pending, nothing is
// broadcast.
boost::asio::awaitable<CoreResult<void>> RealtimeManager::request_pending_reconciliation() {
  auto reading = co_await stored_cursor();
  if (!reading) co_return std::move(reading).error();
  if (!reading->pending_refresh_domains.empty()) {
    broadcast(manager_event::Reconcile{reading->pending_refresh_domains});
  }
  co_return CoreResult<void>{};
}

// Records the event in the store, then updates the state, then tells listeners. A failed write
// ends the call before either of the later steps, so listeners do not hear of an event that was
// not recorded.
boost::asio::awaitable<CoreResult<void>> RealtimeManager::handle_business_event(RealtimeCursorContext context,
                                                                                RealtimeBusinessEvent event) {
  auto domains = refresh_domains(event.event_type);
  auto store = cursors_;
  struct Recorded {
    RecordOutcome outcome;
    CursorReading reading;
  };
  // event and domains are captured by reference: they live in this coroutine's frame, which stays
  // suspended until the blocking work is done.
  auto record_event = [store, context, &event, &domains]() -> CoreResult<Recorded> {
    VURU_TRY(outcome, store->record_processed_event(context, event, domains));
    VURU_TRY(reading, store->read_cursor(context));
    return Recorded{outcome, std::move(reading)};
  };
  auto recorded = co_await on_blocking(std::move(record_event));
  if (!recorded) co_return std::move(recorded).error();
  std::function<void(RealtimeStateSnapshot&)> show_recorded = [&](RealtimeStateSnapshot& s) {
    s.local_processed_event_id = recorded->outcome.last_processed_event_id;
    s.pending_refresh_domains = recorded->reading.pending_refresh_domains.size();
  };
  co_await update_state(std::move(show_recorded));
  // An event the store already knew still refreshes the state but is not announced again. The
  // moves are allowed only here, since the recording above reads both values.
  if (recorded->outcome.is_new) broadcast(manager_event::Business{std::move(event), std::move(domains)});
  co_return CoreResult<void>{};
}

boost::asio::awaitable<CoreResult<net::Url>> RealtimeManager::fetch_connection_ticket() {
  api::ApiRequest request{"POST", std::string(kTicketPath), std::nullopt, {}, {}, std::nullopt};
  const RealtimeConnectionTicketRequest body{};
  auto answer = co_await auth_->authorized_json<RealtimeConnectionTicketResponse>(std::move(request), body);
  if (!answer) co_return std::move(answer).error();
  // wall_now lets the caller supply the clock against which the ticket is checked.
  const Timestamp now = options_.wall_now ? options_.wall_now() : Timestamp::now_utc();
  // The ticket must pass validation before a connect URL is made from it.
  if (auto valid = validate_ticket(*answer, now); !valid) co_return std::move(valid).error();
  co_return resolve_connect_url(environment_.realtime_url, *answer);
}

// Pages through the event log from the last processed id and passes each event to
// handle_business_event in page order, one at a time. The first failure ends the call; events
// recorded before it stay recorded.
boost::asio::awaitable<CoreResult<void>> RealtimeManager::reconcile_missed_events() {
  auto context = cursor_context();
  if (!context) co_return std::move(context).error();
  auto reading = co_await stored_cursor();
  if (!reading) co_return std::move(reading).error();
  std::uint64_t after = reading->last_processed_event_id;
  // The service's log could be long or keep moving; one call reads a bounded number of pages and
  // leaves the rest to the next call (the pending domains are requested either way).
  for (std::size_t page_count = 0; page_count < kReconcilePageCap; ++page_count) {
    api::ApiRequest request{"GET", "api/v1/realtime/events", std::nullopt,
                            {{"after_event_id", std::to_string(after)}, {"limit", "200"}}, {}, std::nullopt};
    auto page = co_await auth_->authorized_json<RealtimeEventPageResponse>(std::move(request));
    if (!page) co_return std::move(page).error();
    for (auto& event : page->events) {
      auto handled = co_await handle_business_event(*context, event);
      if (!handled) co_return handled;
    }
    // Also stops when the service says there is more but its next id does not advance: with after
    // at 240 and a next id of 240, the same page would be asked for again. A next id of 440 moves
    // on.
    if (!page->has_more || page->next_after_event_id <= after) break;
    after = page->next_after_event_id;
  }
  co_return CoreResult<void>{};
}

// Attempts count from 0: attempt 0 waits 1 second, attempt 3 waits 8, and attempt 5 and all later
// ones wait 30. The seconds convert to milliseconds on return, so 8 becomes 8000.
std::chrono::milliseconds reconnect_base_delay(std::uint64_t attempt) {
  static constexpr std::array<int, 6> kSeconds = {1, 2, 4, 8, 15, 30};
  return std::chrono::seconds(attempt < kSeconds.size() ? kSeconds[attempt] : 30);
}

}  // namespace vuru::core::realtime
