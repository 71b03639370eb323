#pragma once
// Publishing one local version to the project's document portal: the claim in the local
// metadata and its report, the publish request, and either the rollback of the claim (reported
// again) or the service's answer stored with the project's snapshots evicted and a new one warmed.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "core/api_document/portal_serving.hpp"
#include "core/api_document/server_calls.hpp"

namespace vuru::core::api_document {

inline constexpr std::size_t kPortalNameMaxCharacters = 128;

// Warms the snapshot of the published state on a blocking thread; failures are logged, never
// returned.
boost::asio::awaitable<void> refresh_local_portal(std::shared_ptr<const ApiDocumentService> service, Uuid user_id,
                                                  Uuid project_id, Uuid document_id, Uuid version_id,
                                                  std::uint64_t portal_revision,
                                                  PortalRenderer renderer = render_portal);

// The publish after the command's guards (gate, online mode, session, argument parsing).
boost::asio::awaitable<CoreResult<DocumentProjectOverview>> publish_local_version(
    std::shared_ptr<const ApiDocumentService> service, DocumentSessionIdentity identity, Uuid project_id,
    Uuid version_id, PortalRenderer renderer = render_portal);

}  // namespace vuru::core::api_document
