/*
 * Declares the argument records of the document commands together with the tables that let the
 * JSON reader fill them. Each record lists its data members first and then a json_fields table
 * binding key names to those members; the enums get their accepted texts from EnumTraits tables.
 * The records can also be filled directly in C++, as upload_source_sync_version does with the
 * checkpoint request. The order of a json_fields table is part of the input format, because array
 * input is matched by position.
 */
#pragma once
// The structured arguments of the document commands (the IPC key `request`), read by the JSON
// record rule: an object (unknown keys skipped, "missing field `<name>`" for the first absent
// required field in declaration order) or an array of one element per field. Optional fields
// take null as absent. Nothing is trimmed or checked here; the commands decide.
//
// `access_password` is the portal password as typed: it is never logged or echoed back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/request_execution/types.hpp"

namespace vuru::core::api_document {

// A new enumerator also needs a row in the matching EnumTraits table below, which pairs the values
// with their JSON texts.
enum class DocumentExportFormat { open_api31_json, open_api31_yaml, markdown, normalized_json };
enum class DocumentSnippetLanguage { curl, java_script_fetch, php_curl, python_requests, java_http_client };
enum class DocumentImportMode { replace, merge };

}  // namespace vuru::core::api_document

// A specialization must be declared in a namespace that encloses the template's own, so
// api_document is closed above and reopened after the three tables. They stand before the records
// that use these enums as members.
template <>
struct vuru::core::json::EnumTraits<vuru::core::api_document::DocumentExportFormat> {
  using T = vuru::core::api_document::DocumentExportFormat;
  // The array's element type is deduced, which requires all the pairs to have the same type; hence
  // the explicit std::string_view around each text.
  static constexpr std::array variants = {
      std::pair{T::open_api31_json, std::string_view{"open_api31_json"}},
      std::pair{T::open_api31_yaml, std::string_view{"open_api31_yaml"}},
      std::pair{T::markdown, std::string_view{"markdown"}},
      std::pair{T::normalized_json, std::string_view{"normalized_json"}},
  };
};

template <>
struct vuru::core::json::EnumTraits<vuru::core::api_document::DocumentSnippetLanguage> {
  using T = vuru::core::api_document::DocumentSnippetLanguage;
  // These texts are what callers send, so renaming an enumerator must leave its string alone to
  // keep existing requests readable.
  static constexpr std::array variants = {
      std::pair{T::curl, std::string_view{"curl"}},
      std::pair{T::java_script_fetch, std::string_view{"java_script_fetch"}},
      std::pair{T::php_curl, std::string_view{"php_curl"}},
      std::pair{T::python_requests, std::string_view{"python_requests"}},
      std::pair{T::java_http_client, std::string_view{"java_http_client"}},
  };
};

template <>
struct vuru::core::json::EnumTraits<vuru::core::api_document::DocumentImportMode> {
  using T = vuru::core::api_document::DocumentImportMode;
  static constexpr std::array variants = {
      std::pair{T::replace, std::string_view{"replace"}},
      std::pair{T::merge, std::string_view{"merge"}},
  };
};

namespace vuru::core::api_document {

// The data member has to precede json_fields, here and in the other records: the initializer of a
// static member sees only the names declared before it.
struct DocumentImportPathCommandRequest {
  std::string selected_path;
  static constexpr std::string_view json_name = "DocumentImportPathCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("selected_path", &DocumentImportPathCommandRequest::selected_path));
};

// Array input [true, 30] sets sync_enabled to true and the interval to 30. For an empty object the
// error names `sync_enabled`, the first entry in the table, so reordering the entries changes both
// results.
struct DocumentInitializeCommandRequest {
  // The initial values here and in the other records serve objects built in C++. They do not make
  // a key optional: a required field missing from the JSON is an error, not a false or a 0.
  bool sync_enabled = false;
  std::uint32_t sync_interval_seconds = 0;
  static constexpr std::string_view json_name = "DocumentInitializeCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("sync_enabled", &DocumentInitializeCommandRequest::sync_enabled),
                   json::field("sync_interval_seconds", &DocumentInitializeCommandRequest::sync_interval_seconds));
};

// The target device is plain text at this point, so a malformed id is not noticed while the record
// is read. Null and a missing key both leave it empty.
struct DocumentEditorCommandRequest {
  std::uint64_t expected_document_revision = 0;
  std::uint64_t expected_editor_revision = 0;
  std::optional<std::string> target_device_id;
  static constexpr std::string_view json_name = "DocumentEditorCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentEditorCommandRequest::expected_document_revision),
      json::field("expected_editor_revision", &DocumentEditorCommandRequest::expected_editor_revision),
      json::field("target_device_id", &DocumentEditorCommandRequest::target_device_id));
};

// version_kind is a bare number, and no range is enforced here. The label and summary may be left
// out, but request_cloud_upload must be given even when it is false.
struct DocumentCheckpointCommandRequest {
  std::uint32_t version_kind = 0;
  std::optional<std::string> display_label;
  std::optional<std::string> change_summary;
  bool request_cloud_upload = false;
  static constexpr std::string_view json_name = "DocumentCheckpointCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("version_kind", &DocumentCheckpointCommandRequest::version_kind),
      json::field("display_label", &DocumentCheckpointCommandRequest::display_label),
      json::field("change_summary", &DocumentCheckpointCommandRequest::change_summary),
      json::field("request_cloud_upload", &DocumentCheckpointCommandRequest::request_cloud_upload));
};

// The last three members have the same names and types as those of CaptureImportRequest. The
// import trims the name and group id and limits both to 128 characters, so longer text is still
// accepted at this stage.
struct DocumentCaptureImportCommandRequest {
  std::string capture_id;
  std::string interface_name;
  std::string group_id;
  bool include_snapshot = false;
  static constexpr std::string_view json_name = "DocumentCaptureImportCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("capture_id", &DocumentCaptureImportCommandRequest::capture_id),
                   json::field("interface_name", &DocumentCaptureImportCommandRequest::interface_name),
                   json::field("group_id", &DocumentCaptureImportCommandRequest::group_id),
                   json::field("include_snapshot", &DocumentCaptureImportCommandRequest::include_snapshot));
};

// The optional flags have three states: true, false and not given, so code reading them must test
// for presence before the value. In array form null holds the place of an absent one: [4, 2, null,
// false, null] gives only the two revisions and access_password_enabled = false.
struct DocumentPortalCommandRequest {
  std::uint64_t expected_document_revision = 0;
  std::uint64_t expected_editor_revision = 0;
  std::optional<bool> portal_enabled;
  std::optional<bool> access_password_enabled;
  std::optional<std::string> access_password;
  static constexpr std::string_view json_name = "DocumentPortalCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_document_revision", &DocumentPortalCommandRequest::expected_document_revision),
      json::field("expected_editor_revision", &DocumentPortalCommandRequest::expected_editor_revision),
      json::field("portal_enabled", &DocumentPortalCommandRequest::portal_enabled),
      json::field("access_password_enabled", &DocumentPortalCommandRequest::access_password_enabled),
      json::field("access_password", &DocumentPortalCommandRequest::access_password));
};

// The initial format is not a fallback for JSON input: a request without `format` is refused, not
// exported as open_api31_json.
struct DocumentExportCommandRequest {
  std::string target_path;
  DocumentExportFormat format = DocumentExportFormat::open_api31_json;
  static constexpr std::string_view json_name = "DocumentExportCommandRequest";
  static constexpr auto json_fields = json::fields(json::field("target_path", &DocumentExportCommandRequest::target_path),
                                                   json::field("format", &DocumentExportCommandRequest::format));
};

// `authorization` may be null or absent, but session_headers is a plain vector, so a caller with
// no headers sends an empty array. Its elements are read as RequestHeaderInput records.
struct DocumentSnippetCommandRequest {
  std::string operation_id;
  std::string base_url;
  DocumentSnippetLanguage language = DocumentSnippetLanguage::curl;
  std::optional<std::string> authorization;
  std::vector<request_execution::RequestHeaderInput> session_headers;
  static constexpr std::string_view json_name = "DocumentSnippetCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("operation_id", &DocumentSnippetCommandRequest::operation_id),
                   json::field("base_url", &DocumentSnippetCommandRequest::base_url),
                   json::field("language", &DocumentSnippetCommandRequest::language),
                   json::field("authorization", &DocumentSnippetCommandRequest::authorization),
                   json::field("session_headers", &DocumentSnippetCommandRequest::session_headers));
};

// Takes the same selected_path as DocumentImportPathCommandRequest and adds the mode, which the
// caller has to state as "replace" or "merge"; the initial `replace` applies only to objects built
// in C++.
struct DocumentImportApplyCommandRequest {
  std::string selected_path;
  DocumentImportMode mode = DocumentImportMode::replace;
  static constexpr std::string_view json_name = "DocumentImportApplyCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("selected_path", &DocumentImportApplyCommandRequest::selected_path),
                   json::field("mode", &DocumentImportApplyCommandRequest::mode));
};

}  // namespace vuru::core::api_document
