#pragma once
// The diagnostics run: one fixed sequence of checks over the application's services and what the
// session shows, whose rows make up the report. A failing check is a row; the run itself never
// fails.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "core/diagnostics/report.hpp"
#include "desktop/diagnostics/diagnostics_setup.hpp"

namespace vuru::desktop {
struct AppServices;
struct AppSnapshot;
}
namespace vuru::desktop::update {
class UpdateStateSlot;
}
namespace vuru::desktop::resource_monitor {
class ResourceMonitor;
}

namespace vuru::desktop::diagnostics {

// What a run reads of the session beside the services.
struct SessionView {
  std::function<bool()> is_online;  // whether the session is online now
  std::function<boost::asio::awaitable<AppSnapshot>()> snapshot;  // the state's snapshot
};

// The rows in order: configuration (client_configuration, or the five network rows),
// contract_integrity, agent_runtime (and worker_runtime when the agent is ready), event_channel,
// the three local-routing rows, document_encryption, notification_sync, updater_runtime,
// application_data, content_workspace, resource_usage, event_credential. The memory sample, the
// network probes and the event credential run together, and the whole run ends by the setup's
// run deadline; the fresh memory sample is published before the rows are built.
boost::asio::awaitable<core::diagnostics::DiagnosticsReport> collect_report(const AppServices& services,
                                                                             const SessionView& session,
                                                                             update::UpdateStateSlot& update_state,
                                                                             resource_monitor::ResourceMonitor& monitor,
                                                                             const DiagnosticsSetup& setup);

}  // namespace vuru::desktop::diagnostics
