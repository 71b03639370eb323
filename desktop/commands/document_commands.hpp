#pragma once
// The document commands' shared pieces: the online guard, the identifier reader, the portal
// publish (the body of document_publish) and the device report after a workspace save or import.
// The IPC commands themselves are registered elsewhere.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/api_document/service.hpp"
#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"

namespace vuru::desktop {
class AppState;
}

namespace vuru::desktop::commands::document_commands {

inline constexpr std::string_view kDocumentOfflineMessage = "项目文档需要连接 Server";

// OFFLINE_ACCESS / ONLINE_AUTHENTICATION_REQUIRED (retryable) unless the working mode is online.
std::optional<core::CommandError> require_online(const AppState& state);
// INVALID_UUID (VALIDATION) naming the argument for text that is no UUID or the nil UUID.
core::Result<core::Uuid, core::CommandError> parse_uuid_arg(std::string_view name, std::string_view text);

// document_publish: holds the shared side of the document gate throughout, then the guard, the
// session, the two identifiers (project first) and the publish itself.
boost::asio::awaitable<core::Result<core::api_document::DocumentProjectOverview, core::CommandError>> publish_version(
    AppState& state, std::string_view project_id, std::string_view version_id);

// After a workspace save or import: when online, the device report; a failure is only logged.
boost::asio::awaitable<void> report_device_state_after_save(AppState& state, core::Uuid user_id, core::Uuid device_id,
                                                            core::Uuid project_id);

}  // namespace vuru::desktop::commands::document_commands
