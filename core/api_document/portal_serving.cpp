/*
 * Answers a portal request by validating it, obtaining the snapshot of the published state and
 * choosing one of its three bodies. Preparing a snapshot checks the local metadata first, then the
 * cache; only a miss takes the build lock, after which cache and metadata are checked again before
 * the file is read, verified, decrypted and rendered. A request that no longer matches the
 * published state ends in an error, even if its snapshot is still cached.
 */
#include "core/api_document/portal_serving.hpp"

#include <algorithm>

#include "core/api_document/errors.hpp"
#include "core/api_document/files.hpp"
#include "core/api_document/model.hpp"
#include "core/api/product_profile.hpp"
#include "core/common/ascii.hpp"
#include "core/common/sha256.hpp"
#include "core/common/text.hpp"
#include "core/common/utf8.hpp"
#include "core/document_exchange/export_pipeline.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api_document {
namespace {

constexpr std::string_view kPortalPathInvalid = "API_DOCUMENT_PATH_INVALID";
// Covers a publish state that differs from the request, a failed digest and a body over the
// response limit.
constexpr std::string_view kPortalNotReady = "API_DOCUMENT_NOT_READY";
constexpr std::string_view kPortalNotFound = "API_DOCUMENT_RESOURCE_NOT_FOUND";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";

// An absent optional never equals a value, so a project without a recorded publish is not ready.
// All three must match: with revision 5 stored, a request for revision 4 is refused.
bool ready_for(const DocumentLocalMetadata& m, const Uuid& document_id, const Uuid& version_id, std::uint64_t revision) {
  return m.local_document_id == document_id && m.local_published_version_id == version_id &&
         m.local_portal_revision == revision;
}

// The pointer leads into the versions of the given record, so it is valid only while that record
// lives and its vector is unchanged.
const DocumentLocalVersion* version_in(const DocumentLocalMetadata& m, const Uuid& version_id) {
  auto found = std::ranges::find_if(m.versions, [&](const DocumentLocalVersion& v) { return v.version_id == version_id; });
  return found == m.versions.end() ? nullptr : &*found;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = trim_unicode_whitespace(*text);
  // Blank text counts as absent, which lets the callers' value_or fall back to the default
  // wording.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

CoreResult<PortalRendering> render_portal(const boost::json::value& workspace,
                                          const document_exchange::PortalPageInfo& info) {
  VURU_TRY(page, document_exchange::build_portal_page(workspace, info));
  VURU_TRY(openapi, document_exchange::openapi_json_bytes(workspace));
  return PortalRendering{std::move(page.html), std::move(page.content_security_policy), std::move(openapi)};
}

CoreResult<Uuid> parse_portal_uuid(std::string_view member, std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return error_with_code(kPortalPathInvalid, std::string(member) + " 不是有效 UUID");
  // The nil UUID is well formed and passes the parse, so it needs its own refusal.
  if (id->is_nil()) return error_with_code(kPortalPathInvalid, std::string(member) + " 不能是 Nil UUID");
  return *id;
}

bool if_none_match_hits(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view entity_tag) {
  for (const auto& [name, value] : headers) {
    // Header names compare without regard to case; a value that is not valid UTF-8 is passed over
    // as if the header were not there.
    if (ascii_lower(name) != "if-none-match" || !core::is_valid_utf8(value)) continue;
    std::string_view rest = value;
    // Takes one comma-separated candidate per turn. For the tag "b" and the value "a", W/"b" the
    // first turn misses, the second trims the blank, strips W/ and matches. The quotes belong to
    // the tag and are compared too.
    for (;;) {
      const auto comma = rest.find(',');
      std::string_view candidate = trim_unicode_whitespace(rest.substr(0, comma));
      if (candidate == "*" || candidate == entity_tag) return true;
      if (candidate.starts_with("W/") && trim_unicode_whitespace(candidate.substr(2)) == entity_tag) return true;
      // Must leave before the next line: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The body pointer leads into the snapshot, which the caller must keep alive while using it. Paths
// match exactly, so the query has to be cut off beforehand.
std::optional<std::pair<std::string_view, const std::string*>> portal_resource_for_path(const PortalSnapshot& snapshot,
                                                                                       std::string_view path) {
  if (path == "/_vexlin-doc" || path == "/_vexlin-doc/") return std::make_pair(kHtml, &snapshot.page);
  if (path == "/_vexlin-doc/openapi.json") return std::make_pair(kJson, &snapshot.openapi_json);
  if (path == "/_vexlin-doc/document.json") return std::make_pair(kJson, &snapshot.document_json);
  return std::nullopt;
}

std::optional<std::string> portal_title(std::optional<std::string> name, const boost::json::value& workspace) {
  // The name is returned as given; trimming it is up to the caller.
  if (name && !name->empty()) return name;
  if (workspace.is_object()) {
    // A title that is not a string is ignored, as is a blank one.
    if (const auto* title = workspace.get_object().if_contains("title"); title != nullptr && title->is_string()) {
      auto trimmed = trim_unicode_whitespace(std::string_view(title->get_string()));
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

CoreResult<std::shared_ptr<const PortalSnapshot>> prepare_portal_snapshot(
    const ApiDocumentService& service, const Uuid& user_id, const Uuid& project_id, const Uuid& document_id,
    const Uuid& version_id, std::uint64_t portal_revision, const PortalRenderer& renderer) {
  VURU_TRY(first, service.load_local_metadata(user_id, project_id));
  if (!ready_for(first, document_id, version_id, portal_revision)) {
    return error_with_code(kPortalNotReady, "当前设备尚未准备所请求的 Portal 发布快照");
  }
  const DocumentLocalVersion* listed = version_in(first, version_id);
  if (listed == nullptr) return error_with_code(kPortalNotFound, "Portal 发布版本不在当前设备");
  // Copied so that the later checks and the page labels rest on the entry as first read, even
  // though the metadata is loaded a second time.
  const DocumentLocalVersion version = *listed;
  // Content hash, project name and portal revision are part of the key, so a publish that changes
  // one of them misses the old snapshot and builds a new one.
  const PortalSnapshotKey key{version.version_content_hash, version.project_name_snapshot, user_id, project_id,
                              document_id, version_id, portal_revision};
  // A hit needs no build lock, but comes only after the metadata check above.
  if (auto hit = service.cached_portal_snapshot(key)) return hit;

  // Declared before the guard and so destroyed after it, which keeps the handle to the mutex until
  // the guard has unlocked.
  const auto build_lock = service.portal_build_lock(user_id, project_id);
  std::lock_guard building{*build_lock};
  // Another request may have built the same snapshot while this one waited for the lock.
  if (auto hit = service.cached_portal_snapshot(key)) return hit;

  // The wait can be long enough for another publish to finish, so the first reading may be out of
  // date.
  VURU_TRY(second, service.load_local_metadata(user_id, project_id));
  if (!ready_for(second, document_id, version_id, portal_revision)) {
    return error_with_code(kPortalNotReady, "Portal 发布状态已经变化");
  }
  const DocumentLocalVersion* again = version_in(second, version_id);
  if (again == nullptr) return error_with_code(kPortalNotFound, "Portal 发布版本元数据不存在");
  if (again->version_content_hash != version.version_content_hash) {
    return error_with_code(kPortalNotReady, "Portal 发布版本元数据已经变化");
  }

  auto bytes = read_file(service.version_file_path(user_id, project_id, version_id));
  if (!bytes) {
    // Only a missing file is reported as not found; other read errors are passed on unchanged.
    if (is_not_found(bytes.error())) return error_with_code(kPortalNotFound, "Portal 发布版本不存在于当前设备");
    return std::move(bytes).error();
  }
  // Checks the encrypted bytes before decrypting, so a truncated or replaced file stops here.
  if (sha256_hex(*bytes) != version.encrypted_object_hash) {
    return error_with_code(kPortalNotReady, "Portal 发布版本密文摘要校验失败");
  }
  VURU_TRY(plaintext, service.decrypt_package(user_id, project_id, "version:" + version_id.to_string(), *bytes));
  // Ties the decrypted text to the hash that also stands in the cache key and the entity tag.
  if (sha256_hex(plaintext) != version.version_content_hash) {
    return error_with_code(kPortalNotReady, "Portal 发布版本正文摘要校验失败");
  }
  auto parsed = json::parse_value(plaintext);
  if (!parsed) return CoreError{std::move(parsed).error()};
  if (auto valid = validate_workspace(project_id, *parsed); !valid) return std::move(valid).error();

  // The visitor gets one redacted copy of the workspace: the page, document.json and openapi.json
  // all come from it, so no resource shows what the page hides.
  const boost::json::value visible = document_exchange::portal_visible_workspace(std::move(*parsed));
  VURU_TRY(document_json, canonical_json_text(visible));
  document_exchange::PortalPageInfo info;
  // Tries the name stored at publish, then the workspace title, then a fixed word: a blank name
  // with the title " Orders " gives "Orders". The title is read from the redacted copy.
  info.project_name = portal_title(trimmed_or_none(version.project_name_snapshot), visible).value_or("项目");
  info.version_label = trimmed_or_none(version.display_label).value_or("正式发布版本");
  info.product_name = std::string(kPortalProductName);
  info.download_url = std::string(api::PRODUCTION_PROFILE.network.download_root);
  VURU_TRY(rendering, renderer(visible, info));

  auto snapshot = std::make_shared<PortalSnapshot>();
  snapshot->page = std::move(rendering.page);
  snapshot->document_json = std::move(document_json);
  snapshot->openapi_json = std::move(rendering.openapi_json);
  snapshot->content_security_policy = std::move(rendering.content_security_policy);
  // Needs the three bodies in place, as the cache charges this number against its byte limit.
  snapshot->total_bytes = portal_snapshot_bytes(*snapshot);
  // Hashing the bodies as well as the ids changes the tag when a renderer produces different
  // output for the same version. One tag serves all three resources.
  const std::string tag_text = version_id.to_string() + ":" + version.version_content_hash + ":" +
                               std::to_string(portal_revision) + ":" + document_id.to_string() + ":" +
                               sha256_hex(snapshot->page) + ":" + sha256_hex(snapshot->document_json) + ":" +
                               sha256_hex(snapshot->openapi_json);
  snapshot->entity_tag = "\"" + sha256_hex(tag_text) + "\"";
  std::shared_ptr<const PortalSnapshot> shared = std::move(snapshot);
  // Stored while the build lock is still held, so a waiting request finds it at its second lookup.
  // The caller receives the snapshot whether or not the cache keeps it.
  service.store_portal_snapshot(key, shared);
  return shared;
}

CoreResult<tunnel_http::PortalResponse> serve_portal_resource(const ApiDocumentService& service, const Uuid& user_id,
                                                              const tunnel_http::PortalRequest& request,
                                                              std::uint64_t max_body, const PortalRenderer& renderer) {
  if (!request.body.empty()) return error_with_code(kPortalPathInvalid, "Portal 资源请求不能包含 Body");
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") {
    return error_with_code(kPortalPathInvalid, "Portal 不支持该请求方法");
  }
  VURU_TRY(project_id, parse_portal_uuid("project_id", request.project_id));
  VURU_TRY(document_id, parse_portal_uuid("document_id", request.document_id));
  VURU_TRY(version_id, parse_portal_uuid("document_version_id", request.document_version_id));
  std::string_view path = request.public_path_and_query;
  // Without a question mark find returns npos and the whole path stays;
  // "/_vexlin-doc/openapi.json?v=2" becomes "/_vexlin-doc/openapi.json".
  path = path.substr(0, path.find('?'));
  VURU_TRY(snapshot, prepare_portal_snapshot(service, user_id, project_id, document_id, version_id,
                                             request.document_portal_revision, renderer));
  const auto resource = portal_resource_for_path(*snapshot, path);
  if (!resource) return error_with_code(kPortalNotFound, "Portal 资源不存在");
  // Refers into the snapshot, which the local shared pointer keeps alive even if the cache evicts
  // it.
  const std::string& body = *resource->second;
  // Tested before the method is looked at, so HEAD, OPTIONS and a would-be 304 are refused for an
  // oversized resource too.
  if (body.size() > max_body) return error_with_code(kPortalNotReady, "Portal 文档超过当前响应限制");

  tunnel_http::PortalResponse response;
  if (method == "OPTIONS") {
    response.status = 204;
  } else {
    if (if_none_match_hits(request.headers, snapshot->entity_tag)) {
      response.status = 304;
    } else {
      response.status = 200;
      // HEAD leaves the body empty, yet the length header below still gives the full size: a page
      // of 5000 bytes yields no body and content-length 5000.
      if (method == "GET") response.body = body;
    }
  }
  response.headers = {
      {"content-type", std::string(resource->first)},
      {"cache-control", "no-store, max-age=0"},
      {"etag", snapshot->entity_tag},
      {"allow", "GET, HEAD, OPTIONS"},
      {"x-content-type-options", "nosniff"},
      {"referrer-policy", "no-referrer"},
      {"x-frame-options", "DENY"},
      {"permissions-policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()"},
      {"content-security-policy", snapshot->content_security_policy},
  };
  // Left out for 204 and 304, which carry no body.
  if (response.status == 200) response.headers.emplace_back("content-length", std::to_string(body.size()));
  return response;
}

}  // namespace vuru::core::api_document
