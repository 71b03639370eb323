#pragma once
// What the application state's sequences (activation, sign-out, logout, quit, snapshot) use of
// the realtime session and of same-domain local routing. The subsystems that own them provide the
// implementations over their managers; until a subsystem is part of the build, AppState holds its
// idle implementation below, which reports the subsystem's initial state and has nothing to start
// or stop.
//
// Every operation may be called from any task; none of them throws.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/records.hpp"
#include "core/diagnostics/diagnostic_check.hpp"

namespace vuru::core::realtime {
class RealtimeManager;
}

namespace vuru::desktop {

class RealtimeControl {
 public:
  virtual ~RealtimeControl() = default;
  // Starts the realtime session for the signed-in account unless it runs; its error otherwise.
  virtual boost::asio::awaitable<core::CoreResult<void>> start() = 0;
  // Ends the running session (bounded by the manager's own wait); never fails.
  virtual boost::asio::awaitable<void> stop() = 0;
  // The connection state: the `realtime` member of the snapshot.
  virtual boost::asio::awaitable<boost::json::value> snapshot() = 0;
  // The realtime manager behind this control; null for the stand-ins without one.
  virtual std::shared_ptr<core::realtime::RealtimeManager> manager() const { return nullptr; }
  // Asks the service for one connection ticket and drops it (the diagnostics run's check); the
  // request's error otherwise. Without a realtime session behind it: InvalidConfig.
  virtual boost::asio::awaitable<core::CoreResult<void>> fetch_connection_ticket();
};

class LocalRoutingControl {
 public:
  virtual ~LocalRoutingControl() = default;
  // The status view: the `local_routing` member of the snapshot. Never fails.
  virtual boost::json::value status_view() = 0;
  // Stops same-domain routing and puts back the system proxy settings it changed, under the
  // manager's operation lock. A failure comes back as its text.
  virtual boost::asio::awaitable<core::Result<void, std::string>> stop_routing() = 0;
  // Removes the signed-in account's project domains from the PAC file and the route table.
  virtual boost::asio::awaitable<core::Result<void, std::string>> clear_account_routes() = 0;
  // Hands over the account (with whether its session is online) and its project tree, stores the
  // desired flag and starts, refreshes or stops routing to match. A failure comes back as its text.
  virtual boost::asio::awaitable<core::Result<void, std::string>> reconcile(
      std::optional<core::Uuid> account_id, std::optional<core::project_tree::ProjectTree> tree, bool available,
      bool desired) = 0;
  // Appends the three rows of category "local_environment" to a diagnostics report.
  virtual void append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>& checks) = 0;
};

// The connection state of a manager that never connected: phase "disconnected", the six counters
// 0, everything else null (members in the order of the realtime state record).
boost::json::object disconnected_realtime_state();

// The status of local routing as its manager starts: only `desired_enabled` from the settings,
// service "disabled", certificate "missing", counts 0, ports and texts null.
boost::json::object initial_local_routing_status(bool desired_enabled);

class IdleRealtime final : public RealtimeControl {
 public:
  boost::asio::awaitable<core::CoreResult<void>> start() override;
  boost::asio::awaitable<void> stop() override;
  boost::asio::awaitable<boost::json::value> snapshot() override;
};

class IdleLocalRouting final : public LocalRoutingControl {
 public:
  explicit IdleLocalRouting(bool desired_enabled) : desired_enabled_{desired_enabled} {}

  boost::json::value status_view() override;
  boost::asio::awaitable<core::Result<void, std::string>> stop_routing() override;
  boost::asio::awaitable<core::Result<void, std::string>> clear_account_routes() override;
  boost::asio::awaitable<core::Result<void, std::string>> reconcile(std::optional<core::Uuid> account_id,
                                                                   std::optional<core::project_tree::ProjectTree> tree,
                                                                   bool available, bool desired) override;
  void append_diagnostic_checks(std::vector<core::diagnostics::DiagnosticCheck>& checks) override;

 private:
  bool desired_enabled_;
};

}  // namespace vuru::desktop
