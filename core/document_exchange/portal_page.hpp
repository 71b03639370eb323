#pragma once
// The document portal: one self-contained HTML page (shell, inline stylesheet, inline data and
// page script) for a published document workspace, and the Content-Security-Policy that admits
// exactly its three inline blocks by their SHA-256 hashes.
//
// The data is what a public page may show: example entries, field examples and schema examples
// with credential-like names are redacted, and an operation whose snippets cannot be made is
// shown without them.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/document_exchange/snippets.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::string_view kPortalOriginToken = "__VEXLIN_VURU_PORTAL_ORIGIN__";

struct PortalPageInfo {
  std::string project_name;
  std::string version_label;
  std::string product_name;
  std::string download_url;
};

struct PortalPage {
  std::string html;
  std::string content_security_policy;
};

CoreResult<PortalPage> build_portal_page(const boost::json::value& document, const PortalPageInfo& info);
// The five snippets of one operation against the placeholder origin, in language order.
CoreResult<std::vector<DocumentSnippet>> generate_portal_snippets(const boost::json::value& document,
                                                                  std::string_view operation_id);
// The same for an operation already found.
CoreResult<std::vector<DocumentSnippet>> portal_snippets_for(const boost::json::value& operation);
// A copy of the operations with credentials replaced by "<redacted>" (names as in
// core/common/credential_names.hpp): the examples of fields and the values of example query and
// header entries with a credential name; members with a credential name at any depth of field
// examples and of example requests and responses (their bodies); and in the request and response
// schemas what portal_visible_workspace hides in a schema.
boost::json::array redact_portal_operations(const boost::json::array& operations);
// A copy of the workspace as a public visitor may see it, the one copy every portal resource
// (page, document JSON, OpenAPI JSON) is made from: the operations redacted as above, and in every
// JSON Schema (request, response and model schemas) the example data (example, examples,
// default) of credential-like properties, and members with a credential name inside the data
// (example, examples, default, enum, const) of any schema, replaced by "<redacted>".
boost::json::value portal_visible_workspace(boost::json::value workspace);

std::string html_escape(std::string_view text);
std::string csp_hash(std::string_view text);

}  // namespace vuru::core::document_exchange
