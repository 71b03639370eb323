#pragma once
// The webhook inbox records: what the service answers about inboxes (one inbox, the account's
// list, an inbox with its ingestion secret), the create and update arguments of the front end,
// the create body sent to the service, and the replay route the front end chooses.
//
// Every record is read strictly (unknown keys skipped, a repeated or missing required key
// refused, also the array form of all members in declaration order) and written compact in member
// order with an absent value as null. Times keep the offset they were read with. The codes
// (`auth_mode`, `status`, `response_mode`) are passed through as numbers and never interpreted
// here.

#include <array>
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

namespace vuru::core::webhook_inbox {

struct WebhookInboxResponse {
  Uuid id;
  Uuid project_id;
  Uuid domain_id;
  std::string name;
  std::string public_id;
  std::uint32_t auth_mode = 0;
  std::string public_url;
  std::uint32_t status = 0;
  std::uint64_t revision = 0;
  std::uint32_t retention_hours = 0;
  std::uint64_t max_item_bytes = 0;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  bool response_body_configured = false;
  std::uint64_t received_count = 0;
  std::uint64_t stored_bytes = 0;
  // The member must be present; its value may be null.
  std::optional<Timestamp> last_received_at;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "WebhookInboxResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &WebhookInboxResponse::id), json::field("project_id", &WebhookInboxResponse::project_id),
      json::field("domain_id", &WebhookInboxResponse::domain_id), json::field("name", &WebhookInboxResponse::name),
      json::field("public_id", &WebhookInboxResponse::public_id),
      json::field("auth_mode", &WebhookInboxResponse::auth_mode),
      json::field("public_url", &WebhookInboxResponse::public_url),
      json::field("status", &WebhookInboxResponse::status), json::field("revision", &WebhookInboxResponse::revision),
      json::field("retention_hours", &WebhookInboxResponse::retention_hours),
      json::field("max_item_bytes", &WebhookInboxResponse::max_item_bytes),
      json::field("response_mode", &WebhookInboxResponse::response_mode),
      json::field("response_status_code", &WebhookInboxResponse::response_status_code),
      json::field("response_content_type", &WebhookInboxResponse::response_content_type),
      json::field("response_body_configured", &WebhookInboxResponse::response_body_configured),
      json::field("received_count", &WebhookInboxResponse::received_count),
      json::field("stored_bytes", &WebhookInboxResponse::stored_bytes),
      json::field("last_received_at", &WebhookInboxResponse::last_received_at, json::nullable_required),
      json::field("created_at", &WebhookInboxResponse::created_at),
      json::field("updated_at", &WebhookInboxResponse::updated_at));
};

struct WebhookInboxListResponse {
  std::vector<WebhookInboxResponse> items;  // the service's order

  static constexpr std::string_view json_name = "WebhookInboxListResponse";
  static constexpr auto json_fields = json::fields(json::field("items", &WebhookInboxListResponse::items));
};

// The answer to a creation or a secret rotation. The secret lives only in this value on its way
// to the front end: it is never logged, cached or stored.
struct WebhookInboxSecretResponse {
  WebhookInboxResponse inbox;
  std::string ingest_secret;
  std::optional<std::string> secret_header;
  std::string ingest_url;

  static constexpr std::string_view json_name = "WebhookInboxSecretResponse";
  static constexpr auto json_fields =
      json::fields(json::field("inbox", &WebhookInboxSecretResponse::inbox),
                   json::field("ingest_secret", &WebhookInboxSecretResponse::ingest_secret),
                   json::field("secret_header", &WebhookInboxSecretResponse::secret_header),
                   json::field("ingest_url", &WebhookInboxSecretResponse::ingest_url));
};

// The `request` argument of webhook_inbox_create. Identifiers are texts here; the command parses
// them into a WebhookInboxCreateInput.
struct WebhookInboxCreateCommandRequest {
  std::string project_id;
  std::optional<std::string> domain_id;
  std::string name;
  std::uint32_t auth_mode = 0;
  std::optional<std::uint32_t> retention_hours;
  std::optional<std::uint64_t> max_item_bytes;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookInboxCreateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &WebhookInboxCreateCommandRequest::project_id),
      json::field("domain_id", &WebhookInboxCreateCommandRequest::domain_id),
      json::field("name", &WebhookInboxCreateCommandRequest::name),
      json::field("auth_mode", &WebhookInboxCreateCommandRequest::auth_mode),
      json::field("retention_hours", &WebhookInboxCreateCommandRequest::retention_hours),
      json::field("max_item_bytes", &WebhookInboxCreateCommandRequest::max_item_bytes),
      json::field("response_mode", &WebhookInboxCreateCommandRequest::response_mode),
      json::field("response_status_code", &WebhookInboxCreateCommandRequest::response_status_code),
      json::field("response_content_type", &WebhookInboxCreateCommandRequest::response_content_type),
      json::field("response_body_base64", &WebhookInboxCreateCommandRequest::response_body_base64));
};

// The create request with its identifiers parsed; checked by validate_inbox_create and sent as
// the body of the create request (all ten members, none omitted).
struct WebhookInboxCreateInput {
  Uuid project_id;
  std::optional<Uuid> domain_id;
  std::string name;  // as given, not trimmed
  std::uint32_t auth_mode = 0;
  std::optional<std::uint32_t> retention_hours;
  std::optional<std::uint64_t> max_item_bytes;
  std::uint32_t response_mode = 0;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookInboxCreateBody";
  static constexpr auto json_fields = json::fields(
      json::field("project_id", &WebhookInboxCreateInput::project_id),
      json::field("domain_id", &WebhookInboxCreateInput::domain_id),
      json::field("name", &WebhookInboxCreateInput::name),
      json::field("auth_mode", &WebhookInboxCreateInput::auth_mode),
      json::field("retention_hours", &WebhookInboxCreateInput::retention_hours),
      json::field("max_item_bytes", &WebhookInboxCreateInput::max_item_bytes),
      json::field("response_mode", &WebhookInboxCreateInput::response_mode),
      json::field("response_status_code", &WebhookInboxCreateInput::response_status_code),
      json::field("response_content_type", &WebhookInboxCreateInput::response_content_type),
      json::field("response_body_base64", &WebhookInboxCreateInput::response_body_base64));
};
using WebhookInboxCreateBody = WebhookInboxCreateInput;

// The `request` argument of webhook_inbox_update, sent unchanged as the update body (all nine
// members, absent ones as null).
struct WebhookInboxUpdateCommandRequest {
  std::uint64_t expected_revision = 0;
  std::optional<std::string> name;
  std::optional<std::uint32_t> status;
  std::optional<std::uint32_t> retention_hours;
  std::optional<std::uint64_t> max_item_bytes;
  std::optional<std::uint32_t> response_mode;
  std::optional<std::uint16_t> response_status_code;
  std::optional<std::string> response_content_type;
  std::optional<std::string> response_body_base64;

  static constexpr std::string_view json_name = "WebhookInboxUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_revision", &WebhookInboxUpdateCommandRequest::expected_revision),
      json::field("name", &WebhookInboxUpdateCommandRequest::name),
      json::field("status", &WebhookInboxUpdateCommandRequest::status),
      json::field("retention_hours", &WebhookInboxUpdateCommandRequest::retention_hours),
      json::field("max_item_bytes", &WebhookInboxUpdateCommandRequest::max_item_bytes),
      json::field("response_mode", &WebhookInboxUpdateCommandRequest::response_mode),
      json::field("response_status_code", &WebhookInboxUpdateCommandRequest::response_status_code),
      json::field("response_content_type", &WebhookInboxUpdateCommandRequest::response_content_type),
      json::field("response_body_base64", &WebhookInboxUpdateCommandRequest::response_body_base64));
};

// Where a replay sends a stored item: to the domain's local target or through its public address.
// Read as "local" / "public", or an object whose single member is that name and holds null.
enum class WebhookReplayRoute { local, public_route };

// The delivery type code the service expects for a route: its position plus one.
constexpr std::uint32_t delivery_type(WebhookReplayRoute route) noexcept {
  return static_cast<std::uint32_t>(route) + 1;
}

}  // namespace vuru::core::webhook_inbox

template <>
struct vuru::core::json::EnumTraits<vuru::core::webhook_inbox::WebhookReplayRoute> {
  static constexpr std::array variants = {
      std::pair{vuru::core::webhook_inbox::WebhookReplayRoute::local, std::string_view{"local"}},
      std::pair{vuru::core::webhook_inbox::WebhookReplayRoute::public_route, std::string_view{"public"}}};
};
