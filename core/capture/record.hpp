/*
 * Gives the capture code its shared plain data types and ties those that are written out to their
 * JSON form at compile time, through a json_fields list beside the members. A record starts in
 * progress, takes its outcome from one of the two completion types or a cancellation, and is
 * reduced by summary_of to the form that the created and updated events carry. The enumeration
 * traits come before the structs whose field lists need them, and sit outside the capture
 * namespace because they specialize a template of the json namespace.
 */
#pragma once
// The capture vocabulary: one captured request (CaptureRecord), its short form for lists and
// events, the enumerations around it, the control state, the store statistics and the change
// events, each with its JSON form. Members are written in declaration order, an absent optional
// as null, byte sequences as arrays of numbers 0..255, enumerations as their variant names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/json/tagged_event.hpp"

namespace vuru::core::capture {

// The spelling of an enumerator is also its JSON text through the traits below, so renaming one
// changes the format that readers see.
enum class CaptureRequestOrigin { EXTERNAL_REQUEST, NETWORK_COMPOSER, NETWORK_REPLAY, DOCUMENT_COMPOSER, WEBHOOK_REPLAY };
// The names of CaptureRequestOrigin without EXTERNAL_REQUEST. The numbers differ:
// DOCUMENT_COMPOSER is 2 here and 3 there, so convert by name and never by casting the value.
enum class DeveloperRequestOrigin { NETWORK_COMPOSER, NETWORK_REPLAY, DOCUMENT_COMPOSER, WEBHOOK_REPLAY };
enum class CaptureExecutionRoute { LOCAL_DIRECT, LOCAL_SAME_DOMAIN, VURU_PUBLIC };
enum class CaptureSourceKind { REMOTE_PUBLIC, PUBLIC_REPLAY, LOCAL_DEVELOPER };
// A record begins as in_progress; in the in-memory store complete_with_response,
// complete_with_error and mark_cancelled set the other three.
enum class RequestExecutionStatus { in_progress, completed, failed, cancelled };
enum class CaptureExportMode { raw, safe };

}  // namespace vuru::core::capture

// Makes an enumerator and its text from one token, so the two cannot differ: raw yields both
// CaptureExportMode::raw and the string "raw". It is undefined again after the last trait, to keep
// it out of the files that include this one.
#define VURU_CAPTURE_VARIANT(E, v) std::pair{vuru::core::capture::E::v, std::string_view{#v}}

// Like the traits after it, this lists the enumeration by hand. A new enumerator has to be added
// here too, because nothing ties the length of the list to the enumeration.
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::CaptureRequestOrigin> {
  static constexpr std::array variants = {
      VURU_CAPTURE_VARIANT(CaptureRequestOrigin, EXTERNAL_REQUEST), VURU_CAPTURE_VARIANT(CaptureRequestOrigin, NETWORK_COMPOSER),
      VURU_CAPTURE_VARIANT(CaptureRequestOrigin, NETWORK_REPLAY), VURU_CAPTURE_VARIANT(CaptureRequestOrigin, DOCUMENT_COMPOSER),
      VURU_CAPTURE_VARIANT(CaptureRequestOrigin, WEBHOOK_REPLAY)};
};
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::DeveloperRequestOrigin> {
  static constexpr std::array variants = {
      VURU_CAPTURE_VARIANT(DeveloperRequestOrigin, NETWORK_COMPOSER), VURU_CAPTURE_VARIANT(DeveloperRequestOrigin, NETWORK_REPLAY),
      VURU_CAPTURE_VARIANT(DeveloperRequestOrigin, DOCUMENT_COMPOSER), VURU_CAPTURE_VARIANT(DeveloperRequestOrigin, WEBHOOK_REPLAY)};
};
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::CaptureExecutionRoute> {
  static constexpr std::array variants = {VURU_CAPTURE_VARIANT(CaptureExecutionRoute, LOCAL_DIRECT),
                                          VURU_CAPTURE_VARIANT(CaptureExecutionRoute, LOCAL_SAME_DOMAIN),
                                          VURU_CAPTURE_VARIANT(CaptureExecutionRoute, VURU_PUBLIC)};
};
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::CaptureSourceKind> {
  static constexpr std::array variants = {VURU_CAPTURE_VARIANT(CaptureSourceKind, REMOTE_PUBLIC),
                                          VURU_CAPTURE_VARIANT(CaptureSourceKind, PUBLIC_REPLAY),
                                          VURU_CAPTURE_VARIANT(CaptureSourceKind, LOCAL_DEVELOPER)};
};
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::RequestExecutionStatus> {
  static constexpr std::array variants = {
      VURU_CAPTURE_VARIANT(RequestExecutionStatus, in_progress), VURU_CAPTURE_VARIANT(RequestExecutionStatus, completed),
      VURU_CAPTURE_VARIANT(RequestExecutionStatus, failed), VURU_CAPTURE_VARIANT(RequestExecutionStatus, cancelled)};
};
template <>
struct vuru::core::json::EnumTraits<vuru::core::capture::CaptureExportMode> {
  static constexpr std::array variants = {VURU_CAPTURE_VARIANT(CaptureExportMode, raw),
                                          VURU_CAPTURE_VARIANT(CaptureExportMode, safe)};
};

#undef VURU_CAPTURE_VARIANT

namespace vuru::core::capture {

// A byte string written as an array of numbers (so bytes that are not UTF-8 survive exactly) and
// read back from one.
struct ByteArrayCodec {
  static Result<void, json::Error> read(json::Source& src, std::string& out);
  // Each char is written as an unsigned number, so the bytes 0x41 0xFF become [65,255].
  static Result<void, json::Error> write(json::Sink& sink, const std::string& bytes);
};

// Equality compares bytes, so names that differ only in case are different. header_lines fills the
// struct by position; both members are strings, so swapping them would compile and mix up names
// and values.
struct CaptureHeaderLine {
  std::string name;   // bytes as received
  std::string value;  // bytes as received

  friend bool operator==(const CaptureHeaderLine&, const CaptureHeaderLine&) = default;
  static constexpr std::string_view json_name = "CaptureHeaderLine";
  static constexpr auto json_fields =
      json::fields(json::custom_field<ByteArrayCodec>("name", &CaptureHeaderLine::name),
                   json::custom_field<ByteArrayCodec>("value", &CaptureHeaderLine::value));
};

// A bounded body preview: the first min(limit, total_size) bytes.
struct CaptureBody {
  std::string bytes;
  // Size of the whole body, which can exceed bytes.size(): 5000 bytes cut at 1000 leave 1000 in
  // bytes and 5000 here.
  std::uint64_t total_size = 0;
  // True only when the limit was passed; a body exactly as long as the limit is complete.
  bool truncated = false;

  friend bool operator==(const CaptureBody&, const CaptureBody&) = default;
  static constexpr std::string_view json_name = "CaptureBody";
  static constexpr auto json_fields = json::fields(json::custom_field<ByteArrayCodec>("bytes", &CaptureBody::bytes),
                                                   json::field("total_size", &CaptureBody::total_size),
                                                   json::field("truncated", &CaptureBody::truncated));
};

// The preview of `body` cut to `limit_bytes`.
CaptureBody cut_body_preview(std::string_view body, std::uint64_t limit_bytes);

// Name and value pairs as header lines, in order, the bytes as they are.
std::vector<CaptureHeaderLine> header_lines(const std::vector<std::pair<std::string, std::string>>& headers);

// The full state of one captured request, bodies included. It can be stored before the outcome is
// known and is then finished in place, so the outcome fields are optional or empty until that
// happens. A member added here needs an entry in json_fields, and one that holds text or bytes
// also needs a place in estimate_memory_bytes.
struct CaptureRecord {
  // Key of the record in the store, where a second insert with the same id is refused.
  Uuid capture_id;
  std::string request_id;
  // Groups records for the per-project limit, listing and clearing. It must stay as inserted,
  // because removal finds the project's count by it.
  Uuid project_id;
  Uuid domain_id;
  std::uint64_t activation_generation = 0;
  std::uint64_t config_revision = 0;
  CaptureExecutionRoute execution_route = CaptureExecutionRoute::VURU_PUBLIC;
  CaptureRequestOrigin request_origin = CaptureRequestOrigin::EXTERNAL_REQUEST;
  CaptureSourceKind source_kind = CaptureSourceKind::REMOTE_PUBLIC;
  std::optional<std::string> origin_source_ip;
  std::optional<Uuid> developer_request_id;
  std::optional<Uuid> origin_capture_id;
  bool billable = false;
  Timestamp started_at;
  std::optional<Timestamp> completed_at;
  // Null while unfinished; 0 both for a run of less than a millisecond and for a clock that went
  // backwards.
  std::optional<std::uint64_t> duration_ms;
  RequestExecutionStatus status = RequestExecutionStatus::in_progress;
  std::string method;
  std::string public_scheme;
  std::string public_host;
  // The summary's display_path is taken from this member, not from the upstream form below.
  std::string public_path_and_query;
  std::string upstream_path_and_query;
  std::string source_ip;
  std::int64_t server_received_at_ms = 0;
  std::int64_t server_dispatched_at_ms = 0;
  std::string target_scheme;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::string upstream_host;
  std::vector<CaptureHeaderLine> request_headers;
  CaptureBody request_body;
  // Set by complete_with_response. The failure and cancellation paths do not touch it, so it stays
  // null for a request that got no response.
  std::optional<std::uint16_t> status_code;
  std::vector<CaptureHeaderLine> response_headers;
  CaptureBody response_body;
  // Filled by a failure or a cancellation and reset by a response, so a record completed with a
  // response shows all three as null.
  std::optional<std::string> error_stage;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  static constexpr std::string_view json_name = "CaptureRecord";
  // The JSON names are written out by hand: renaming a member leaves the format alone, while
  // changing a string here changes it for readers.
  static constexpr auto json_fields = json::fields(
      json::field("capture_id", &CaptureRecord::capture_id), json::field("request_id", &CaptureRecord::request_id),
      json::field("project_id", &CaptureRecord::project_id), json::field("domain_id", &CaptureRecord::domain_id),
      json::field("activation_generation", &CaptureRecord::activation_generation),
      json::field("config_revision", &CaptureRecord::config_revision),
      json::field("execution_route", &CaptureRecord::execution_route),
      json::field("request_origin", &CaptureRecord::request_origin),
      json::field("source_kind", &CaptureRecord::source_kind),
      json::field("origin_source_ip", &CaptureRecord::origin_source_ip),
      json::field("developer_request_id", &CaptureRecord::developer_request_id),
      json::field("origin_capture_id", &CaptureRecord::origin_capture_id),
      json::field("billable", &CaptureRecord::billable), json::field("started_at", &CaptureRecord::started_at),
      json::field("completed_at", &CaptureRecord::completed_at), json::field("duration_ms", &CaptureRecord::duration_ms),
      json::field("status", &CaptureRecord::status), json::field("method", &CaptureRecord::method),
      json::field("public_scheme", &CaptureRecord::public_scheme), json::field("public_host", &CaptureRecord::public_host),
      json::field("public_path_and_query", &CaptureRecord::public_path_and_query),
      json::field("upstream_path_and_query", &CaptureRecord::upstream_path_and_query),
      json::field("source_ip", &CaptureRecord::source_ip),
      json::field("server_received_at_ms", &CaptureRecord::server_received_at_ms),
      json::field("server_dispatched_at_ms", &CaptureRecord::server_dispatched_at_ms),
      json::field("target_scheme", &CaptureRecord::target_scheme), json::field("target_host", &CaptureRecord::target_host),
      json::field("target_port", &CaptureRecord::target_port), json::field("upstream_host", &CaptureRecord::upstream_host),
      json::field("request_headers", &CaptureRecord::request_headers),
      json::field("request_body", &CaptureRecord::request_body), json::field("status_code", &CaptureRecord::status_code),
      json::field("response_headers", &CaptureRecord::response_headers),
      json::field("response_body", &CaptureRecord::response_body), json::field("error_stage", &CaptureRecord::error_stage),
      json::field("error_code", &CaptureRecord::error_code), json::field("error_message", &CaptureRecord::error_message));
};

// Holds no headers and no body bytes, only the bodies' sizes and truncation flags, so lists and
// events stay small even when the stored previews are large.
struct CaptureRecordSummary {
  Uuid capture_id;
  std::string request_id;
  Uuid project_id;
  Timestamp started_at;
  std::string method;
  std::string public_scheme;
  std::string public_host;
  std::string display_path;
  RequestExecutionStatus status = RequestExecutionStatus::in_progress;
  std::optional<std::uint16_t> status_code;
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t request_size = 0;
  std::uint64_t response_size = 0;
  // The code alone; stage and message have to be fetched with the full record.
  std::optional<std::string> error_code;
  std::string source_ip;
  std::optional<std::string> origin_source_ip;
  CaptureExecutionRoute execution_route = CaptureExecutionRoute::VURU_PUBLIC;
  CaptureRequestOrigin request_origin = CaptureRequestOrigin::EXTERNAL_REQUEST;
  CaptureSourceKind source_kind = CaptureSourceKind::REMOTE_PUBLIC;
  std::optional<Uuid> developer_request_id;
  std::optional<Uuid> origin_capture_id;
  bool billable = false;
  bool request_body_truncated = false;
  bool response_body_truncated = false;

  static constexpr std::string_view json_name = "CaptureRecordSummary";
  static constexpr auto json_fields = json::fields(
      json::field("capture_id", &CaptureRecordSummary::capture_id),
      json::field("request_id", &CaptureRecordSummary::request_id),
      json::field("project_id", &CaptureRecordSummary::project_id),
      json::field("started_at", &CaptureRecordSummary::started_at), json::field("method", &CaptureRecordSummary::method),
      json::field("public_scheme", &CaptureRecordSummary::public_scheme),
      json::field("public_host", &CaptureRecordSummary::public_host),
      json::field("display_path", &CaptureRecordSummary::display_path),
      json::field("status", &CaptureRecordSummary::status),
      json::field("status_code", &CaptureRecordSummary::status_code),
      json::field("duration_ms", &CaptureRecordSummary::duration_ms),
      json::field("request_size", &CaptureRecordSummary::request_size),
      json::field("response_size", &CaptureRecordSummary::response_size),
      json::field("error_code", &CaptureRecordSummary::error_code),
      json::field("source_ip", &CaptureRecordSummary::source_ip),
      json::field("origin_source_ip", &CaptureRecordSummary::origin_source_ip),
      json::field("execution_route", &CaptureRecordSummary::execution_route),
      json::field("request_origin", &CaptureRecordSummary::request_origin),
      json::field("source_kind", &CaptureRecordSummary::source_kind),
      json::field("developer_request_id", &CaptureRecordSummary::developer_request_id),
      json::field("origin_capture_id", &CaptureRecordSummary::origin_capture_id),
      json::field("billable", &CaptureRecordSummary::billable),
      json::field("request_body_truncated", &CaptureRecordSummary::request_body_truncated),
      json::field("response_body_truncated", &CaptureRecordSummary::response_body_truncated));
};

// Copies each value, so the summary stays valid after the record is evicted. A member added to the
// summary must be assigned there by hand, or it keeps its default.
CaptureRecordSummary summary_of(const CaptureRecord& record);

// Byte estimate of one record for the store's memory budget: 1024 plus its texts, header bytes and
// stored body bytes.
std::uint64_t estimate_memory_bytes(const CaptureRecord& record) noexcept;

struct CaptureControlState {
  bool paused = false;
  std::vector<Uuid> disabled_project_ids;  // ascending

  // Compares the ids position by position, so two states with the same projects are equal only if
  // both keep the ids in the same order.
  friend bool operator==(const CaptureControlState&, const CaptureControlState&) = default;
  static constexpr std::string_view json_name = "CaptureControlState";
  static constexpr auto json_fields =
      json::fields(json::field("paused", &CaptureControlState::paused),
                   json::field("disabled_project_ids", &CaptureControlState::disabled_project_ids));
};

// The in-memory store fills this by position, and all six members share one type, so reordering
// them would still compile and report wrong numbers. The first two are measured, the rest repeat
// the limits in force.
struct CaptureStats {
  std::uint64_t record_count = 0;
  std::uint64_t estimated_memory_bytes = 0;
  std::uint64_t global_record_limit = 0;
  std::uint64_t project_record_limit = 0;
  std::uint64_t memory_limit_bytes = 0;
  std::uint64_t body_preview_limit_bytes = 0;

  static constexpr std::string_view json_name = "CaptureStats";
  static constexpr auto json_fields = json::fields(
      json::field("record_count", &CaptureStats::record_count),
      json::field("estimated_memory_bytes", &CaptureStats::estimated_memory_bytes),
      json::field("global_record_limit", &CaptureStats::global_record_limit),
      json::field("project_record_limit", &CaptureStats::project_record_limit),
      json::field("memory_limit_bytes", &CaptureStats::memory_limit_bytes),
      json::field("body_preview_limit_bytes", &CaptureStats::body_preview_limit_bytes));
};

// The change events, tagged by "type" (written first).
namespace change {
// Carries the summary instead of the record, so the event never contains body bytes.
struct Created {
  CaptureRecordSummary summary;
  static constexpr std::string_view json_tag = "created";
  static constexpr auto json_fields = json::fields(json::field("summary", &Created::summary));
};
// Has the same shape as Created, so the tag alone tells the two apart.
struct Updated {
  CaptureRecordSummary summary;
  static constexpr std::string_view json_tag = "updated";
  static constexpr auto json_fields = json::fields(json::field("summary", &Updated::summary));
};
// Names the project as well, since a deleted record can no longer be looked up by its id.
struct Deleted {
  Uuid capture_id;
  Uuid project_id;
  static constexpr std::string_view json_tag = "deleted";
  static constexpr auto json_fields =
      json::fields(json::field("capture_id", &Deleted::capture_id), json::field("project_id", &Deleted::project_id));
};
// Lists no capture ids, so a receiver has to work out for itself which of its entries belong to
// the project.
struct ProjectCleared {
  Uuid project_id;
  static constexpr std::string_view json_tag = "project_cleared";
  static constexpr auto json_fields = json::fields(json::field("project_id", &ProjectCleared::project_id));
};
// Has no members, so its JSON is only {"type": "all_cleared"}; the empty tuple stands where the
// other events have their field list.
struct AllCleared {
  static constexpr std::string_view json_tag = "all_cleared";
  static constexpr auto json_fields = std::tuple<>{};
};
struct ControlChanged {
  CaptureControlState state;
  static constexpr std::string_view json_tag = "control_changed";
  static constexpr auto json_fields = json::fields(json::field("state", &ControlChanged::state));
};
}  // namespace change

// Holds one event at a time. A default-constructed value is a Created with a default summary,
// because that is the first alternative. A new event type has to join the variant and needs its
// own json_tag and json_fields.
struct CaptureChangeEvent {
  std::variant<change::Created, change::Updated, change::Deleted, change::ProjectCleared, change::AllCleared,
               change::ControlChanged>
      change;

  std::string_view type() const noexcept { return json::event_tag(change); }
  // {"type": ..., members...}.
  boost::json::value to_json() const;
};

namespace detail {
// Compact JSON text of a capture type; empty only on a failure that cannot happen here, since
// every time in these types comes from the clock and so has an RFC 3339 form.
template <class T>
std::string compact_json(const T& value) {
  auto text = json::to_text(value);
  return text ? std::move(*text) : std::string{};
}
}  // namespace detail

// Writers: compact JSON text of each type, as detail::compact_json writes it.
std::string to_json_text(const CaptureRecord& record);
std::string to_json_text(const CaptureRecordSummary& summary);
std::string to_json_text(const CaptureControlState& state);
std::string to_json_text(const CaptureStats& stats);

// What completes a record with a response, or with a failure.
struct CaptureResponseCompletion {
  std::vector<CaptureHeaderLine> response_headers;
  CaptureBody response_body;
  // Assigned to an optional in the record, so a value left at 0 is shown as 0 and not as null.
  std::uint16_t status_code = 0;
};

// The three texts are moved into the record's optionals, so an empty one is shown as an empty
// string and not as null. mark_cancelled does not use this type: it sets a fixed stage and code
// and takes only a message.
struct CaptureErrorCompletion {
  std::string error_stage;
  std::string error_code;
  std::string error_message;
};

}  // namespace vuru::core::capture
