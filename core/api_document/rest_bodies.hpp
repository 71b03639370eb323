/*
 * Describes the document code's JSON records as plain structs, each pairing its members with JSON
 * keys in a compile-time table, so one description covers the keys, their order and how empty
 * values are treated. Revisions and version ids that arrive in the response records are the kind
 * of values request bodies send back in their `expected_` members. List responses nest the
 * single-item records declared before them. The structs hold data only and check nothing across
 * members, so whoever fills one keeps related members consistent. The workspace view is the
 * exception: a function builds it from a type that is only forward declared here.
 */
#pragma once
// The JSON forms the document code exchanges: request bodies sent below
// api/v1/projects/{project_id}/api-document, the server records passed through to the front end
// (keys read by exact name, unknown keys ignored, written back in their listed order), and the
// views built locally. Bodies and views are compact JSON; absent values are null or left out as
// each record states.

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api_document/command_requests.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::api_document {

// A forward declaration is enough because the function at the end takes the view by const
// reference. Code that creates a view or reads its members needs the full definition, as the
// source file does.
struct DocumentWorkspaceView;

// Header names and values ordered by the bytes of the name; a repeated name keeps its last value.
using HeaderMap = std::map<std::string, std::string>;

// The service's permission to transfer one encrypted version object.
struct ProjectApiDocumentObjectAuthorizationResponse {
  // Names the version whose object may be transferred, so an answer can be matched to the version
  // it was requested for.
  Uuid version_id;
  std::string method;
  std::string url;
  // Names compare byte by byte, so spellings that differ only in case are separate entries:
  // `Content-Type` and `content-type` would both be kept, with the upper-case one first.
  HeaderMap required_headers;
  Timestamp expires_at;
  // Hash and size describe the encrypted bytes, not the plaintext. Both are plain members here,
  // while the version records hold them as optionals because a version can exist without an
  // encrypted object.
  std::string encrypted_object_hash;
  std::uint64_t encrypted_object_size = 0;

  // Static, so it adds nothing to an instance. The text is spelled by hand and does not follow a
  // rename of the struct.
  static constexpr std::string_view json_name = "ProjectApiDocumentObjectAuthorizationResponse";
  // Each entry ties a JSON key to a member pointer. A member that gets no entry is not part of the
  // JSON form, and reordering entries reorders the written keys. The table has to stand after the
  // members, since its initializer can only name members already declared.
  static constexpr auto json_fields = json::fields(
      json::field("version_id", &ProjectApiDocumentObjectAuthorizationResponse::version_id),
      json::field("method", &ProjectApiDocumentObjectAuthorizationResponse::method),
      json::field("url", &ProjectApiDocumentObjectAuthorizationResponse::url),
      json::field("required_headers", &ProjectApiDocumentObjectAuthorizationResponse::required_headers),
      json::field("expires_at", &ProjectApiDocumentObjectAuthorizationResponse::expires_at),
      json::field("encrypted_object_hash", &ProjectApiDocumentObjectAuthorizationResponse::encrypted_object_hash),
      json::field("encrypted_object_size", &ProjectApiDocumentObjectAuthorizationResponse::encrypted_object_size));
};

// The project's id and name from the project read; every other key of that answer is skipped.
struct PortalProjectIdentityResponse {
  // The key is `id` here, whereas the document records call the project `project_id` and use `id`
  // for their own identity.
  Uuid id;
  std::string name;

  static constexpr std::string_view json_name = "PortalProjectIdentityResponse";
  static constexpr auto json_fields = json::fields(json::field("id", &PortalProjectIdentityResponse::id),
                                                   json::field("name", &PortalProjectIdentityResponse::name));
};

// Body of the document initialisation.
struct DocumentInitializeBody {
  // Both settings are plain values without an omit option, so a default body still states them, as
  // false and 0. Unlike the other request bodies in this header, this one carries no expected
  // revision.
  bool sync_enabled = false;
  // Whole seconds in an unsigned 32-bit value. No range is applied here, so a caller that leaves
  // it unset sends 0.
  std::uint32_t sync_interval_seconds = 0;

  static constexpr std::string_view json_name = "DocumentInitializeBody";
  static constexpr auto json_fields = json::fields(
      json::field("sync_enabled", &DocumentInitializeBody::sync_enabled),
      json::field("sync_interval_seconds", &DocumentInitializeBody::sync_interval_seconds));
};

// Body of the sync settings update; unchanged settings are left out.
struct DocumentSyncSettingsBody {
  // The document revision the caller bases the change on. As a plain integer it is written even
  // when it is 0, so it has to be filled from a current record before sending.
  std::uint64_t expected_document_revision = 0;
  // Three states matter: empty leaves the key out, while true and false are both written. With
  // revision 7, sync set to false and no interval, the body is
  // {"expected_document_revision":7,"sync_enabled":false}. Replacing the optional with a plain
  // bool would turn every interval-only update into a change of this setting too.
  std::optional<bool> sync_enabled;
  // Empty means the interval is not mentioned. A stored 0 is a value and is written, so 0 cannot
  // stand for "unchanged".
  std::optional<std::uint32_t> sync_interval_seconds;

  static constexpr std::string_view json_name = "DocumentSyncSettingsBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentSyncSettingsBody::expected_document_revision),
      json::field("sync_enabled", &DocumentSyncSettingsBody::sync_enabled, json::omit_when_none),
      json::field("sync_interval_seconds", &DocumentSyncSettingsBody::sync_interval_seconds, json::omit_when_none));
};

// Body of the portal update. `access_password` is never logged.
struct DocumentPortalUpdateBody {
  // Document and editor revisions are separate counters and both are sent. Swapping them compiles
  // without complaint because they share a type, so fill them by name.
  std::uint64_t expected_document_revision = 0;
  std::uint64_t expected_editor_revision = 0;
  // Each of the three settings is omitted on its own, so a body can change the portal switch
  // without touching the password settings.
  std::optional<bool> portal_enabled;
  // Separate from the password text: setting the flag does not fill `access_password`, and setting
  // the password does not change the flag. A caller that wants both changed sets both.
  std::optional<bool> access_password_enabled;
  // Held as plain text in memory and in the serialized body, so the rule against logging covers
  // the whole body and not just this member. An empty optional omits the key, but an engaged
  // optional holding an empty string is written as "".
  std::optional<std::string> access_password;

  static constexpr std::string_view json_name = "DocumentPortalUpdateBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentPortalUpdateBody::expected_document_revision),
      json::field("expected_editor_revision", &DocumentPortalUpdateBody::expected_editor_revision),
      json::field("portal_enabled", &DocumentPortalUpdateBody::portal_enabled, json::omit_when_none),
      json::field("access_password_enabled", &DocumentPortalUpdateBody::access_password_enabled, json::omit_when_none),
      json::field("access_password", &DocumentPortalUpdateBody::access_password, json::omit_when_none));
};

// Body of the editor acquire, release and transfer.
struct DocumentEditorRequestBody {
  // The three editor actions share this shape, and nothing in the body says which one is meant;
  // that has to come from the request it is sent with.
  std::uint64_t expected_document_revision = 0;
  std::uint64_t expected_editor_revision = 0;
  // Left out when empty, not written as null. Document revision 4 and editor revision 2 without a
  // target give {"expected_document_revision":4,"expected_editor_revision":2}; with a target, its
  // key follows as the third.
  std::optional<Uuid> target_device_id;

  static constexpr std::string_view json_name = "DocumentEditorRequestBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentEditorRequestBody::expected_document_revision),
      json::field("expected_editor_revision", &DocumentEditorRequestBody::expected_editor_revision),
      json::field("target_device_id", &DocumentEditorRequestBody::target_device_id, json::omit_when_none));
};

// Body of a publication.
struct DocumentPublishBody {
  std::uint64_t expected_document_revision = 0;
  std::uint64_t expected_editor_revision = 0;
  // Has no omit option, so an empty value is written as null. The body thereby says outright that
  // no published version is expected, which differs from not mentioning one. Adding the omit
  // option would lose that statement.
  std::optional<Uuid> expected_published_version_id;

  static constexpr std::string_view json_name = "DocumentPublishBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentPublishBody::expected_document_revision),
      json::field("expected_editor_revision", &DocumentPublishBody::expected_editor_revision),
      json::field("expected_published_version_id", &DocumentPublishBody::expected_published_version_id));
};

// Body of the upload authorisation and completion and of a sync request.
struct ExpectedDocumentRevisionBody {
  // The body is identical for each of its uses, so a change to this struct affects the upload
  // steps and the sync request together.
  std::uint64_t expected_document_revision = 0;

  static constexpr std::string_view json_name = "ExpectedDocumentRevisionBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &ExpectedDocumentRevisionBody::expected_document_revision));
};

// Body of a version registration; the encrypted object's values are left out when there is none.
struct DocumentVersionCreateBody {
  std::uint64_t expected_document_revision = 0;
  // The sender supplies the version's id in the registration itself, so the id must be chosen
  // before the request is built.
  Uuid version_id;
  // An idempotency key marks repeats of one operation, so a retry of the same registration should
  // reuse the key and a different registration needs a new one. The member is a plain string and
  // is written even when empty.
  std::string idempotency_key;
  // Parent and base are separate links and may differ. When empty each is written as null, unlike
  // the encrypted-object values further down, whose keys disappear.
  std::optional<Uuid> parent_version_id;
  std::optional<Uuid> base_version_id;
  // Carried as a bare number, like the format members below. Nothing here limits it to known
  // kinds, so the conversion from a typed value belongs to the code that fills the body.
  std::uint32_t version_kind = 0;
  // Label and summary are written as null when empty. An engaged empty string is written as "", so
  // the two cases stay distinguishable in the JSON.
  std::optional<std::string> display_label;
  std::optional<std::string> change_summary;
  // Records the editor revision that belongs to the version. It is a different member from the
  // `expected_editor_revision` of the editor and publish bodies, and this body carries no such
  // expectation.
  std::uint64_t editor_revision_snapshot = 0;
  std::uint32_t content_format = 0;
  std::uint32_t format_version = 0;
  // Hash and size of the plaintext content. They are always written, even for a version that has
  // no encrypted object.
  std::string version_content_hash;
  std::uint64_t plaintext_content_size = 0;
  // This and the next three values describe one encrypted object and belong together: set all four
  // or none. Each is omitted separately, so a partly filled group would be sent as just the keys
  // that happen to be set.
  std::optional<std::string> encrypted_object_hash;
  std::optional<std::uint64_t> encrypted_object_size;
  std::optional<std::uint32_t> encryption_format_version;
  std::optional<std::uint64_t> document_keyring_version;
  // The counts carry the same key names as in the workspace view, so the figures of a workspace
  // and of a version registered from it can be compared directly.
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  // Not optional, in contrast to the device state report, so a registration has to supply a
  // modification time.
  Timestamp client_modified_at;
  // Stays false unless the caller asks for an upload. It is independent of the encrypted-object
  // members, so filling those does not set it.
  bool request_cloud_upload = false;

  static constexpr std::string_view json_name = "DocumentVersionCreateBody";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentVersionCreateBody::expected_document_revision),
      json::field("version_id", &DocumentVersionCreateBody::version_id),
      json::field("idempotency_key", &DocumentVersionCreateBody::idempotency_key),
      json::field("parent_version_id", &DocumentVersionCreateBody::parent_version_id),
      json::field("base_version_id", &DocumentVersionCreateBody::base_version_id),
      json::field("version_kind", &DocumentVersionCreateBody::version_kind),
      json::field("display_label", &DocumentVersionCreateBody::display_label),
      json::field("change_summary", &DocumentVersionCreateBody::change_summary),
      json::field("editor_revision_snapshot", &DocumentVersionCreateBody::editor_revision_snapshot),
      json::field("content_format", &DocumentVersionCreateBody::content_format),
      json::field("format_version", &DocumentVersionCreateBody::format_version),
      json::field("version_content_hash", &DocumentVersionCreateBody::version_content_hash),
      json::field("plaintext_content_size", &DocumentVersionCreateBody::plaintext_content_size),
      json::field("encrypted_object_hash", &DocumentVersionCreateBody::encrypted_object_hash, json::omit_when_none),
      json::field("encrypted_object_size", &DocumentVersionCreateBody::encrypted_object_size, json::omit_when_none),
      json::field("encryption_format_version", &DocumentVersionCreateBody::encryption_format_version, json::omit_when_none),
      json::field("document_keyring_version", &DocumentVersionCreateBody::document_keyring_version, json::omit_when_none),
      json::field("group_count", &DocumentVersionCreateBody::group_count),
      json::field("operation_count", &DocumentVersionCreateBody::operation_count),
      json::field("schema_count", &DocumentVersionCreateBody::schema_count),
      json::field("client_modified_at", &DocumentVersionCreateBody::client_modified_at),
      json::field("request_cloud_upload", &DocumentVersionCreateBody::request_cloud_upload));
};

// Body of the device state report; every key is written.
struct DocumentDeviceStateReportBody {
  std::uint64_t expected_document_revision = 0;
  std::uint64_t editor_revision_snapshot = 0;
  // These three ids are written as null when empty. A report therefore describes the complete
  // current state, and a link that no longer exists shows up as null, not as a missing key.
  std::optional<Uuid> base_version_id;
  std::optional<Uuid> local_head_version_id;
  std::optional<Uuid> local_published_version_id;
  // Optional, while the size next to it is a plain number. A device with no workspace hash reports
  // "workspace_plaintext_hash":null followed by "workspace_size":0, so the null hash and not the
  // zero size is what marks the absence.
  std::optional<std::string> workspace_plaintext_hash;
  std::uint64_t workspace_size = 0;
  // Workspace state and sync status are two separate codes sent as numbers. They share a type, so
  // an accidental swap is not caught by the compiler.
  std::uint32_t workspace_state = 0;
  std::uint32_t sync_status = 0;
  // Counts local changes and is distinct from both the document revision and the editor revision
  // snapshot in the same report.
  std::uint64_t local_revision = 0;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  std::optional<Timestamp> client_modified_at;
  // Code and message are written as null when there is no error, so a report after a recovery
  // states that explicitly. Omitting them would make "no error" look the same as "not mentioned".
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;

  static constexpr std::string_view json_name = "DocumentDeviceStateReportBody";
  // None of the entries has an omit option, which is what makes every key appear. A new optional
  // member needs the same treatment to keep that rule.
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentDeviceStateReportBody::expected_document_revision),
      json::field("editor_revision_snapshot", &DocumentDeviceStateReportBody::editor_revision_snapshot),
      json::field("base_version_id", &DocumentDeviceStateReportBody::base_version_id),
      json::field("local_head_version_id", &DocumentDeviceStateReportBody::local_head_version_id),
      json::field("local_published_version_id", &DocumentDeviceStateReportBody::local_published_version_id),
      json::field("workspace_plaintext_hash", &DocumentDeviceStateReportBody::workspace_plaintext_hash),
      json::field("workspace_size", &DocumentDeviceStateReportBody::workspace_size),
      json::field("workspace_state", &DocumentDeviceStateReportBody::workspace_state),
      json::field("sync_status", &DocumentDeviceStateReportBody::sync_status),
      json::field("local_revision", &DocumentDeviceStateReportBody::local_revision),
      json::field("group_count", &DocumentDeviceStateReportBody::group_count),
      json::field("operation_count", &DocumentDeviceStateReportBody::operation_count),
      json::field("schema_count", &DocumentDeviceStateReportBody::schema_count),
      json::field("client_modified_at", &DocumentDeviceStateReportBody::client_modified_at),
      json::field("last_error_code", &DocumentDeviceStateReportBody::last_error_code),
      json::field("last_error_message", &DocumentDeviceStateReportBody::last_error_message));
};

// One document version on the service. A time that may be null must still be present.
struct ProjectApiDocumentVersionResponse {
  // Identifies the version itself; the document and project it belongs to follow as separate ids
  // of the same type.
  Uuid id;
  Uuid document_id;
  Uuid project_id;
  std::optional<Uuid> parent_version_id;
  std::optional<Uuid> base_version_id;
  // A number for the version's place in sequence, separate from its id. The paging value in the
  // list response is a sequence number too, not a version id.
  std::uint64_t version_sequence = 0;
  std::uint32_t version_kind = 0;
  std::optional<std::string> display_label;
  std::optional<std::string> change_summary;
  std::optional<Uuid> source_device_id;
  // A snapshot of the name kept with the version, so it can differ from the device's present name.
  // It is a plain string, whereas the device id and platform around it may be absent.
  std::string source_device_name_snapshot;
  std::optional<std::string> source_platform_snapshot;
  std::uint64_t editor_revision_snapshot = 0;
  std::uint32_t content_format = 0;
  std::uint32_t format_version = 0;
  std::string version_content_hash;
  std::uint64_t plaintext_content_size = 0;
  // The same four encrypted-object values as in the registration body, with a different rule for
  // empty ones: here they are written back as null, there their keys are left out.
  std::optional<std::string> encrypted_object_hash;
  std::optional<std::uint64_t> encrypted_object_size;
  std::optional<std::uint32_t> encryption_format_version;
  std::optional<std::uint64_t> document_keyring_version;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  // The storage code and the availability flag are both taken as received. Neither is computed
  // from the other, so code that edits a record must update both.
  std::uint32_t storage_status = 0;
  bool cloud_available = false;
  // The table marks this as nullable but required: "uploaded_at":null is a valid answer meaning no
  // upload time, while an answer without the key is not. `first_published_at` follows the same
  // rule.
  std::optional<Timestamp> uploaded_at;
  Timestamp client_modified_at;
  Timestamp registered_at;
  std::optional<Timestamp> first_published_at;
  // The head and published marks also appear as ids in the version list response. Changing a mark
  // on one record leaves those ids as they were.
  bool is_cloud_head = false;
  bool is_published = false;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "ProjectApiDocumentVersionResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectApiDocumentVersionResponse::id),
      json::field("document_id", &ProjectApiDocumentVersionResponse::document_id),
      json::field("project_id", &ProjectApiDocumentVersionResponse::project_id),
      json::field("parent_version_id", &ProjectApiDocumentVersionResponse::parent_version_id),
      json::field("base_version_id", &ProjectApiDocumentVersionResponse::base_version_id),
      json::field("version_sequence", &ProjectApiDocumentVersionResponse::version_sequence),
      json::field("version_kind", &ProjectApiDocumentVersionResponse::version_kind),
      json::field("display_label", &ProjectApiDocumentVersionResponse::display_label),
      json::field("change_summary", &ProjectApiDocumentVersionResponse::change_summary),
      json::field("source_device_id", &ProjectApiDocumentVersionResponse::source_device_id),
      json::field("source_device_name_snapshot", &ProjectApiDocumentVersionResponse::source_device_name_snapshot),
      json::field("source_platform_snapshot", &ProjectApiDocumentVersionResponse::source_platform_snapshot),
      json::field("editor_revision_snapshot", &ProjectApiDocumentVersionResponse::editor_revision_snapshot),
      json::field("content_format", &ProjectApiDocumentVersionResponse::content_format),
      json::field("format_version", &ProjectApiDocumentVersionResponse::format_version),
      json::field("version_content_hash", &ProjectApiDocumentVersionResponse::version_content_hash),
      json::field("plaintext_content_size", &ProjectApiDocumentVersionResponse::plaintext_content_size),
      json::field("encrypted_object_hash", &ProjectApiDocumentVersionResponse::encrypted_object_hash),
      json::field("encrypted_object_size", &ProjectApiDocumentVersionResponse::encrypted_object_size),
      json::field("encryption_format_version", &ProjectApiDocumentVersionResponse::encryption_format_version),
      json::field("document_keyring_version", &ProjectApiDocumentVersionResponse::document_keyring_version),
      json::field("group_count", &ProjectApiDocumentVersionResponse::group_count),
      json::field("operation_count", &ProjectApiDocumentVersionResponse::operation_count),
      json::field("schema_count", &ProjectApiDocumentVersionResponse::schema_count),
      json::field("storage_status", &ProjectApiDocumentVersionResponse::storage_status),
      json::field("cloud_available", &ProjectApiDocumentVersionResponse::cloud_available),
      json::field("uploaded_at", &ProjectApiDocumentVersionResponse::uploaded_at, json::nullable_required),
      json::field("client_modified_at", &ProjectApiDocumentVersionResponse::client_modified_at),
      json::field("registered_at", &ProjectApiDocumentVersionResponse::registered_at),
      json::field("first_published_at", &ProjectApiDocumentVersionResponse::first_published_at, json::nullable_required),
      json::field("is_cloud_head", &ProjectApiDocumentVersionResponse::is_cloud_head),
      json::field("is_published", &ProjectApiDocumentVersionResponse::is_published),
      json::field("created_at", &ProjectApiDocumentVersionResponse::created_at),
      json::field("updated_at", &ProjectApiDocumentVersionResponse::updated_at));
};

// One page of versions.
struct ProjectApiDocumentVersionListResponse {
  // Belongs to the document, not to a single version, and is the value a following request can
  // send as its expected document revision.
  std::uint64_t document_revision = 0;
  std::optional<Uuid> cloud_head_version_id;
  std::optional<Uuid> published_version_id;
  // A vector keeps the items in the order received, and writing the page back preserves that
  // order.
  std::vector<ProjectApiDocumentVersionResponse> items;
  // Optional so that the absence of a further page is distinct from a sequence number of 0. When
  // empty it is written as null.
  std::optional<std::uint64_t> next_before_sequence;

  static constexpr std::string_view json_name = "ProjectApiDocumentVersionListResponse";
  static constexpr auto json_fields = json::fields(
      json::field("document_revision", &ProjectApiDocumentVersionListResponse::document_revision),
      json::field("cloud_head_version_id", &ProjectApiDocumentVersionListResponse::cloud_head_version_id),
      json::field("published_version_id", &ProjectApiDocumentVersionListResponse::published_version_id),
      json::field("items", &ProjectApiDocumentVersionListResponse::items),
      json::field("next_before_sequence", &ProjectApiDocumentVersionListResponse::next_before_sequence));
};

// The reported document state of one device.
struct ProjectApiDocumentDeviceStateResponse {
  // Identifies this state record, not the device; use `device_id` to match a record to a device.
  // All four ids have the same type.
  Uuid id;
  Uuid document_id;
  Uuid project_id;
  Uuid device_id;
  // Name and platform may be null, so display code needs a fallback. `device_exists` is a separate
  // flag and should be read directly instead of being inferred from a missing name.
  std::optional<std::string> device_name;
  std::optional<std::string> platform;
  bool device_exists = false;
  bool online = false;
  // From here to the error values, the members largely mirror the device state report body, so a
  // key added or renamed there usually needs the same change here.
  std::optional<Uuid> base_version_id;
  std::optional<Uuid> local_head_version_id;
  std::optional<Uuid> local_published_version_id;
  std::optional<std::string> workspace_plaintext_hash;
  std::uint64_t workspace_size = 0;
  std::uint32_t workspace_state = 0;
  std::uint32_t sync_status = 0;
  std::uint64_t local_revision = 0;
  std::uint64_t editor_revision_snapshot = 0;
  std::uint64_t group_count = 0;
  std::uint64_t operation_count = 0;
  std::uint64_t schema_count = 0;
  // Null is allowed but the key must be present, a stricter rule than the unmarked optionals
  // around it such as `base_version_id`.
  std::optional<Timestamp> client_modified_at;
  // Time of the report, as opposed to the time the workspace was changed. It is always set, even
  // when the modification time is null.
  Timestamp last_reported_at;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "ProjectApiDocumentDeviceStateResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectApiDocumentDeviceStateResponse::id),
      json::field("document_id", &ProjectApiDocumentDeviceStateResponse::document_id),
      json::field("project_id", &ProjectApiDocumentDeviceStateResponse::project_id),
      json::field("device_id", &ProjectApiDocumentDeviceStateResponse::device_id),
      json::field("device_name", &ProjectApiDocumentDeviceStateResponse::device_name),
      json::field("platform", &ProjectApiDocumentDeviceStateResponse::platform),
      json::field("device_exists", &ProjectApiDocumentDeviceStateResponse::device_exists),
      json::field("online", &ProjectApiDocumentDeviceStateResponse::online),
      json::field("base_version_id", &ProjectApiDocumentDeviceStateResponse::base_version_id),
      json::field("local_head_version_id", &ProjectApiDocumentDeviceStateResponse::local_head_version_id),
      json::field("local_published_version_id", &ProjectApiDocumentDeviceStateResponse::local_published_version_id),
      json::field("workspace_plaintext_hash", &ProjectApiDocumentDeviceStateResponse::workspace_plaintext_hash),
      json::field("workspace_size", &ProjectApiDocumentDeviceStateResponse::workspace_size),
      json::field("workspace_state", &ProjectApiDocumentDeviceStateResponse::workspace_state),
      json::field("sync_status", &ProjectApiDocumentDeviceStateResponse::sync_status),
      json::field("local_revision", &ProjectApiDocumentDeviceStateResponse::local_revision),
      json::field("editor_revision_snapshot", &ProjectApiDocumentDeviceStateResponse::editor_revision_snapshot),
      json::field("group_count", &ProjectApiDocumentDeviceStateResponse::group_count),
      json::field("operation_count", &ProjectApiDocumentDeviceStateResponse::operation_count),
      json::field("schema_count", &ProjectApiDocumentDeviceStateResponse::schema_count),
      json::field("client_modified_at", &ProjectApiDocumentDeviceStateResponse::client_modified_at, json::nullable_required),
      json::field("last_reported_at", &ProjectApiDocumentDeviceStateResponse::last_reported_at),
      json::field("last_error_code", &ProjectApiDocumentDeviceStateResponse::last_error_code),
      json::field("last_error_message", &ProjectApiDocumentDeviceStateResponse::last_error_message),
      json::field("created_at", &ProjectApiDocumentDeviceStateResponse::created_at),
      json::field("updated_at", &ProjectApiDocumentDeviceStateResponse::updated_at));
};

// The device states of a document.
struct ProjectApiDocumentDeviceStateListResponse {
  // Together the two revisions cover what the editor, portal and publish bodies ask for as
  // expected values.
  std::uint64_t document_revision = 0;
  std::uint64_t editor_revision = 0;
  std::vector<ProjectApiDocumentDeviceStateResponse> items;

  static constexpr std::string_view json_name = "ProjectApiDocumentDeviceStateListResponse";
  static constexpr auto json_fields = json::fields(
      json::field("document_revision", &ProjectApiDocumentDeviceStateListResponse::document_revision),
      json::field("editor_revision", &ProjectApiDocumentDeviceStateListResponse::editor_revision),
      json::field("items", &ProjectApiDocumentDeviceStateListResponse::items));
};

// The service's check before a project is activated on a device.
struct ProjectActivationDocumentPreflightResponse {
  // The document-related part of this record is optional as a whole, since a project can be
  // checked when it has no document. The flags state which case applies and the ids and revisions
  // give the details.
  Uuid project_id;
  std::optional<Uuid> current_activation_device_id;
  std::uint64_t current_activation_generation = 0;
  std::uint32_t current_activation_status = 0;
  Uuid target_device_id;
  bool document_available = false;
  bool document_initialized = false;
  // Optional, as are the revisions below, so null means there is no document to refer to.
  // Defaulting a missing revision to 0 would make it look like a real one.
  std::optional<Uuid> document_id;
  std::optional<std::uint64_t> document_revision;
  std::optional<Uuid> editor_device_id;
  // An optional here but a plain number in the device state list, so copying it into an
  // `expected_editor_revision` needs a check for an empty value first.
  std::optional<std::uint64_t> editor_revision;
  std::optional<Uuid> cloud_head_version_id;
  std::optional<Uuid> published_version_id;
  bool source_device_online = false;
  bool source_device_supports_sync = false;
  bool has_unsynced_changes = false;
  bool has_candidate_versions = false;
  bool conflict = false;
  bool target_has_workspace = false;
  // Goes with `target_has_workspace`. The optional must be tested before use, because the flag
  // does not guarantee that a hash was delivered.
  std::optional<std::string> target_workspace_plaintext_hash;

  static constexpr std::string_view json_name = "ProjectActivationDocumentPreflightResponse";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &ProjectActivationDocumentPreflightResponse::project_id),
      json::field("current_activation_device_id", &ProjectActivationDocumentPreflightResponse::current_activation_device_id),
      json::field("current_activation_generation", &ProjectActivationDocumentPreflightResponse::current_activation_generation),
      json::field("current_activation_status", &ProjectActivationDocumentPreflightResponse::current_activation_status),
      json::field("target_device_id", &ProjectActivationDocumentPreflightResponse::target_device_id),
      json::field("document_available", &ProjectActivationDocumentPreflightResponse::document_available),
      json::field("document_initialized", &ProjectActivationDocumentPreflightResponse::document_initialized),
      json::field("document_id", &ProjectActivationDocumentPreflightResponse::document_id),
      json::field("document_revision", &ProjectActivationDocumentPreflightResponse::document_revision),
      json::field("editor_device_id", &ProjectActivationDocumentPreflightResponse::editor_device_id),
      json::field("editor_revision", &ProjectActivationDocumentPreflightResponse::editor_revision),
      json::field("cloud_head_version_id", &ProjectActivationDocumentPreflightResponse::cloud_head_version_id),
      json::field("published_version_id", &ProjectActivationDocumentPreflightResponse::published_version_id),
      json::field("source_device_online", &ProjectActivationDocumentPreflightResponse::source_device_online),
      json::field("source_device_supports_sync", &ProjectActivationDocumentPreflightResponse::source_device_supports_sync),
      json::field("has_unsynced_changes", &ProjectActivationDocumentPreflightResponse::has_unsynced_changes),
      json::field("has_candidate_versions", &ProjectActivationDocumentPreflightResponse::has_candidate_versions),
      json::field("conflict", &ProjectActivationDocumentPreflightResponse::conflict),
      json::field("target_has_workspace", &ProjectActivationDocumentPreflightResponse::target_has_workspace),
      json::field("target_workspace_plaintext_hash", &ProjectActivationDocumentPreflightResponse::target_workspace_plaintext_hash));
};

// The local-copy clean-up preflight of one project.
struct DocumentLocalCopyCleanupPreflightView {
  Uuid project_id;
  // Starts as false, so a view that is returned before its checks have filled it in does not
  // permit the clean-up.
  bool can_cleanup = false;
  // The code may be null, but the message is a plain string and is written as "" when nothing was
  // set. Programs should branch on the code and flags and leave the message for display.
  std::optional<std::string> reason_code;
  std::string message;
  // Number of files and their combined size in bytes, both starting at 0 so they can be added to
  // file by file.
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  bool has_unsynchronized_changes = false;
  bool has_local_published_version = false;

  static constexpr std::string_view json_name = "DocumentLocalCopyCleanupPreflightView";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &DocumentLocalCopyCleanupPreflightView::project_id),
      json::field("can_cleanup", &DocumentLocalCopyCleanupPreflightView::can_cleanup),
      json::field("reason_code", &DocumentLocalCopyCleanupPreflightView::reason_code),
      json::field("message", &DocumentLocalCopyCleanupPreflightView::message),
      json::field("file_count", &DocumentLocalCopyCleanupPreflightView::file_count),
      json::field("total_bytes", &DocumentLocalCopyCleanupPreflightView::total_bytes),
      json::field("has_unsynchronized_changes", &DocumentLocalCopyCleanupPreflightView::has_unsynchronized_changes),
      json::field("has_local_published_version", &DocumentLocalCopyCleanupPreflightView::has_local_published_version));
};

// A generated code snippet.
struct DocumentSnippet {
  // Has no initializer, unlike the flags and numbers in the other records, so code that creates a
  // snippet must set the language itself.
  DocumentSnippetLanguage language;
  // Holds the raw source text. Line breaks and quotes are escaped when it becomes a JSON string,
  // so it must not be escaped beforehand.
  std::string code;

  static constexpr std::string_view json_name = "DocumentSnippet";
  static constexpr auto json_fields = json::fields(
      json::field("language", &DocumentSnippet::language),
      json::field("code", &DocumentSnippet::code));
};
// The workspace view: the summary, then `content` with every object's keys in ascending order.
boost::json::object workspace_view_json(const DocumentWorkspaceView& view);

}  // namespace vuru::core::api_document
