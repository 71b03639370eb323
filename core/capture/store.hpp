#pragma once
// The capture store: capture records in memory only, bounded by a record limit for all projects,
// one per project and a memory budget; the oldest inserted records are evicted first.
//
// RequestDebugStore is the interface, InMemoryRequestDebugStore its one implementation. Every
// operation may be called from any thread and returns copies; errors are CoreError::Capture.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/capture/record.hpp"
#include "core/error/core_error.hpp"
#include "core/sync/poisonable.hpp"

namespace vuru::core::capture {

struct RequestDebuggerLimits {
  std::uint64_t global_record_limit = 500;
  std::uint64_t project_record_limit = 200;
  std::uint64_t memory_limit_bytes = 134217728;  // 128 MiB
  std::uint64_t body_preview_limit_bytes = 262144;  // 256 KiB

  friend bool operator==(const RequestDebuggerLimits&, const RequestDebuggerLimits&) = default;
};

// The first broken rule as CoreError::Capture; equal values pass.
CoreResult<void> validate_limits(const RequestDebuggerLimits& limits);

class RequestDebugStore {
 public:
  virtual ~RequestDebugStore() = default;

  // Adds an in-progress record and evicts; a capture id already held is refused.
  virtual CoreResult<void> insert(CaptureRecord record) = 0;
  // Completions set completed_at and duration_ms and evict; an unknown id is refused.
  virtual CoreResult<void> complete_with_response(const Uuid& capture_id, CaptureResponseCompletion completion) = 0;
  virtual CoreResult<void> complete_with_error(const Uuid& capture_id, CaptureErrorCompletion completion) = 0;
  virtual CoreResult<void> mark_cancelled(const Uuid& capture_id, std::string message) = 0;
  // Newest first.
  virtual CoreResult<std::vector<CaptureRecordSummary>> list_summaries() const = 0;
  virtual CoreResult<std::vector<CaptureRecordSummary>> list_project_summaries(const Uuid& project_id) const = 0;
  virtual CoreResult<std::optional<CaptureRecord>> get(const Uuid& capture_id) const = 0;
  // A record's summary without copying its headers and bodies; none when it is not held.
  virtual CoreResult<std::optional<CaptureRecordSummary>> summary(const Uuid& capture_id) const = 0;
  // True when a record was removed.
  virtual CoreResult<bool> remove(const Uuid& capture_id) = 0;
  virtual CoreResult<CaptureStats> stats() const = 0;
  // Validates, stores and evicts at once.
  virtual CoreResult<void> set_limits(const RequestDebuggerLimits& limits) = 0;
  virtual CoreResult<void> clear_project(const Uuid& project_id) = 0;
  virtual CoreResult<void> clear_all() = 0;
};

class InMemoryRequestDebugStore final : public RequestDebugStore {
 public:
  // Fails (making no store) when the limits are invalid.
  static CoreResult<std::shared_ptr<InMemoryRequestDebugStore>> create(RequestDebuggerLimits limits);

  CoreResult<void> insert(CaptureRecord record) override;
  CoreResult<void> complete_with_response(const Uuid& capture_id, CaptureResponseCompletion completion) override;
  CoreResult<void> complete_with_error(const Uuid& capture_id, CaptureErrorCompletion completion) override;
  CoreResult<void> mark_cancelled(const Uuid& capture_id, std::string message) override;
  CoreResult<std::vector<CaptureRecordSummary>> list_summaries() const override;
  CoreResult<std::vector<CaptureRecordSummary>> list_project_summaries(const Uuid& project_id) const override;
  CoreResult<std::optional<CaptureRecord>> get(const Uuid& capture_id) const override;
  CoreResult<std::optional<CaptureRecordSummary>> summary(const Uuid& capture_id) const override;
  CoreResult<bool> remove(const Uuid& capture_id) override;
  CoreResult<CaptureStats> stats() const override;
  CoreResult<void> set_limits(const RequestDebuggerLimits& limits) override;
  CoreResult<void> clear_project(const Uuid& project_id) override;
  CoreResult<void> clear_all() override;

  void poison_data_for_test() noexcept { data_.poison_for_test(); }
  void poison_limits_for_test() noexcept { limits_.poison_for_test(); }

 private:
  struct Data {
    std::deque<Uuid> order;  // oldest inserted at the front
    std::unordered_map<Uuid, CaptureRecord> records;
    std::unordered_map<Uuid, std::uint64_t> project_counts;  // only counts above 0
    std::uint64_t estimated_memory_bytes = 0;

    void remove_record(const Uuid& capture_id);
    void evict(const RequestDebuggerLimits& limits);
  };

  explicit InMemoryRequestDebugStore(RequestDebuggerLimits limits) : limits_{limits} {}
  RequestDebuggerLimits limits_or_defaults() const;
  template <class Change>
  CoreResult<void> complete(const Uuid& capture_id, Change&& change);

  sync::PoisonableRw<RequestDebuggerLimits> limits_;
  mutable sync::PoisonableMutex<Data> data_;
};

}  // namespace vuru::core::capture
