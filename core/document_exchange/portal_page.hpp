#pragma once
// The document portal: one self-contained HTML page (shell, inline stylesheet, inline data and
// page script) for a published document workspace, and the Content-Security-Policy that admits
// exactly its three inline blocks by their SHA-256 hashes.
//
// The data is what a public page may show: the credentials of the workspace are redacted (see
// portal_visible_workspace), and an operation whose snippets cannot be made is shown without them.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/document_exchange/snippets.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::document_exchange {

inline constexpr std::string_view kPortalOriginToken = "__VEXLIN_VURU_PORTAL_ORIGIN__";

// The member of the page data's object that stands for a number a JavaScript number would not
// show as written: {"$vexlin.number": "9007199254740993"}.
inline constexpr std::string_view kPortalNumberKey = "$vexlin.number";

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
// A copy of the operations with credentials replaced by "<redacted>", as portal_redaction.hpp
// describes: the data of credential-named fields and schemas and of their subschemas, the values
// of example query and header entries with a credential name, and inside the data of every field,
// schema and example (their bodies) the members with a credential name at any depth and the
// credentials of texts (JSON, form-encoded or free text); values plainly no secret stay.
boost::json::array redact_portal_operations(const boost::json::array& operations);
// A copy of the workspace as a public visitor may see it, the one copy every portal resource
// (page, document JSON, OpenAPI JSON) is made from: the operations redacted as above, and the
// data models the same way, a model named like a credential or reached only through credential
// schemas hidden as a credential schema.
boost::json::value portal_visible_workspace(boost::json::value workspace);

std::string csp_hash(std::string_view text);

}  // namespace vuru::core::document_exchange
