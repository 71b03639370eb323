#pragma once
// RequestDebugger: the one capture object of the application. It owns the capture store and adds
// the recording calls (CaptureHooks), the body preview cut, the pause switch and the per-project
// switches, the broadcast of every change, the links that tie a public replay back to the capture
// it came from, and the operations behind the capture commands.
//
// Every member may be called from any thread. Its locks (control, derivations) are each held for
// one step only, never together and never while the store is called; events are sent after every
// lock is released and never wait. Errors are CoreError::Capture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/capture/capture_hooks.hpp"
#include "core/capture/record.hpp"
#include "core/capture/store.hpp"
#include "core/error/core_error.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/poisonable.hpp"

namespace vuru::core::capture {

inline constexpr std::size_t kCaptureEventCapacity = 1024;
inline constexpr std::size_t kMaxCaptureDerivations = 256;

class RequestDebugger final : public CaptureHooks {
 public:
  using Events = sync::Broadcast<CaptureChangeEvent>;

  // Default limits, unpaused, nothing disabled, no derivations.
  static std::shared_ptr<RequestDebugger> new_default();
  explicit RequestDebugger(std::shared_ptr<InMemoryRequestDebugStore> store);
  RequestDebugger(const RequestDebugger&) = delete;
  RequestDebugger& operator=(const RequestDebugger&) = delete;

  // A receiver of every change sent from now on (the last 1024 are held for it).
  Events::Receiver subscribe() const { return events_.subscribe(); }

  // The first min(limit, size) bytes with the size and the truncated flag.
  CaptureBody body_preview(std::string_view body) const;

  // CaptureHooks. Failures are logged, never returned.
  std::uint64_t body_preview_limit() const override;
  bool may_record(const Uuid& project_id) const override;
  std::optional<Uuid> begin_record(CaptureRecordStart start) override;
  void complete_with_response(const Uuid& capture_id, CaptureResponseCompletion completion) override;
  void complete_with_error(const Uuid& capture_id, CaptureErrorCompletion completion) override;
  void mark_cancelled(const Uuid& capture_id, std::string message) override;

  // Before a replay goes out through the public vuru: the tunnelled request that comes back with
  // `developer_request_id` inherits the origin capture and its source address (once).
  CoreResult<void> register_derivation(const Uuid& developer_request_id, const Uuid& origin_capture_id);

  CoreResult<std::optional<CaptureRecord>> get_record(const Uuid& capture_id) const { return store_->get(capture_id); }
  CoreResult<CaptureStats> stats() const { return store_->stats(); }
  // Sends "deleted" when a record was removed.
  CoreResult<bool> remove(const Uuid& capture_id);
  // Send "project_cleared" / "all_cleared" after every successful call; clear_all also forgets
  // the derivations.
  CoreResult<void> clear_project(const Uuid& project_id);
  CoreResult<void> clear_all();

  CoreResult<CaptureControlState> control_state() const;
  // Send "control_changed" only when the state changed.
  CoreResult<CaptureControlState> set_paused(bool paused);
  CoreResult<CaptureControlState> set_project_enabled(const Uuid& project_id, bool enabled);

  // Validates, hands the limits to the store (which evicts at once) and returns its statistics.
  CoreResult<CaptureStats> apply_limits(const RequestDebuggerLimits& limits);

  const RequestDebugStore& store() const noexcept { return *store_; }

  std::size_t derivation_count_for_test() const;
  void poison_control_for_test() noexcept { control_.poison_for_test(); }
  void poison_derivations_for_test() noexcept { derivations_.poison_for_test(); }
  InMemoryRequestDebugStore& store_for_test() noexcept { return *store_; }

 private:
  struct Control {
    bool paused = false;
    std::unordered_set<Uuid> disabled_project_ids;
    CaptureControlState snapshot() const;
  };
  struct CaptureDerivation {
    std::string origin_source_ip;
    Uuid origin_capture_id;
  };
  using Derivations = std::unordered_map<Uuid, CaptureDerivation>;

  template <class Change>
  CoreResult<CaptureControlState> change_control(Change&& apply);
  void publish_update(const Uuid& capture_id);
  void send(CaptureChangeEvent event) const { events_.send(std::move(event)); }

  std::shared_ptr<InMemoryRequestDebugStore> store_;
  Events::Sender events_{kCaptureEventCapacity};
  std::atomic<std::uint64_t> body_preview_limit_bytes_;
  mutable sync::PoisonableMutex<Control> control_;
  sync::PoisonableMutex<Derivations> derivations_;
};

}  // namespace vuru::core::capture
