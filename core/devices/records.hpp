/*
 * Declares plain aggregates, each pairing its data members with a compile-time name and field
 * table that the JSON layer uses to read or write the record, so no record has parsing code of its
 * own. Data passes through three groups: command arguments arrive as loose text and optional
 * values, request bodies hold the same values as Uuid and settled numbers, and response records
 * hold the answers. Turning an argument record into its body is therefore a separate step that can
 * fail. The records share no state and do not check their members against each other, so a caller
 * that relies on such agreement has to test it.
 */
#pragma once
// The records of device management: what the service answers about the account's devices, their
// purges, lifecycle events, security events and security elevations; the structured arguments the
// front end sends; and the JSON bodies sent to the service. Every record is read strictly (unknown
// keys skipped, repeated or missing required keys refused) and written compact in member order,
// an absent optional value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/auth/records.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::devices {

// --- Devices ---

struct DeviceResponse {
  Uuid id;
  // Same type as id, so the compiler accepts one in place of the other; check which of the two a
  // call needs.
  Uuid installation_id;
  std::string name;
  std::string platform;
  std::optional<std::string> os_version;
  std::optional<std::string> architecture;
  std::string client_version;
  // The initializer gives a record built in code a defined value, since a bare integer member of a
  // default-initialized aggregate would be indeterminate. The zero and false defaults further down
  // serve the same end.
  std::uint32_t protocol_version = 0;
  std::string environment_summary;
  // Kept as a plain number, not an enum with a name table such as DiagnosticCheckStatus has, so a
  // status value this client does not know can still be held and passed on.
  std::uint32_t status = 0;
  bool online = false;
  bool is_current = false;
  std::optional<std::string> last_login_ip;
  std::optional<std::string> last_seen_ip;
  // Empty means the service gave no time, which is different from any real Timestamp; test it
  // before comparing or sorting devices by it.
  std::optional<Timestamp> last_login_at;
  std::optional<Timestamp> last_seen_at;
  std::optional<std::string> revoked_reason;
  std::optional<Timestamp> revoked_at;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "DeviceResponse";
  // Has to stay below the data members: a static member's initializer is not a complete-class
  // context, so &DeviceResponse::id must name something already declared. A member added above
  // without an entry here is neither read nor written. The optional timestamps are marked
  // nullable_required, unlike the optional texts: their key must be present even when its value is
  // null. The same holds for the other records in this header.
  static constexpr auto json_fields = json::fields(
      json::field("id", &DeviceResponse::id), json::field("installation_id", &DeviceResponse::installation_id),
      json::field("name", &DeviceResponse::name), json::field("platform", &DeviceResponse::platform),
      json::field("os_version", &DeviceResponse::os_version),
      json::field("architecture", &DeviceResponse::architecture),
      json::field("client_version", &DeviceResponse::client_version),
      json::field("protocol_version", &DeviceResponse::protocol_version),
      json::field("environment_summary", &DeviceResponse::environment_summary),
      json::field("status", &DeviceResponse::status), json::field("online", &DeviceResponse::online),
      json::field("is_current", &DeviceResponse::is_current),
      json::field("last_login_ip", &DeviceResponse::last_login_ip),
      json::field("last_seen_ip", &DeviceResponse::last_seen_ip),
      json::field("last_login_at", &DeviceResponse::last_login_at, json::nullable_required),
      json::field("last_seen_at", &DeviceResponse::last_seen_at, json::nullable_required),
      json::field("revoked_reason", &DeviceResponse::revoked_reason),
      json::field("revoked_at", &DeviceResponse::revoked_at, json::nullable_required),
      json::field("created_at", &DeviceResponse::created_at), json::field("updated_at", &DeviceResponse::updated_at));
};

struct DeviceListResponse {
  // Comes in the same object as the list, so the revision and the devices belong to one answer;
  // keep them together when caching or replacing either.
  std::uint64_t config_revision = 0;
  std::vector<DeviceResponse> devices;

  static constexpr std::string_view json_name = "DeviceListResponse";
  static constexpr auto json_fields = json::fields(json::field("config_revision", &DeviceListResponse::config_revision),
                                                   json::field("devices", &DeviceListResponse::devices));
};

// --- Purges ---

struct DevicePurgePreflightItemResponse {
  Uuid device_id;
  std::string name;
  std::string platform;
  std::uint32_t status = 0;
  std::optional<Timestamp> last_seen_at;
  // Empty is not zero. Reading it with value_or(0) would turn a device without an idle time into
  // one idle for 0 days, which compares differently against a threshold such as 30.
  std::optional<std::uint32_t> idle_days;
  bool eligible = false;
  // Optional independently of eligible: the record accepts an ineligible item without a reason, so
  // check for a value before showing it.
  std::optional<std::string> reason_code;
  std::uint32_t active_session_count = 0;
  std::uint32_t device_config_count = 0;
  std::uint32_t active_project_count = 0;

  static constexpr std::string_view json_name = "DevicePurgePreflightItemResponse";
  static constexpr auto json_fields = json::fields(
      json::field("device_id", &DevicePurgePreflightItemResponse::device_id),
      json::field("name", &DevicePurgePreflightItemResponse::name),
      json::field("platform", &DevicePurgePreflightItemResponse::platform),
      json::field("status", &DevicePurgePreflightItemResponse::status),
      json::field("last_seen_at", &DevicePurgePreflightItemResponse::last_seen_at, json::nullable_required),
      json::field("idle_days", &DevicePurgePreflightItemResponse::idle_days),
      json::field("eligible", &DevicePurgePreflightItemResponse::eligible),
      json::field("reason_code", &DevicePurgePreflightItemResponse::reason_code),
      json::field("active_session_count", &DevicePurgePreflightItemResponse::active_session_count),
      json::field("device_config_count", &DevicePurgePreflightItemResponse::device_config_count),
      json::field("active_project_count", &DevicePurgePreflightItemResponse::active_project_count));
};

// The idle_days here covers the whole answer, while each item has its own optional one. An answer
// can hold idle_days 30 with one item at 45 and another at null; the outer value does not fill in
// the null.
struct DevicePurgePreflightResponse {
  std::uint32_t idle_days = 0;
  std::uint32_t eligible_count = 0;
  std::uint32_t ineligible_count = 0;
  std::vector<DevicePurgePreflightItemResponse> items;

  static constexpr std::string_view json_name = "DevicePurgePreflightResponse";
  static constexpr auto json_fields =
      json::fields(json::field("idle_days", &DevicePurgePreflightResponse::idle_days),
                   json::field("eligible_count", &DevicePurgePreflightResponse::eligible_count),
                   json::field("ineligible_count", &DevicePurgePreflightResponse::ineligible_count),
                   json::field("items", &DevicePurgePreflightResponse::items));
};

// Answer for a single device. Here status and action are text, whereas DeviceBatchPurgeResponse
// has a numeric status, so the two cannot share status handling.
struct DevicePurgeResponse {
  std::string status;
  std::string action;
  Uuid device_id;
  bool current_device = false;
  // Four counters of one type in a row, and aggregate initialization is positional: the values 2,
  // 3, 1, 0 mean 2 revoked sessions, 3 deleted sessions, 1 deleted configuration and 0 stopped
  // projects. Reordering these members still compiles but silently changes what such an
  // initializer means, and the order of the JSON output goes with it.
  std::uint32_t revoked_sessions = 0;
  std::uint32_t deleted_sessions = 0;
  std::uint32_t deleted_device_configs = 0;
  std::uint32_t stopped_projects = 0;
  std::uint64_t config_revision = 0;
  // A value of its own, not derived from current_device, so code deciding on local cleanup should
  // read this flag.
  bool local_cleanup_required = false;

  static constexpr std::string_view json_name = "DevicePurgeResponse";
  static constexpr auto json_fields =
      json::fields(json::field("status", &DevicePurgeResponse::status),
                   json::field("action", &DevicePurgeResponse::action),
                   json::field("device_id", &DevicePurgeResponse::device_id),
                   json::field("current_device", &DevicePurgeResponse::current_device),
                   json::field("revoked_sessions", &DevicePurgeResponse::revoked_sessions),
                   json::field("deleted_sessions", &DevicePurgeResponse::deleted_sessions),
                   json::field("deleted_device_configs", &DevicePurgeResponse::deleted_device_configs),
                   json::field("stopped_projects", &DevicePurgeResponse::stopped_projects),
                   json::field("config_revision", &DevicePurgeResponse::config_revision),
                   json::field("local_cleanup_required", &DevicePurgeResponse::local_cleanup_required));
};

// Outcome for one device of a batch. Successes and failures can stand side by side in one answer,
// so each item has to be checked by its own succeeded flag. Unlike DevicePurgeResponse it has no
// count of revoked sessions.
struct DeviceBatchPurgeItemResponse {
  Uuid device_id;
  bool succeeded = false;
  std::optional<std::string> error_code;
  std::uint32_t deleted_sessions = 0;
  std::uint32_t deleted_device_configs = 0;
  std::uint32_t stopped_projects = 0;

  static constexpr std::string_view json_name = "DeviceBatchPurgeItemResponse";
  static constexpr auto json_fields =
      json::fields(json::field("device_id", &DeviceBatchPurgeItemResponse::device_id),
                   json::field("succeeded", &DeviceBatchPurgeItemResponse::succeeded),
                   json::field("error_code", &DeviceBatchPurgeItemResponse::error_code),
                   json::field("deleted_sessions", &DeviceBatchPurgeItemResponse::deleted_sessions),
                   json::field("deleted_device_configs", &DeviceBatchPurgeItemResponse::deleted_device_configs),
                   json::field("stopped_projects", &DeviceBatchPurgeItemResponse::stopped_projects));
};

struct DeviceBatchPurgeResponse {
  Uuid request_id;
  std::uint32_t status = 0;
  // The three counts are read as sent and are not computed from items. A batch of 5 with 4 purged
  // and 1 failed adds up only if the service says so.
  std::uint32_t requested_device_count = 0;
  std::uint32_t purged_device_count = 0;
  std::uint32_t failed_device_count = 0;
  // May be null, so an answer without a completion time still reads; the key itself has to be
  // there.
  std::optional<Timestamp> completed_at;
  std::vector<DeviceBatchPurgeItemResponse> items;

  static constexpr std::string_view json_name = "DeviceBatchPurgeResponse";
  static constexpr auto json_fields =
      json::fields(json::field("request_id", &DeviceBatchPurgeResponse::request_id),
                   json::field("status", &DeviceBatchPurgeResponse::status),
                   json::field("requested_device_count", &DeviceBatchPurgeResponse::requested_device_count),
                   json::field("purged_device_count", &DeviceBatchPurgeResponse::purged_device_count),
                   json::field("failed_device_count", &DeviceBatchPurgeResponse::failed_device_count),
                   json::field("completed_at", &DeviceBatchPurgeResponse::completed_at, json::nullable_required),
                   json::field("items", &DeviceBatchPurgeResponse::items));
};

// --- Lifecycle ---

struct DeviceLifecycleActionResponse {
  std::string status;
  std::string action;
  Uuid device_id;
  std::uint32_t revoked_sessions = 0;
  std::uint32_t stopped_projects = 0;
  // Optional here, while DevicePurgeResponse always has one. Test for a value before replacing a
  // known revision: falling back to 0 would make the known one look newer than the answer.
  std::optional<std::uint64_t> config_revision;

  static constexpr std::string_view json_name = "DeviceLifecycleActionResponse";
  static constexpr auto json_fields =
      json::fields(json::field("status", &DeviceLifecycleActionResponse::status),
                   json::field("action", &DeviceLifecycleActionResponse::action),
                   json::field("device_id", &DeviceLifecycleActionResponse::device_id),
                   json::field("revoked_sessions", &DeviceLifecycleActionResponse::revoked_sessions),
                   json::field("stopped_projects", &DeviceLifecycleActionResponse::stopped_projects),
                   json::field("config_revision", &DeviceLifecycleActionResponse::config_revision));
};

struct DeviceLifecycleEventResponse {
  std::uint64_t id = 0;
  // Events can come without a device id, name or platform, each independently of the others, so an
  // event cannot be assumed to match an entry in DeviceListResponse.
  std::optional<Uuid> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> platform;
  std::uint32_t event_type = 0;
  // Optional because 0 is a value the number itself can take: an empty status_before says that
  // none was given, not that the status was 0.
  std::optional<std::uint32_t> status_before;
  std::optional<std::uint32_t> status_after;
  std::optional<std::string> reason_code;
  Timestamp occurred_at;

  static constexpr std::string_view json_name = "DeviceLifecycleEventResponse";
  static constexpr auto json_fields =
      json::fields(json::field("id", &DeviceLifecycleEventResponse::id),
                   json::field("device_id", &DeviceLifecycleEventResponse::device_id),
                   json::field("device_name", &DeviceLifecycleEventResponse::device_name),
                   json::field("platform", &DeviceLifecycleEventResponse::platform),
                   json::field("event_type", &DeviceLifecycleEventResponse::event_type),
                   json::field("status_before", &DeviceLifecycleEventResponse::status_before),
                   json::field("status_after", &DeviceLifecycleEventResponse::status_after),
                   json::field("reason_code", &DeviceLifecycleEventResponse::reason_code),
                   json::field("occurred_at", &DeviceLifecycleEventResponse::occurred_at));
};

struct DeviceLifecycleEventListResponse {
  std::vector<DeviceLifecycleEventResponse> items;
  // Held as text and not interpreted here; empty means the answer named no further position. The
  // security event list uses a Uuid for this purpose, so the two paging loops need different
  // types.
  std::optional<std::string> next_cursor;

  static constexpr std::string_view json_name = "DeviceLifecycleEventListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &DeviceLifecycleEventListResponse::items),
                   json::field("next_cursor", &DeviceLifecycleEventListResponse::next_cursor));
};

// --- Account security events ---

// The service's object also carries `details` (any JSON value); as a key this record does not
// name it is skipped when read, so it never reaches the front end.
struct AccountSecurityEventResponse {
  Uuid id;
  std::optional<Uuid> device_id;
  std::optional<Uuid> session_id;
  // Text here but a number in DeviceLifecycleEventResponse, so the two kinds of event cannot share
  // one lookup by type.
  std::string event_type;
  std::uint32_t risk_level = 0;
  std::optional<std::string> source_ip;
  std::optional<std::string> location_summary;
  // Required here, although the same-named member of a lifecycle event is optional.
  std::string reason_code;
  std::uint32_t status = 0;
  Timestamp occurred_at;
  std::optional<Timestamp> read_at;

  static constexpr std::string_view json_name = "AccountSecurityEventResponse";
  static constexpr auto json_fields =
      json::fields(json::field("id", &AccountSecurityEventResponse::id),
                   json::field("device_id", &AccountSecurityEventResponse::device_id),
                   json::field("session_id", &AccountSecurityEventResponse::session_id),
                   json::field("event_type", &AccountSecurityEventResponse::event_type),
                   json::field("risk_level", &AccountSecurityEventResponse::risk_level),
                   json::field("source_ip", &AccountSecurityEventResponse::source_ip),
                   json::field("location_summary", &AccountSecurityEventResponse::location_summary),
                   json::field("reason_code", &AccountSecurityEventResponse::reason_code),
                   json::field("status", &AccountSecurityEventResponse::status),
                   json::field("occurred_at", &AccountSecurityEventResponse::occurred_at),
                   json::field("read_at", &AccountSecurityEventResponse::read_at, json::nullable_required));
};

struct AccountSecurityEventListResponse {
  std::vector<AccountSecurityEventResponse> items;
  // The same type as an event's id, unlike the text cursor of the lifecycle list.
  std::optional<Uuid> next_before_id;

  static constexpr std::string_view json_name = "AccountSecurityEventListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &AccountSecurityEventListResponse::items),
                   json::field("next_before_id", &AccountSecurityEventListResponse::next_before_id));
};

// --- Security elevation ---

// Declared with the grant they carry.
using auth::SecurityElevationResponse;
using auth::SecurityElevationState;

// --- Structured command arguments (under the key "request") ---

struct DeviceBatchPurgeCommandRequest {
  // Plain strings, so reading the arguments accepts any text. DeviceBatchPurgeBody needs Uuid
  // values, so a malformed id shows only when the ids are converted, and that has to happen before
  // the body is built.
  std::vector<std::string> device_ids;
  // This and idempotency_key may be left out here but are plain members of the body, so whoever
  // builds the body must settle a value for both. An unset body would otherwise carry 0 and an
  // empty string.
  std::optional<std::uint32_t> idle_days;
  std::optional<std::string> idempotency_key;

  static constexpr std::string_view json_name = "DeviceBatchPurgeCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("device_ids", &DeviceBatchPurgeCommandRequest::device_ids),
                   json::field("idle_days", &DeviceBatchPurgeCommandRequest::idle_days),
                   json::field("idempotency_key", &DeviceBatchPurgeCommandRequest::idempotency_key));
};

struct DeviceElevationIssueCommandRequest {
  std::string sms_challenge_id;
  // Text, not a number, so leading zeros survive: "012345" stays six characters, where an integer
  // would give 12345.
  std::string code;

  static constexpr std::string_view json_name = "DeviceElevationIssueCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &DeviceElevationIssueCommandRequest::sms_challenge_id),
                   json::field("code", &DeviceElevationIssueCommandRequest::code));
};

struct DevicePurgePreflightCommandRequest {
  // Three states have to be kept apart: no list, an empty list and a filled list. The batch purge
  // arguments have no such choice, as their list is required.
  std::optional<std::vector<std::string>> device_ids;
  std::optional<std::uint32_t> idle_days;

  static constexpr std::string_view json_name = "DevicePurgePreflightCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("device_ids", &DevicePurgePreflightCommandRequest::device_ids),
                   json::field("idle_days", &DevicePurgePreflightCommandRequest::idle_days));
};

// --- Request bodies ---

struct DeviceBatchPurgeBody {
  std::vector<Uuid> device_ids;
  std::string idempotency_key;
  // Last here but before idempotency_key in the command arguments. The body is written as
  // device_ids, idempotency_key, idle_days, so do not carry the argument order over when filling
  // it by position.
  std::uint32_t idle_days = 0;

  static constexpr std::string_view json_name = "DeviceBatchPurgeBody";
  static constexpr auto json_fields = json::fields(json::field("device_ids", &DeviceBatchPurgeBody::device_ids),
                                                   json::field("idempotency_key", &DeviceBatchPurgeBody::idempotency_key),
                                                   json::field("idle_days", &DeviceBatchPurgeBody::idle_days));
};

struct DevicePurgePreflightBody {
  // Stays optional so that a missing list is passed on as missing. With idle_days 30, no list is
  // written as {"device_ids":null,"idle_days":30} and an empty list as
  // {"device_ids":[],"idle_days":30}; replacing one by the other changes the request.
  std::optional<std::vector<Uuid>> device_ids;
  std::uint32_t idle_days = 0;

  static constexpr std::string_view json_name = "DevicePurgePreflightBody";
  static constexpr auto json_fields = json::fields(json::field("device_ids", &DevicePurgePreflightBody::device_ids),
                                                   json::field("idle_days", &DevicePurgePreflightBody::idle_days));
};

struct DeviceElevationIssueBody {
  // Parsed from the text in DeviceElevationIssueCommandRequest, so a challenge id that is not a
  // Uuid cannot reach the body, while the code keeps its type from one record to the other.
  Uuid sms_challenge_id;
  std::string code;

  static constexpr std::string_view json_name = "DeviceElevationIssueBody";
  static constexpr auto json_fields =
      json::fields(json::field("sms_challenge_id", &DeviceElevationIssueBody::sms_challenge_id),
                   json::field("code", &DeviceElevationIssueBody::code));
};

}  // namespace vuru::core::devices
