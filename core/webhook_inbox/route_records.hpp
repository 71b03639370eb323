/*
 * Describes the data that passes between the commands, the route and replay operations, and the
 * service. Command requests carry identifiers as texts, inputs carry them parsed, and bodies and
 * responses are the JSON sent and received; for creation, input and body are one type. Each JSON
 * type lists its members in json_fields, which ties a name on the wire to a member. Most of the
 * logic here serves the stored answer body of a route, which an update may keep, clear or replace,
 * so that one member needs three states instead of two.
 */
#pragma once
// The webhook fallback-route and delivery records and the request bodies of the route and replay
// commands. Every member is always written (absent values as null), with one exception: the
// update body's `response_body_base64`, which may be left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/webhook_inbox/inbox_records.hpp"

namespace vuru::core::webhook_inbox {

// One delivery (replay) of a stored item.
struct WebhookDeliveryResponse {
  Uuid id;
  Uuid inbox_item_id;
  Uuid project_id;
  // Optional here, while project_id above is not: a delivery can lack a target domain or path.
  std::optional<Uuid> target_domain_id;
  std::optional<std::string> target_path_and_query;
  // A number in the service's coding, kept as received.
  std::uint32_t request_origin = 0;
  std::optional<Uuid> developer_request_id;
  std::optional<Uuid> target_device_id;
  // create_replay_delivery sends only 1 or 2 for this member.
  std::uint32_t delivery_type = 0;
  // A replay report sets it to kDeliverySucceeded or kDeliveryFailed.
  std::uint32_t status = 0;
  std::uint32_t attempt_no = 0;
  // The key the delivery was opened with; for a replay, the one replay_idempotency_key chose.
  std::string idempotency_key;
  // Either time can be null. Both are marked nullable_required in json_fields, unlike the other
  // optional members of this record.
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> completed_at;
  // None when the delivery has no response to show, as after an execution that ended in an error.
  // The size below is a plain number and is 0 in that case.
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::uint64_t> response_duration_ms;
  std::uint64_t response_body_size = 0;
  // report_replay_result sends the code in capitals, digits and underscores, and the message cut
  // to a set number of characters.
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "WebhookDeliveryResponse";
  // The strings are the wire names and must match the service, whatever the members are called. A
  // member added above has to be listed here as well, or it takes no part in the JSON.
  static constexpr auto json_fields = json::fields(
      json::field("id", &WebhookDeliveryResponse::id),
      json::field("inbox_item_id", &WebhookDeliveryResponse::inbox_item_id),
      json::field("project_id", &WebhookDeliveryResponse::project_id),
      json::field("target_domain_id", &WebhookDeliveryResponse::target_domain_id),
      json::field("target_path_and_query", &WebhookDeliveryResponse::target_path_and_query),
      json::field("request_origin", &WebhookDeliveryResponse::request_origin),
      json::field("developer_request_id", &WebhookDeliveryResponse::developer_request_id),
      json::field("target_device_id", &WebhookDeliveryResponse::target_device_id),
      json::field("delivery_type", &WebhookDeliveryResponse::delivery_type),
      json::field("status", &WebhookDeliveryResponse::status),
      json::field("attempt_no", &WebhookDeliveryResponse::attempt_no),
      json::field("idempotency_key", &WebhookDeliveryResponse::idempotency_key),
      json::field("started_at", &WebhookDeliveryResponse::started_at, json::nullable_required),
      json::field("completed_at", &WebhookDeliveryResponse::completed_at, json::nullable_required),
      json::field("response_status_code", &WebhookDeliveryResponse::response_status_code),
      json::field("response_duration_ms", &WebhookDeliveryResponse::response_duration_ms),
      json::field("response_body_size", &WebhookDeliveryResponse::response_body_size),
      json::field("error_code", &WebhookDeliveryResponse::error_code),
      json::field("error_message", &WebhookDeliveryResponse::error_message),
      json::field("created_at", &WebhookDeliveryResponse::created_at),
      json::field("updated_at", &WebhookDeliveryResponse::updated_at));
};

// One page of deliveries, in the service's order.
struct WebhookDeliveryListResponse {
  std::vector<WebhookDeliveryResponse> items;
  // The value to hand to list_deliveries as before_id for the following page; none leaves nothing
  // to continue from.
  std::optional<Uuid> next_before_id;

  static constexpr std::string_view json_name = "WebhookDeliveryListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &WebhookDeliveryListResponse::items),
                   json::field("next_before_id", &WebhookDeliveryListResponse::next_before_id));
};

// One fallback route of a project.
struct ProjectWebhookFallbackRoute {
  Uuid id;
  Uuid project_id;
  Uuid domain_id;
  Uuid inbox_id;
  std::string name;
  // The form normalize_fallback_path gives, as creation and update send it.
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  // Appears only in this record: neither the create body nor the update body has such a member, so
  // it cannot be set through them.
  std::uint32_t fallback_condition = 0;
  bool enabled = false;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  // The record tells whether an answer body is stored but does not carry it. A caller editing a
  // route therefore has no text to send back, which is what the keep action of an update is for.
  bool response_body_configured = false;
  // Pass it back as expected_revision when changing or deleting the route. An older copy of the
  // record holds an older revision, so take it from the latest answer.
  std::uint64_t revision = 0;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "ProjectWebhookFallbackRoute";
  static constexpr auto json_fields = json::fields(
      json::field("id", &ProjectWebhookFallbackRoute::id),
      json::field("project_id", &ProjectWebhookFallbackRoute::project_id),
      json::field("domain_id", &ProjectWebhookFallbackRoute::domain_id),
      json::field("inbox_id", &ProjectWebhookFallbackRoute::inbox_id),
      json::field("name", &ProjectWebhookFallbackRoute::name),
      json::field("normalized_path", &ProjectWebhookFallbackRoute::normalized_path),
      json::field("methods", &ProjectWebhookFallbackRoute::methods),
      json::field("provider_code", &ProjectWebhookFallbackRoute::provider_code),
      json::field("fallback_condition", &ProjectWebhookFallbackRoute::fallback_condition),
      json::field("enabled", &ProjectWebhookFallbackRoute::enabled),
      json::field("response_mode", &ProjectWebhookFallbackRoute::response_mode),
      json::field("response_status_code", &ProjectWebhookFallbackRoute::response_status_code),
      json::field("response_content_type", &ProjectWebhookFallbackRoute::response_content_type),
      json::field("response_body_configured", &ProjectWebhookFallbackRoute::response_body_configured),
      json::field("revision", &ProjectWebhookFallbackRoute::revision),
      json::field("created_at", &ProjectWebhookFallbackRoute::created_at),
      json::field("updated_at", &ProjectWebhookFallbackRoute::updated_at));
};

// The routes of a project, in the service's order.
struct ProjectWebhookFallbackRouteList {
  // Holds no cursor, unlike the delivery list: the request takes no limit, and there is no further
  // page to ask for.
  std::vector<ProjectWebhookFallbackRoute> items;

  static constexpr std::string_view json_name = "ProjectWebhookFallbackRouteList";
  static constexpr auto json_fields = json::fields(json::field("items", &ProjectWebhookFallbackRouteList::items));
};

// The `request` argument of webhook_fallback_route_create; identifiers as texts.
struct WebhookFallbackRouteCreateCommandRequest {
  // Both ids must be parsed into Uuid before a WebhookFallbackRouteCreateInput can be built from
  // this request.
  std::string domain_id;
  std::string inbox_id;
  std::string name;
  // May still be in the caller's own spelling, in spite of the name: create_fallback_route
  // normalises it, together with the methods and the provider code.
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  // Checked together with the status code and the body by validate_fallback_route, since the three
  // have to fit each other.
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  // Two states are enough here, a text or none, because a new route has no earlier body to keep.
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookFallbackRouteCreateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("domain_id", &WebhookFallbackRouteCreateCommandRequest::domain_id),
      json::field("inbox_id", &WebhookFallbackRouteCreateCommandRequest::inbox_id),
      json::field("name", &WebhookFallbackRouteCreateCommandRequest::name),
      json::field("normalized_path", &WebhookFallbackRouteCreateCommandRequest::normalized_path),
      json::field("methods", &WebhookFallbackRouteCreateCommandRequest::methods),
      json::field("provider_code", &WebhookFallbackRouteCreateCommandRequest::provider_code),
      json::field("response_mode", &WebhookFallbackRouteCreateCommandRequest::response_mode),
      json::field("response_status_code", &WebhookFallbackRouteCreateCommandRequest::response_status_code),
      json::field("response_content_type", &WebhookFallbackRouteCreateCommandRequest::response_content_type),
      json::field("response_body_base64", &WebhookFallbackRouteCreateCommandRequest::response_body_base64));
};

// The `request` argument of webhook_fallback_route_update; identifiers as texts.
struct WebhookFallbackRouteUpdateCommandRequest {
  // Must be filled from the route's current revision; update_fallback_route refuses 0.
  std::uint64_t expected_revision = 0;
  std::string domain_id;
  std::string inbox_id;
  std::string name;
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  // Part of the update but not of the create request, so a route's switch cannot be chosen at
  // creation through these types.
  bool enabled = false;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  // Names what happens to the stored body. It stands apart from the text below because a missing
  // Base64 text alone could mean either keep or clear.
  std::string response_body_action;
  // Of use only when the action replaces the body.
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookFallbackRouteUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_revision", &WebhookFallbackRouteUpdateCommandRequest::expected_revision),
      json::field("domain_id", &WebhookFallbackRouteUpdateCommandRequest::domain_id),
      json::field("inbox_id", &WebhookFallbackRouteUpdateCommandRequest::inbox_id),
      json::field("name", &WebhookFallbackRouteUpdateCommandRequest::name),
      json::field("normalized_path", &WebhookFallbackRouteUpdateCommandRequest::normalized_path),
      json::field("methods", &WebhookFallbackRouteUpdateCommandRequest::methods),
      json::field("provider_code", &WebhookFallbackRouteUpdateCommandRequest::provider_code),
      json::field("enabled", &WebhookFallbackRouteUpdateCommandRequest::enabled),
      json::field("response_mode", &WebhookFallbackRouteUpdateCommandRequest::response_mode),
      json::field("response_status_code", &WebhookFallbackRouteUpdateCommandRequest::response_status_code),
      json::field("response_content_type", &WebhookFallbackRouteUpdateCommandRequest::response_content_type),
      json::field("response_body_action", &WebhookFallbackRouteUpdateCommandRequest::response_body_action),
      json::field("response_body_base64", &WebhookFallbackRouteUpdateCommandRequest::response_body_base64));
};

// The `request` argument of webhook_replay; identifiers as texts.
struct WebhookReplayCommandRequest {
  // All four ids are texts here and Uuid in WebhookReplayPlan, so they are parsed between the two.
  std::string inbox_id;
  std::string item_id;
  std::string project_id;
  std::string domain_id;
  // Taken as typed; replay_item trims and checks it through validate_replay_target_path, after the
  // item has been read.
  std::string target_path_and_query;
  // Selects the executor's route and, through delivery_type, the number stored on the delivery.
  WebhookReplayRoute route = WebhookReplayRoute::local;
  // None and blank mean the same to replay_idempotency_key: a new key is made. To repeat a replay
  // under the same key, the caller has to give it.
  std::optional<std::string> idempotency_key;

  static constexpr std::string_view json_name = "WebhookReplayCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("inbox_id", &WebhookReplayCommandRequest::inbox_id),
                   json::field("item_id", &WebhookReplayCommandRequest::item_id),
                   json::field("project_id", &WebhookReplayCommandRequest::project_id),
                   json::field("domain_id", &WebhookReplayCommandRequest::domain_id),
                   json::field("target_path_and_query", &WebhookReplayCommandRequest::target_path_and_query),
                   json::field("route", &WebhookReplayCommandRequest::route),
                   json::field("idempotency_key", &WebhookReplayCommandRequest::idempotency_key));
};

// The create input is sent as it stands, once normalised.
struct WebhookFallbackRouteCreateBody {
  // Through the alias below this is also the input type, so a member added here is at once an
  // argument of create_fallback_route and, when listed in json_fields, part of the request.
  Uuid domain_id;
  Uuid inbox_id;
  std::string name;
  // Overwritten with the normalised form before sending, as are the methods and the provider code.
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  // None is written as null, as no field of this body is marked for omission.
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookFallbackRouteCreateBody";
  static constexpr auto json_fields = json::fields(
      json::field("domain_id", &WebhookFallbackRouteCreateBody::domain_id),
      json::field("inbox_id", &WebhookFallbackRouteCreateBody::inbox_id),
      json::field("name", &WebhookFallbackRouteCreateBody::name),
      json::field("normalized_path", &WebhookFallbackRouteCreateBody::normalized_path),
      json::field("methods", &WebhookFallbackRouteCreateBody::methods),
      json::field("provider_code", &WebhookFallbackRouteCreateBody::provider_code),
      json::field("response_mode", &WebhookFallbackRouteCreateBody::response_mode),
      json::field("response_status_code", &WebhookFallbackRouteCreateBody::response_status_code),
      json::field("response_content_type", &WebhookFallbackRouteCreateBody::response_content_type),
      json::field("response_body_base64", &WebhookFallbackRouteCreateBody::response_body_base64));
};

// The stored answer body of a route update: keep it (member left out), clear it (null) or
// replace it (the Base64 text).
struct ResponseBodyChange {
  // Outer none: left out; inner none: null.
  std::optional<std::optional<std::string>> state;

  // The empty braces leave the outer optional empty, which is the state that gets left out of the
  // JSON.
  static ResponseBodyChange keep() { return {}; }
  // std::in_place fills the outer optional with an empty inner one. Returning std::nullopt instead
  // would leave the outer one empty and so mean keep.
  static ResponseBodyChange clear() { return {std::optional<std::optional<std::string>>{std::in_place}}; }
  // Fills both levels. The text is not checked here: update_fallback_route validates it
  // beforehand.
  static ResponseBodyChange replace(std::string base64) {
    return {std::optional<std::optional<std::string>>{std::in_place, std::move(base64)}};
  }
};

using WebhookFallbackRouteCreateInput = WebhookFallbackRouteCreateBody;

// What an update does with the route's stored answer body.
struct WebhookResponseBodyAction {
  // Keep is the default, so an update that says nothing about the body leaves the stored one
  // alone.
  enum class Kind { keep, clear, replace };
  Kind kind = Kind::keep;
  // Ignored for keep and clear, even when it holds a text.
  std::string body;  // the new Base64 text, for replace

  // Maps the action onto ResponseBodyChange. The switch has no default, so a compiler can warn
  // when a new kind is added; replace leaves it and is handled by the last return, which gives the
  // function a result on every path. The text is copied, and the action can be used again.
  ResponseBodyChange change() const {
    switch (kind) {
      case Kind::keep: return ResponseBodyChange::keep();
      case Kind::clear: return ResponseBodyChange::clear();
      case Kind::replace: break;
    }
    return ResponseBodyChange::replace(body);
  }
};

// The update of a route with its identifiers parsed.
struct WebhookFallbackRouteUpdateInput {
  // Zero, the default, is refused before anything else is looked at.
  std::uint64_t expected_revision = 0;
  Uuid domain_id;
  Uuid inbox_id;
  std::string name;
  // Not yet normalised here: update_fallback_route puts the normalised form in the body and leaves
  // this member as it was.
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  bool enabled = false;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  // Holds the choice and the text together; the body type below has the three-state member
  // instead.
  WebhookResponseBodyAction response_body;
};

// What an update sends: the whole set of editable settings, not just those that changed. A caller
// who wants to alter only the name must still fill in the rest from the current record, because an
// empty provider_code or content type goes out as null and enabled defaults to false. Only the
// stored answer body can be left out.
struct WebhookFallbackRouteUpdateBody {
  std::uint64_t expected_revision = 0;
  Uuid domain_id;
  Uuid inbox_id;
  std::string name;
  std::string normalized_path;
  std::vector<std::string> methods;
  std::optional<std::string> provider_code;
  bool enabled = false;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  std::optional<std::optional<std::string>> response_body_base64;  // see ResponseBodyChange

  // The one place that joins a ResponseBodyChange to the wire member; both have the same nested
  // type, so the state moves over unaltered.
  void set_response_body(ResponseBodyChange change) { response_body_base64 = std::move(change.state); }

  static constexpr std::string_view json_name = "WebhookFallbackRouteUpdateBody";
  // The last field alone has omit_when_none, which acts on the outer optional: an empty outer one
  // drops the member, an empty inner one writes null. Without that mark, keep could not be told
  // from clear.
  static constexpr auto json_fields = json::fields(
      json::field("expected_revision", &WebhookFallbackRouteUpdateBody::expected_revision),
      json::field("domain_id", &WebhookFallbackRouteUpdateBody::domain_id),
      json::field("inbox_id", &WebhookFallbackRouteUpdateBody::inbox_id),
      json::field("name", &WebhookFallbackRouteUpdateBody::name),
      json::field("normalized_path", &WebhookFallbackRouteUpdateBody::normalized_path),
      json::field("methods", &WebhookFallbackRouteUpdateBody::methods),
      json::field("provider_code", &WebhookFallbackRouteUpdateBody::provider_code),
      json::field("enabled", &WebhookFallbackRouteUpdateBody::enabled),
      json::field("response_mode", &WebhookFallbackRouteUpdateBody::response_mode),
      json::field("response_status_code", &WebhookFallbackRouteUpdateBody::response_status_code),
      json::field("response_content_type", &WebhookFallbackRouteUpdateBody::response_content_type),
      json::field("response_body_base64", &WebhookFallbackRouteUpdateBody::response_body_base64, json::omit_when_none));
};

// A PATCH to the same path as the full update, but with two members only, so the route's other
// settings are not restated.
struct WebhookFallbackRouteEnabledBody {
  std::uint64_t expected_revision = 0;
  bool enabled = false;

  static constexpr std::string_view json_name = "WebhookFallbackRouteEnabledBody";
  static constexpr auto json_fields =
      json::fields(json::field("expected_revision", &WebhookFallbackRouteEnabledBody::expected_revision),
                   json::field("enabled", &WebhookFallbackRouteEnabledBody::enabled));
};

// Opens a delivery for a stored item. replay_item fills it by position, so adding, removing or
// reordering members here means changing that initialiser too.
struct WebhookReplayDeliveryCreateBody {
  std::uint32_t delivery_type = 0;  // delivery_type(route) of inbox_records.hpp
  Uuid project_id;
  // Optional on the wire, though a replay plan always names a domain and so fills it.
  std::optional<Uuid> target_domain_id;
  // Normalised once more by create_replay_delivery when present.
  std::optional<std::string> target_path_and_query;
  // Left empty by replay_item.
  std::optional<Uuid> developer_request_id;
  // Its length in bytes must lie between kMinIdempotencyKeyBytes and kMaxIdempotencyKeyBytes, or
  // no request is made.
  std::string idempotency_key;

  static constexpr std::string_view json_name = "WebhookReplayDeliveryCreateBody";
  static constexpr auto json_fields =
      json::fields(json::field("delivery_type", &WebhookReplayDeliveryCreateBody::delivery_type),
                   json::field("project_id", &WebhookReplayDeliveryCreateBody::project_id),
                   json::field("target_domain_id", &WebhookReplayDeliveryCreateBody::target_domain_id),
                   json::field("target_path_and_query", &WebhookReplayDeliveryCreateBody::target_path_and_query),
                   json::field("developer_request_id", &WebhookReplayDeliveryCreateBody::developer_request_id),
                   json::field("idempotency_key", &WebhookReplayDeliveryCreateBody::idempotency_key));
};

using WebhookReplayDeliveryCreateInput = WebhookReplayDeliveryCreateBody;

// The outcome of one replay, as the command hands it to report_replay_result.
struct WebhookReplayResultInput {
  // The ids place the delivery in the request's path; they have no counterpart in
  // WebhookReplayResultBody.
  Uuid inbox_id;
  Uuid item_id;
  Uuid delivery_id;
  // False until set, so a report built from an error counts as failed without further work.
  bool succeeded = false;
  // Set from the execution's result; left empty when the execution gave only an error.
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::uint64_t> response_duration_ms;
  std::uint64_t response_body_size = 0;
  // Raw at this point: report_replay_result cleans up the code, and drops it when the replay
  // succeeded.
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};

// The input without its ids, with the success flag turned into a status number.
// report_replay_result is where the two are matched, so a new member of the input reaches the
// service only if it is copied there.
struct WebhookReplayResultBody {
  // The 0 is a placeholder; report_replay_result overwrites it in each case.
  std::uint32_t status = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::uint64_t> response_duration_ms;
  std::uint64_t response_body_size = 0;
  // Null after a success, otherwise a code that is never empty.
  std::optional<std::string> error_code;
  // Null for a missing or blank message, otherwise well-formed UTF-8 of at most
  // kMaxReplayErrorMessageChars characters.
  std::optional<std::string> error_message;

  static constexpr std::string_view json_name = "WebhookReplayResultBody";
  static constexpr auto json_fields =
      json::fields(json::field("status", &WebhookReplayResultBody::status),
                   json::field("response_status_code", &WebhookReplayResultBody::response_status_code),
                   json::field("response_duration_ms", &WebhookReplayResultBody::response_duration_ms),
                   json::field("response_body_size", &WebhookReplayResultBody::response_body_size),
                   json::field("error_code", &WebhookReplayResultBody::error_code),
                   json::field("error_message", &WebhookReplayResultBody::error_message));
};

}  // namespace vuru::core::webhook_inbox
