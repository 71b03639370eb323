#pragma once
// Serving the published document portal from this device: the snapshot of the published version
// (built from its encrypted file after the local publish state and both digests are checked, then
// kept in the service's snapshot cache) and the answer to one tunnelled portal request.
//
// Everything here is blocking and read-only: it runs on the blocking pool, writes no file and
// sends nothing. The page and OpenAPI renderings come from a PortalRenderer, so a deployment (or a
// test) decides how the page is made; the snapshot stores what it returns.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_document/service.hpp"
#include "core/document_exchange/portal_page.hpp"
#include "core/tunnel_http/forwarder.hpp"

namespace vuru::core::api_document {

inline constexpr std::string_view kPortalProductName = "Vexlin Vuru";

// What a renderer makes of a published workspace.
struct PortalRendering {
  std::string page;
  std::string content_security_policy;
  std::string openapi_json;
};
using PortalRenderer =
    std::function<CoreResult<PortalRendering>(const boost::json::value& workspace, const document_exchange::PortalPageInfo& info)>;

// The production renderer: the document exchange's portal page and OpenAPI JSON.
CoreResult<PortalRendering> render_portal(const boost::json::value& workspace,
                                          const document_exchange::PortalPageInfo& info);

// A UUID member of a portal request; "<member> 不是有效 UUID" / "<member> 不能是 Nil UUID".
CoreResult<Uuid> parse_portal_uuid(std::string_view member, std::string_view text);
// Whether an If-None-Match header names the entity tag ("*", the tag, or W/ and the tag).
bool if_none_match_hits(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view entity_tag);
// (content type, body) of a snapshot path, or nothing.
std::optional<std::pair<std::string_view, const std::string*>> portal_resource_for_path(const PortalSnapshot& snapshot,
                                                                                       std::string_view path);
// The page title: the name given, else the workspace's trimmed "title"; nothing when both are empty.
std::optional<std::string> portal_title(std::optional<std::string> name, const boost::json::value& workspace);

// The snapshot of the published state (document, version, revision) the metadata must describe.
CoreResult<std::shared_ptr<const PortalSnapshot>> prepare_portal_snapshot(
    const ApiDocumentService& service, const Uuid& user_id, const Uuid& project_id, const Uuid& document_id,
    const Uuid& version_id, std::uint64_t portal_revision, const PortalRenderer& renderer = render_portal);

// The answer to one tunnelled portal request, at most `max_body` bytes of resource.
CoreResult<tunnel_http::PortalResponse> serve_portal_resource(const ApiDocumentService& service, const Uuid& user_id,
                                                              const tunnel_http::PortalRequest& request,
                                                              std::uint64_t max_body,
                                                              const PortalRenderer& renderer = render_portal);

// The HTTP workers' portal server over the document service.
class DocumentPortalServer final : public tunnel_http::PortalServer {
 public:
  explicit DocumentPortalServer(std::shared_ptr<ApiDocumentService> service, PortalRenderer renderer = render_portal)
      : service_(std::move(service)), renderer_(std::move(renderer)) {}
  CoreResult<tunnel_http::PortalResponse> serve(const Uuid& user_id, const tunnel_http::PortalRequest& request,
                                                std::uint64_t max_response_body_size) override {
    return serve_portal_resource(*service_, user_id, request, max_response_body_size, renderer_);
  }
  const PortalRenderer& renderer() const noexcept { return renderer_; }

 private:
  std::shared_ptr<ApiDocumentService> service_;
  PortalRenderer renderer_;
};

}  // namespace vuru::core::api_document
