/*
 * Follows a request from its start to its end as one stored capture record and tells subscribers
 * about each change. begin_record checks the switches, draws an id, fills in a link left by
 * register_derivation and inserts the record; the id it returns is what the two complete calls and
 * mark_cancelled need later. Changes reach the store or the control state first, and an event goes
 * out only after that step has succeeded. Recording calls log a failure and carry on, while the
 * management calls hand the error back to their caller.
 */
#include "core/capture/request_debugger.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/common/ascii.hpp"
#include "core/common/random_unavailable.hpp"
#include "core/log/log.hpp"

namespace vuru::core::capture {

namespace {

constexpr std::string_view kLogTarget = "vexlin_vuru_core::capture";

void warn(std::string_view message, const CoreError& error, const Uuid& capture_id) {
  log::warn(kLogTarget, message, {{"error", error.display()}, {"capture_id", capture_id.to_string()}});
}

// Takes start by value so that its strings, headers and body can be moved into the record instead
// of copied. The start time is read here, and the status stays in_progress until a completion or
// cancel call reaches the store.
CaptureRecord record_from(const Uuid& capture_id, CaptureRecordStart start) {
  CaptureRecord r;
  r.capture_id = capture_id;
  r.request_id = std::move(start.request_id);
  r.project_id = start.project_id;
  r.domain_id = start.domain_id;
  r.activation_generation = start.activation_generation;
  r.config_revision = start.config_revision;
  r.execution_route = start.execution_route;
  r.request_origin = start.request_origin;
  r.source_kind = start.source_kind;
  r.origin_source_ip = std::move(start.origin_source_ip);
  r.developer_request_id = start.developer_request_id;
  r.origin_capture_id = start.origin_capture_id;
  r.billable = start.billable;
  r.started_at = Timestamp::now_utc();
  r.status = RequestExecutionStatus::in_progress;
  r.method = std::move(start.method);
  r.public_scheme = std::move(start.public_scheme);
  r.public_host = std::move(start.public_host);
  r.public_path_and_query = std::move(start.public_path_and_query);
  r.upstream_path_and_query = std::move(start.upstream_path_and_query);
  r.source_ip = std::move(start.source_ip);
  r.server_received_at_ms = start.server_received_at_ms;
  r.server_dispatched_at_ms = start.server_dispatched_at_ms;
  r.target_scheme = std::move(start.target_scheme);
  r.target_host = std::move(start.target_host);
  r.target_port = start.target_port;
  r.upstream_host = std::move(start.upstream_host);
  r.request_headers = std::move(start.request_headers);
  r.request_body = std::move(start.request_body);
  return r;
}

}  // namespace

// Overwrites whatever the caller had filled in, so fields set before this call do not survive if
// they are listed here. With developer_request_id cleared, begin_record skips the derivation
// lookup, which would otherwise replace the loopback origin address and set an origin capture.
void mark_same_domain_request(CaptureRecordStart& start) {
  start.execution_route = CaptureExecutionRoute::LOCAL_SAME_DOMAIN;
  start.source_kind = CaptureSourceKind::LOCAL_DEVELOPER;
  start.request_origin = CaptureRequestOrigin::EXTERNAL_REQUEST;
  start.billable = false;
  start.source_ip = "127.0.0.1";
  start.origin_source_ip = "127.0.0.1";
  start.developer_request_id.reset();
  start.origin_capture_id.reset();
  start.server_received_at_ms = 0;
  start.server_dispatched_at_ms = 0;
}

// Adds the port from the addressed form to host, and falls back to host alone whenever that form
// does not fit. With host "app.test" and addressed "APP.test:8443", index 8 holds the colon, the
// first 8 characters match without regard to case, and the result is "app.test:8443" in host's own
// spelling.
std::string recorded_public_host(std::string_view host, std::string_view addressed) {
  // The size test must come first: it keeps the index in range and guarantees at least one
  // character after the colon. "app.test:" has 9 characters, which is not more than 8 + 1, so it
  // yields the plain host.
  if (addressed.size() <= host.size() + 1 || addressed[host.size()] != ':' ||
      !ascii_iequals(addressed.substr(0, host.size()), host)) {
    return std::string(host);
  }
  const std::string_view port = addressed.substr(host.size() + 1);
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(host);
  }
  return std::string(host) + ":" + std::string(port);
}

// Built-in limits that the store rejects leave nothing to run with, so the process ends here
// instead of returning null.
std::shared_ptr<RequestDebugger> RequestDebugger::new_default() {
  auto store = InMemoryRequestDebugStore::create(RequestDebuggerLimits{});
  if (!store) {
    log::error(kLogTarget, "默认请求调试器限制必须有效");
    std::abort();
  }
  return std::make_shared<RequestDebugger>(std::move(*store));
}

RequestDebugger::RequestDebugger(std::shared_ptr<InMemoryRequestDebugStore> store)
    : store_{std::move(store)}, body_preview_limit_bytes_{RequestDebuggerLimits{}.body_preview_limit_bytes} {
  // Reads through store_ because the parameter has already been moved from. If the statistics
  // cannot be read, the default limit set in the initializer list stays in force.
  if (auto stats = store_->stats()) body_preview_limit_bytes_.store(stats->body_preview_limit_bytes);
}

std::uint64_t RequestDebugger::body_preview_limit() const {
  // Relaxed order is enough because the number stands alone: no other data is published through
  // it.
  return body_preview_limit_bytes_.load(std::memory_order_relaxed);
}

CaptureBody RequestDebugger::body_preview(std::string_view body) const {
  return cut_body_preview(body, body_preview_limit());
}

// An early answer that may be out of date by the time recording starts; begin_record checks the
// same switches again.
bool RequestDebugger::may_record(const Uuid& project_id) const {
  auto control = control_.lock();
  // A damaged state is begin_record's to report.
  if (control.poisoned()) return true;
  return !control->paused && !control->disabled_project_ids.contains(project_id);
}

// Returns the id of the stored record, or nullopt when capture is off or a step failed; without an
// id there is no record to complete.
std::optional<Uuid> RequestDebugger::begin_record(CaptureRecordStart start) {
  {
    auto control = control_.lock();
    if (control.poisoned()) {
      log::warn(kLogTarget, "无法读取请求调试器控制状态，本次请求不进行捕获", {{"project_id", start.project_id.to_string()}});
      return std::nullopt;
    }
    if (control->paused || control->disabled_project_ids.contains(start.project_id)) return std::nullopt;
  }
  const std::optional<Uuid> drawn_id = Uuid::v4();
  if (!drawn_id) {
    log::warn(kLogTarget, random_unavailable_message<"本次请求不进行捕获">, {{"project_id", start.project_id.to_string()}});
    return std::nullopt;
  }
  if (start.developer_request_id) {
    auto derivations = derivations_.lock();
    // A damaged map only loses the link; the request is still recorded.
    if (!derivations.poisoned()) {
      if (auto it = derivations->find(*start.developer_request_id); it != derivations->end()) {
        // Both fields are taken before the erase, which invalidates the iterator. Erasing the
        // entry is what makes the link work only once.
        start.origin_source_ip = std::move(it->second.origin_source_ip);
        start.origin_capture_id = it->second.origin_capture_id;
        derivations->erase(it);
      }
    }
  }
  CaptureRecord record = record_from(*drawn_id, std::move(start));
  // The id and the summary are taken now because the insert below moves the record away.
  const Uuid capture_id = record.capture_id;
  CaptureRecordSummary summary = summary_of(record);
  if (auto inserted = store_->insert(std::move(record)); !inserted) {
    warn("无法写入内存请求调试记录", inserted.error(), capture_id);
    return std::nullopt;
  }
  send({change::Created{std::move(summary)}});
  return capture_id;
}

void RequestDebugger::publish_update(const Uuid& capture_id) {
  // The summary alone: a copy of the whole record would copy its headers and bodies per request.
  auto summary = store_->summary(capture_id);
  // Two levels of absence: the outer one is a failed store call and is logged, the inner one is a
  // record that no longer exists.
  if (!summary) {
    warn("无法读取更新后的请求调试摘要", summary.error(), capture_id);
    return;
  }
  // Evicted in between: nothing to announce.
  if (!*summary) return;
  send({change::Updated{std::move(**summary)}});
}

void RequestDebugger::complete_with_response(const Uuid& capture_id, CaptureResponseCompletion completion) {
  if (auto done = store_->complete_with_response(capture_id, std::move(completion)); !done) {
    warn("无法完成请求调试响应记录", done.error(), capture_id);
    return;
  }
  publish_update(capture_id);
}

void RequestDebugger::complete_with_error(const Uuid& capture_id, CaptureErrorCompletion completion) {
  if (auto done = store_->complete_with_error(capture_id, std::move(completion)); !done) {
    warn("无法完成请求调试错误记录", done.error(), capture_id);
    return;
  }
  publish_update(capture_id);
}

void RequestDebugger::mark_cancelled(const Uuid& capture_id, std::string message) {
  if (auto done = store_->mark_cancelled(capture_id, std::move(message)); !done) {
    warn("无法标记请求调试记录为已取消", done.error(), capture_id);
    return;
  }
  publish_update(capture_id);
}

CoreResult<void> RequestDebugger::register_derivation(const Uuid& developer_request_id, const Uuid& origin_capture_id) {
  auto origin = store_->get(origin_capture_id);
  if (!origin) return std::move(origin).error();
  if (!*origin) return CoreError::capture("原始 Capture 不存在或已被内存淘汰");
  const CaptureRecord& record = **origin;
  // A replay of a replay keeps the address of the first request: if the origin capture already
  // inherited one, that is passed on, and its own source_ip is used only otherwise.
  std::string inherited = record.origin_source_ip ? *record.origin_source_ip : record.source_ip;
  auto derivations = derivations_.lock();
  if (derivations.poisoned()) return CoreError::capture("请求派生关系内存锁已经损坏");
  // Room is made by dropping whichever entry the table holds first, not the oldest.
  if (derivations->size() >= kMaxCaptureDerivations) derivations->erase(derivations->begin());
  (*derivations)[developer_request_id] = CaptureDerivation{std::move(inherited), origin_capture_id};
  return {};
}

CoreResult<bool> RequestDebugger::remove(const Uuid& capture_id) {
  // The record is read before removal because the event needs its project_id, which is gone
  // afterwards. If the record vanishes between the two calls, removed is false and no event is
  // sent.
  auto found = store_->get(capture_id);
  if (!found) return std::move(found).error();
  auto removed = store_->remove(capture_id);
  if (!removed) return removed;
  if (*found && *removed) send({change::Deleted{capture_id, (*found)->project_id}});
  return removed;
}

CoreResult<void> RequestDebugger::clear_project(const Uuid& project_id) {
  if (auto cleared = store_->clear_project(project_id); !cleared) return cleared;
  send({change::ProjectCleared{project_id}});
  return {};
}

CoreResult<void> RequestDebugger::clear_all() {
  if (auto cleared = store_->clear_all(); !cleared) return cleared;
  {
    // A damaged map keeps its entries; clearing the records has still succeeded.
    auto derivations = derivations_.lock();
    if (!derivations.poisoned()) derivations->clear();
  }
  send({change::AllCleared{}});
  return {};
}

// The set has no fixed order, so the ids are sorted to give equal states equal snapshots. The
// caller must hold the control lock.
CaptureControlState RequestDebugger::Control::snapshot() const {
  CaptureControlState state{paused, {disabled_project_ids.begin(), disabled_project_ids.end()}};
  std::sort(state.disabled_project_ids.begin(), state.disabled_project_ids.end());
  return state;
}

CoreResult<CaptureControlState> RequestDebugger::control_state() const {
  auto control = control_.lock();
  if (control.poisoned()) return CoreError::capture("请求调试器控制状态锁已经损坏");
  return control->snapshot();
}

// apply runs under the control lock and returns whether it changed anything. The snapshot is taken
// under that same lock, so the returned state and the event show exactly this change and not a
// later one.
template <class Change>
CoreResult<CaptureControlState> RequestDebugger::change_control(Change&& apply) {
  CaptureControlState state;
  bool changed = false;
  {
    auto control = control_.lock();
    if (control.poisoned()) return CoreError::capture("请求调试器控制状态锁已经损坏");
    changed = apply(*control);
    state = control->snapshot();
  }
  if (changed) send({change::ControlChanged{state}});
  return state;
}

CoreResult<CaptureControlState> RequestDebugger::set_paused(bool paused) {
  // exchange returns the old value: going from false to true compares false with true and reports
  // a change, while true to true reports none.
  return change_control([paused](Control& c) { return std::exchange(c.paused, paused) != paused; });
}

CoreResult<CaptureControlState> RequestDebugger::set_project_enabled(const Uuid& project_id, bool enabled) {
  // The set holds only disabled projects, so an id it has never seen counts as enabled. Enabling
  // erases and disabling inserts, and each reports a change only if the set really changed.
  return change_control([&](Control& c) {
    if (enabled) return c.disabled_project_ids.erase(project_id) > 0;
    return c.disabled_project_ids.insert(project_id).second;
  });
}

CoreResult<CaptureStats> RequestDebugger::apply_limits(const RequestDebuggerLimits& limits) {
  if (auto valid = validate_limits(limits); !valid) return std::move(valid).error();
  if (auto stored = store_->set_limits(limits); !stored) return std::move(stored).error();
  // Updated only after the store has accepted the limits, so a rejected call leaves the preview
  // cut as it was.
  body_preview_limit_bytes_.store(limits.body_preview_limit_bytes, std::memory_order_relaxed);
  return store_->stats();
}

std::size_t RequestDebugger::derivation_count_for_test() const {
  return derivations_.read_or({}).size();
}

}  // namespace vuru::core::capture
