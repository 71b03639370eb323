#pragma once
// The stored webhook item records: a page of item summaries, one raw item with its Base64 header
// parts and body, the batch delete answer and body, and the decoded detail of one item that the
// front end receives. Reading and writing follow the rules of inbox_records.hpp.
//
// The summary's eighteen members come first in the raw item and in the detail; they are declared
// once (WebhookInboxItemSummaryResponse) and embedded in both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::webhook_inbox {

struct WebhookInboxItemSummaryResponse {
  Uuid id;
  Uuid inbox_id;
  Uuid project_id;
  std::uint32_t source_kind = 0;
  std::optional<Uuid> fallback_route_id;
  std::optional<Uuid> original_domain_id;
  std::optional<std::string> provider_code;  // an empty text stays empty
  std::uint32_t request_origin = 0;
  std::optional<Uuid> developer_request_id;
  Uuid request_id;
  std::string method;
  std::optional<std::string> content_type;
  std::uint64_t request_body_size = 0;
  std::uint64_t stored_payload_size = 0;
  std::uint32_t status = 0;
  Timestamp received_at;
  Timestamp expires_at;
  // The member must be present; its value may be null.
  std::optional<Timestamp> viewed_at;

  static constexpr std::string_view json_name = "WebhookInboxItemSummaryResponse";
  static constexpr auto json_fields = json::fields(
      json::field("id", &WebhookInboxItemSummaryResponse::id),
      json::field("inbox_id", &WebhookInboxItemSummaryResponse::inbox_id),
      json::field("project_id", &WebhookInboxItemSummaryResponse::project_id),
      json::field("source_kind", &WebhookInboxItemSummaryResponse::source_kind),
      json::field("fallback_route_id", &WebhookInboxItemSummaryResponse::fallback_route_id),
      json::field("original_domain_id", &WebhookInboxItemSummaryResponse::original_domain_id),
      json::field("provider_code", &WebhookInboxItemSummaryResponse::provider_code),
      json::field("request_origin", &WebhookInboxItemSummaryResponse::request_origin),
      json::field("developer_request_id", &WebhookInboxItemSummaryResponse::developer_request_id),
      json::field("request_id", &WebhookInboxItemSummaryResponse::request_id),
      json::field("method", &WebhookInboxItemSummaryResponse::method),
      json::field("content_type", &WebhookInboxItemSummaryResponse::content_type),
      json::field("request_body_size", &WebhookInboxItemSummaryResponse::request_body_size),
      json::field("stored_payload_size", &WebhookInboxItemSummaryResponse::stored_payload_size),
      json::field("status", &WebhookInboxItemSummaryResponse::status),
      json::field("received_at", &WebhookInboxItemSummaryResponse::received_at),
      json::field("expires_at", &WebhookInboxItemSummaryResponse::expires_at),
      json::field("viewed_at", &WebhookInboxItemSummaryResponse::viewed_at, json::nullable_required));
};

struct WebhookInboxItemListResponse {
  std::vector<WebhookInboxItemSummaryResponse> items;  // the service's order
  std::optional<Uuid> next_before_id;

  static constexpr std::string_view json_name = "WebhookInboxItemListResponse";
  static constexpr auto json_fields =
      json::fields(json::field("items", &WebhookInboxItemListResponse::items),
                   json::field("next_before_id", &WebhookInboxItemListResponse::next_before_id));
};

// One stored header, name and value each in Base64. Read only.
struct WebhookHeaderResponse {
  std::string name_base64;
  std::string value_base64;

  static constexpr std::string_view json_name = "WebhookHeaderResponse";
  static constexpr auto json_fields = json::fields(json::field("name_base64", &WebhookHeaderResponse::name_base64),
                                                   json::field("value_base64", &WebhookHeaderResponse::value_base64));
};

struct WebhookInboxItemRawResponse {
  WebhookInboxItemSummaryResponse summary;
  std::optional<std::string> host;
  std::string path;
  std::string query;  // empty when the request had none
  std::vector<WebhookHeaderResponse> headers;  // stored order
  std::string body_base64;
  std::string payload_hash_sha256;

  static constexpr std::string_view json_name = "WebhookInboxItemRawResponse";
  static constexpr auto json_fields =
      std::tuple_cat(json::embedded(&WebhookInboxItemRawResponse::summary),
                     std::make_tuple(json::field("host", &WebhookInboxItemRawResponse::host),
                                     json::field("path", &WebhookInboxItemRawResponse::path),
                                     json::field("query", &WebhookInboxItemRawResponse::query),
                                     json::field("headers", &WebhookInboxItemRawResponse::headers),
                                     json::field("body_base64", &WebhookInboxItemRawResponse::body_base64),
                                     json::field("payload_hash_sha256", &WebhookInboxItemRawResponse::payload_hash_sha256)));
};

struct WebhookInboxBatchDeleteResponse {
  std::uint64_t deleted_count = 0;

  static constexpr std::string_view json_name = "WebhookInboxBatchDeleteResponse";
  static constexpr auto json_fields =
      json::fields(json::field("deleted_count", &WebhookInboxBatchDeleteResponse::deleted_count));
};

// The body of a batch delete: the ids in the caller's order, repeats included.
struct WebhookInboxBatchDeleteBody {
  std::vector<Uuid> item_ids;

  static constexpr std::string_view json_name = "WebhookInboxBatchDeleteBody";
  static constexpr auto json_fields = json::fields(json::field("item_ids", &WebhookInboxBatchDeleteBody::item_ids));
};

// One decoded header: the display texts of its name and value bytes (see decode_item_raw).
struct WebhookInboxItemHeader {
  std::string name;
  std::string value;

  static constexpr std::string_view json_name = "WebhookInboxItemHeader";
  static constexpr auto json_fields = json::fields(json::field("name", &WebhookInboxItemHeader::name),
                                                   json::field("value", &WebhookInboxItemHeader::value));
};

// One stored header as received: the decoded bytes of its name and value.
struct WebhookStoredHeader {
  std::string name;
  std::string value;
};

// A stored item decoded for display and replay; written to the front end, never read.
struct WebhookInboxItemDetail {
  WebhookInboxItemSummaryResponse summary;
  std::optional<std::string> host;
  std::string path;
  std::string query;
  std::string path_and_query;  // path, or path "?" query when the query is not empty
  std::vector<WebhookInboxItemHeader> headers;
  std::string body_base64;              // as the service sent it
  std::optional<std::string> body_text;  // the body when it is UTF-8 without NUL bytes
  std::string payload_hash_sha256;
  // The header bytes behind `headers`, same order; for replay only, never written.
  std::vector<WebhookStoredHeader> raw_headers;

  static constexpr std::string_view json_name = "WebhookInboxItemDetail";
  static constexpr auto json_fields =
      std::tuple_cat(json::embedded(&WebhookInboxItemDetail::summary),
                     std::make_tuple(json::field("host", &WebhookInboxItemDetail::host),
                                     json::field("path", &WebhookInboxItemDetail::path),
                                     json::field("query", &WebhookInboxItemDetail::query),
                                     json::field("path_and_query", &WebhookInboxItemDetail::path_and_query),
                                     json::field("headers", &WebhookInboxItemDetail::headers),
                                     json::field("body_base64", &WebhookInboxItemDetail::body_base64),
                                     json::field("body_text", &WebhookInboxItemDetail::body_text),
                                     json::field("payload_hash_sha256", &WebhookInboxItemDetail::payload_hash_sha256)));
};

}  // namespace vuru::core::webhook_inbox
