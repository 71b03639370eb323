#pragma once
// The document commands' shared operations: the portal publish (the body of document_publish)
// and the device report after a workspace save or import. The argument checks and the online
// guard are in document_command_frame.hpp.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "core/api_document/service.hpp"
#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/error/command_error.hpp"
#include "desktop/commands/document_command_frame.hpp"

namespace vuru::desktop::commands::document_commands {

// document_publish: holds the shared side of the document gate throughout, then the guard, the
// session, the two identifiers (project first) and the publish itself.
boost::asio::awaitable<core::Result<core::api_document::DocumentProjectOverview, core::CommandError>> publish_version(
    const DocumentContext& context, std::string_view project_id, std::string_view version_id);

// After a workspace save or import: when online, the device report; a failure is only logged.
boost::asio::awaitable<void> report_device_state_after_save(const DocumentContext& context, core::Uuid user_id,
                                                            core::Uuid device_id, core::Uuid project_id);

}  // namespace vuru::desktop::commands::document_commands
