#pragma once
// The checkpoint: the project's workspace turned into an immutable encrypted version, registered
// with the document service, written to versions/<id>.vxedoc and, when asked, uploaded to the
// address the service authorises, then completed and followed by the device report.
//
// Every write to the service sends the document revision read immediately before it. The object
// PUT goes out on the document service's own HTTP client with only the authorisation's headers:
// no bearer token, no default Accept, no Expect.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/api_document/command_requests.hpp"
#include "core/api_document/server_calls.hpp"
#include "core/net/url.hpp"

namespace vuru::core::api_document {

inline constexpr std::string_view kObjectMismatchMessage = "文档对象授权与当前加密版本不匹配";
inline constexpr std::string_view kUnsafeObjectUrlMessage = "文档同步授权地址不符合安全要求";
inline constexpr std::string_view kUnsafeObjectHeaderMessage = "文档对象授权包含不允许的请求头";

// Surrounding white space removed; nothing when nothing is left.
std::optional<std::string> trim_optional_text(std::optional<std::string> text);

// The authorisation covers `version_id`, `method` byte for byte, lapses strictly after `now`,
// and names the SHA-256 (lowercase hex, byte for byte) and size of `object`.
CoreResult<void> check_object_authorization(const ProjectApiDocumentObjectAuthorizationResponse& authorization,
                                            const Uuid& version_id, std::string_view method,
                                            std::string_view object, const Timestamp& now);

// An https URL with a host, no user name, password or fragment (a query is allowed).
CoreResult<net::Url> validate_sync_authorization_url(std::string_view url);

// The authorisation's headers in their order, refusing names the transfer must never carry
// (Host, Authorization, Cookie and the hop-by-hop ones).
CoreResult<net::HttpHeaders> object_upload_headers(const ProjectApiDocumentObjectAuthorizationResponse& authorization);

// PUTs `object` to the checked address; a status outside 200..299 fails
// ("文档加密对象上传失败：HTTP <status>"). The PUT is never repeated.
boost::asio::awaitable<CoreResult<void>> put_version_object(const ApiDocumentService& service,
                                                            const ProjectApiDocumentObjectAuthorizationResponse& authorization,
                                                            const net::Url& url, std::string object);

// The service's notion of now for expiry checks (the session's clock when there is one).
Timestamp document_now(const ApiDocumentService& service);

// The checkpoint as the command runs it. Result: the new version as the metadata holds it at the end.
boost::asio::awaitable<CoreResult<DocumentLocalVersion>> upload_new_version(const ApiDocumentService& service,
                                                                            DocumentSessionIdentity identity,
                                                                            Uuid project_id,
                                                                            DocumentCheckpointCommandRequest request);

}  // namespace vuru::core::api_document
