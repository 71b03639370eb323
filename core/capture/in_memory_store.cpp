/*
 * Keeps captured requests in process memory, bounded by record counts and a byte budget. One lock
 * guards a map of records by id, the ids in insertion order, a count per project and a running
 * byte estimate, and these four have to change together. A record enters through insert, is
 * finished by one of three completions that share complete, and leaves through remove_record or
 * clear_all. Insert, completion and a change of limits end in evict, which drops the oldest
 * records until the limits hold. Readers get copies made under the lock.
 */
#include "core/capture/store.hpp"

#include "core/common/saturating.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vuru::core::capture {

namespace {

constexpr std::string_view kDataLockDamaged = "请求调试器内存锁已经损坏";

CoreError damaged() { return CoreError::capture(std::string(kDataLockDamaged)); }
// Used by the completions alone; get and summary answer an unknown id with an empty optional,
// remove with false.
CoreError not_found(const Uuid& id) { return CoreError::capture("没有找到调试记录：" + id.to_string()); }

// Whole milliseconds from `start` to `end`, fraction cut off, 0 when the clock went backwards.
std::uint64_t elapsed_ms(const Timestamp& start, const Timestamp& end) noexcept {
  if (end <= start) return 0;
  const auto seconds = static_cast<std::uint64_t>(end.unix_seconds() - start.unix_seconds());
  // Negative when the end has the smaller fraction: from 10.9 s to 12.1 s, seconds is 2 and nanos
  // -800000000, and (2000000000 - 800000000) / 1000000 gives 1200.
  const std::int64_t nanos = static_cast<std::int64_t>(end.nanoseconds()) - static_cast<std::int64_t>(start.nanoseconds());
  return static_cast<std::uint64_t>((static_cast<__int128>(seconds) * 1'000'000'000 + nanos) / 1'000'000);
}

void finish_clock(CaptureRecord& record) {
  const Timestamp now = Timestamp::now_utc();
  record.completed_at = now;
  record.duration_ms = elapsed_ms(record.started_at, now);
}

}  // namespace

CoreResult<std::shared_ptr<InMemoryRequestDebugStore>> InMemoryRequestDebugStore::create(RequestDebuggerLimits limits) {
  if (auto valid = validate_limits(limits); !valid) return std::move(valid).error();
  return std::shared_ptr<InMemoryRequestDebugStore>(new InMemoryRequestDebugStore(limits));
}

// Runs while insert, complete, stats or set_limits holds the data lock, so the lock order is data
// first, then limits. It must not take the data lock itself.
RequestDebuggerLimits InMemoryRequestDebugStore::limits_or_defaults() const {
  return limits_.read_or(RequestDebuggerLimits{});
}

void InMemoryRequestDebugStore::Data::remove_record(const Uuid& capture_id) {
  auto it = records.find(capture_id);
  if (it == records.end()) return;
  // Taken before the erase destroys the record. It must equal what insert or complete added for
  // this record, or the running total would drift.
  const std::uint64_t estimate = estimate_memory_bytes(it->second);
  const Uuid project_id = it->second.project_id;
  records.erase(it);
  if (auto at = std::find(order.begin(), order.end(), capture_id); at != order.end()) order.erase(at);
  // Stops at 0, since an unsigned result below it would wrap to a huge total and make evict empty
  // the store.
  estimated_memory_bytes = estimate > estimated_memory_bytes ? 0 : estimated_memory_bytes - estimate;
  if (auto count = project_counts.find(project_id); count != project_counts.end()) {
    if (--count->second == 0) project_counts.erase(count);
  }
}

// Removes one record per turn and starts over until all limits hold. With a project limit of 2 and
// the records A1 B1 A2 A3 in insertion order, project A counts 3 and loses A1; only then are the
// global limits tested on the three left.
void InMemoryRequestDebugStore::Data::evict(const RequestDebuggerLimits& limits) {
  for (;;) {
    // Per-project pass: the oldest record of a project over its limit goes first.
    bool removed = false;
    for (const auto& [project_id, count] : project_counts) {
      if (count <= limits.project_record_limit) continue;
      // A copy, because remove_record may erase the map entry that project_id refers to.
      const Uuid over = project_id;
      auto oldest = std::find_if(order.begin(), order.end(), [&](const Uuid& id) {
        auto record = records.find(id);
        return record != records.end() && record->second.project_id == over;
      });
      if (oldest == order.end()) break;
      remove_record(Uuid(*oldest));
      removed = true;
      // The removal may have erased an element of project_counts, so this iteration cannot go on;
      // the outer loop begins a new one.
      break;
    }
    if (removed) continue;
    // Global pass: the oldest record overall while the count or the budget is exceeded.
    if (estimated_memory_bytes <= limits.memory_limit_bytes && records.size() <= limits.global_record_limit) return;
    if (order.empty()) return;
    remove_record(Uuid(order.front()));
  }
}

// Eviction takes the oldest first, so the new record goes last. Success does not promise that it
// is still stored: one whose estimate alone exceeds the budget is evicted too.
CoreResult<void> InMemoryRequestDebugStore::insert(CaptureRecord record) {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  // Checked before any part changes: a repeated id would be listed and counted twice while the map
  // kept one record.
  if (data->records.contains(record.capture_id))
    return CoreError::capture("调试记录ID重复：" + record.capture_id.to_string());
  const std::uint64_t estimate = estimate_memory_bytes(record);
  const Uuid id = record.capture_id;
  data->order.push_back(id);
  data->estimated_memory_bytes = saturating_add(data->estimated_memory_bytes, estimate);
  ++data->project_counts[record.project_id];
  data->records.emplace(id, std::move(record));
  data->evict(limits_or_defaults());
  return {};
}

// The shared path of the three completions: stamp the clock, let change fill in the outcome, then
// correct the byte total. The current status is not checked, so a later completion overwrites an
// earlier one.
template <class Change>
CoreResult<void> InMemoryRequestDebugStore::complete(const Uuid& capture_id, Change&& change) {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  auto it = data->records.find(capture_id);
  if (it == data->records.end()) return not_found(capture_id);
  CaptureRecord& record = it->second;
  const std::uint64_t before = estimate_memory_bytes(record);
  finish_clock(record);
  change(record);
  const std::uint64_t after = estimate_memory_bytes(record);
  std::uint64_t& total = data->estimated_memory_bytes;
  // Swaps the record's old share for its new one: total 5000, before 1500 and after 1800 give
  // 5300.
  total = total < before ? after : saturating_add(total - before, after);
  // Comes last, since it may remove this very record and leave the reference dangling.
  data->evict(limits_or_defaults());
  return {};
}

CoreResult<void> InMemoryRequestDebugStore::complete_with_response(const Uuid& capture_id,
                                                                  CaptureResponseCompletion completion) {
  return complete(capture_id, [&](CaptureRecord& r) {
    r.status = RequestExecutionStatus::completed;
    r.status_code = completion.status_code;
    r.response_headers = std::move(completion.response_headers);
    r.response_body = std::move(completion.response_body);
    // Details of an earlier failure must not stay beside a completed status.
    r.error_stage.reset();
    r.error_code.reset();
    r.error_message.reset();
  });
}

CoreResult<void> InMemoryRequestDebugStore::complete_with_error(const Uuid& capture_id,
                                                               CaptureErrorCompletion completion) {
  return complete(capture_id, [&](CaptureRecord& r) {
    r.status = RequestExecutionStatus::failed;
    r.error_stage = std::move(completion.error_stage);
    r.error_code = std::move(completion.error_code);
    r.error_message = std::move(completion.error_message);
  });
}

CoreResult<void> InMemoryRequestDebugStore::mark_cancelled(const Uuid& capture_id, std::string message) {
  return complete(capture_id, [&](CaptureRecord& r) {
    r.status = RequestExecutionStatus::cancelled;
    r.error_stage = "request";
    r.error_code = "REQUEST_CANCELLED";
    r.error_message = std::move(message);
  });
}

CoreResult<std::vector<CaptureRecordSummary>> InMemoryRequestDebugStore::list_summaries() const {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  std::vector<CaptureRecordSummary> out;
  out.reserve(data->order.size());
  // Walks the insertion order backwards, so the newest record comes first.
  for (auto it = data->order.rbegin(); it != data->order.rend(); ++it) {
    if (auto record = data->records.find(*it); record != data->records.end()) out.push_back(summary_of(record->second));
  }
  return out;
}

CoreResult<std::vector<CaptureRecordSummary>> InMemoryRequestDebugStore::list_project_summaries(
    const Uuid& project_id) const {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  std::vector<CaptureRecordSummary> out;
  for (auto it = data->order.rbegin(); it != data->order.rend(); ++it) {
    auto record = data->records.find(*it);
    if (record != data->records.end() && record->second.project_id == project_id)
      out.push_back(summary_of(record->second));
  }
  return out;
}

// Copies the whole record, stored bodies included, so the result outlives a later eviction.
CoreResult<std::optional<CaptureRecord>> InMemoryRequestDebugStore::get(const Uuid& capture_id) const {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  auto it = data->records.find(capture_id);
  if (it == data->records.end()) return std::optional<CaptureRecord>{};
  return std::optional<CaptureRecord>{it->second};
}

CoreResult<std::optional<CaptureRecordSummary>> InMemoryRequestDebugStore::summary(const Uuid& capture_id) const {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  auto it = data->records.find(capture_id);
  if (it == data->records.end()) return std::optional<CaptureRecordSummary>{};
  return std::optional<CaptureRecordSummary>{summary_of(it->second)};
}

CoreResult<bool> InMemoryRequestDebugStore::remove(const Uuid& capture_id) {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  // remove_record is silent about an unknown id, so the answer is settled here under the same
  // lock.
  if (!data->records.contains(capture_id)) return false;
  data->remove_record(capture_id);
  return true;
}

CoreResult<CaptureStats> InMemoryRequestDebugStore::stats() const {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  const RequestDebuggerLimits limits = limits_or_defaults();
  // Filled by position, so it depends on the member order of CaptureStats.
  return CaptureStats{data->records.size(),        data->estimated_memory_bytes, limits.global_record_limit,
                      limits.project_record_limit, limits.memory_limit_bytes,    limits.body_preview_limit_bytes};
}

CoreResult<void> InMemoryRequestDebugStore::set_limits(const RequestDebuggerLimits& limits) {
  if (auto valid = validate_limits(limits); !valid) return valid;
  {
    auto stored = limits_.write();
    if (stored.poisoned()) return CoreError::capture("Capture限制写锁已经损坏");
    *stored = limits;
  }
  // The limits lock is released before the data lock is taken: the two are never held in the
  // opposite order.
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  data->evict(limits_or_defaults());
  return {};
}

CoreResult<void> InMemoryRequestDebugStore::clear_project(const Uuid& project_id) {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  // The ids are gathered first, because remove_record erases from order and would invalidate a
  // loop over it.
  std::vector<Uuid> ids;
  for (const Uuid& id : data->order) {
    auto record = data->records.find(id);
    if (record != data->records.end() && record->second.project_id == project_id) ids.push_back(id);
  }
  for (const Uuid& id : ids) data->remove_record(id);
  return {};
}

// A fresh value resets records, order, counts and byte total in one step; the limits live apart
// and stay.
CoreResult<void> InMemoryRequestDebugStore::clear_all() {
  auto data = data_.lock();
  if (data.poisoned()) return damaged();
  *data = Data{};
  return {};
}

}  // namespace vuru::core::capture
