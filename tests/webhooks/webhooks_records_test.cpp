/*
 * Pins the JSON form of the webhook records in both directions: text or parsed values are read
 * with json::from_text or json::from_value, and json::to_text writes records for comparison with
 * literal strings. The builders inbox_object and summary_object supply valid replies, which tests
 * alter by dropping or setting members so that a refusal can be traced to that change. kInboxReply
 * and kSummaryReply hold the same data in the form the records write. Member order, explicit nulls
 * and error wording are part of what is compared, so reordering a record's fields makes these
 * tests fail.
 */
#include "core/webhook_inbox/inbox_records.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/webhook_inbox/item_records.hpp"
#include "core/webhook_inbox/route_records.hpp"

namespace vuru::core::webhook_inbox {
namespace {

// The two ids differ in their last digit alone, so a value written under the wrong member shows up
// in the text comparison.
const std::string kInboxId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11";
const std::string kOtherId = "6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12";

// A valid reply in forms the writer does not use: an id in braces and upper case, a URN, and
// fractions with trailing zeros. response_status_code and response_content_type are left out on
// purpose, to show that they may be absent.
boost::json::object inbox_object() {
  return {{"id", "{6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11}"},
          {"project_id", kOtherId},
          {"domain_id", "urn:uuid:" + kOtherId},
          {"name", "orders"},
          {"public_id", "pub-1"},
          {"auth_mode", 1},
          {"public_url", "https://hooks.example/pub-1"},
          {"status", 1},
          {"revision", 12},
          {"retention_hours", 72},
          {"max_item_bytes", 1048576},
          {"response_mode", 1},
          {"response_body_configured", false},
          {"received_count", 0},
          {"stored_bytes", 0},
          {"last_received_at", nullptr},
          {"created_at", "2024-05-01T16:00:00.000+08:00"},
          {"updated_at", "2024-05-01T08:00:00.120Z"}};
}

// Drops are applied before changes, so a key given in both ends up present. Erasing from a
// Boost.JSON object can reorder the remaining members, which does not matter here because the
// object form is read by name.
std::string inbox_text(const std::vector<std::pair<std::string, boost::json::value>>& changes = {},
                       const std::vector<std::string>& drop = {}) {
  auto o = inbox_object();
  for (const auto& key : drop) o.erase(key);
  for (const auto& [key, value] : changes) o[key] = value;
  return boost::json::serialize(o);
}

// For texts that must be refused. If one is read after all, the test records a failure and gets an
// empty string, so a comparison with a non-empty message fails as well.
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::from_text<T>(text);
  EXPECT_FALSE(read) << text;
  return read ? std::string() : read.error().text();
}

// What inbox_object becomes once read and written: the fraction .000 disappears, .120 shortens to
// .12, and the +08:00 offset is kept instead of being converted to UTC.
const std::string kInboxReply =
    R"({"id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11","project_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12",)"
    R"("domain_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12","name":"orders","public_id":"pub-1","auth_mode":1,)"
    R"("public_url":"https://hooks.example/pub-1","status":1,"revision":12,"retention_hours":72,)"
    R"("max_item_bytes":1048576,"response_mode":1,"response_status_code":null,"response_content_type":null,)"
    R"("response_body_configured":false,"received_count":0,"stored_bytes":0,"last_received_at":null,)"
    R"("created_at":"2024-05-01T16:00:00+08:00","updated_at":"2024-05-01T08:00:00.12Z"})";

TEST(WebhookInboxRecords, InboxReadsEveryFormAndWritesTwentyMembersInOrder) {
  // UUIDs in braces, upper case and URN form come back lower-case hyphenated; absent optional
  // members are written as null; the times keep their offsets; unknown members are dropped.
  auto read = json::from_text<WebhookInboxResponse>(
      inbox_text({{"extra", boost::json::object{{"nested", boost::json::array{1, 2}}}}}));
  // Stops the test here, because the next line dereferences the result.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(json::to_text(*read).value(), kInboxReply);

  // The array form of the same values reads alike.
  boost::json::array as_array;
  const auto o = inbox_object();
  // The array form is positional, so the keys are listed in the record's declaration order: twelve
  // here, two nulls, then six more make 20.
  for (const auto* key : {"id", "project_id", "domain_id", "name", "public_id", "auth_mode", "public_url", "status",
                          "revision", "retention_hours", "max_item_bytes", "response_mode"}) {
    as_array.push_back(o.at(key));
  }
  // An array has no names to show which member is left out, so the two members absent from the
  // object need explicit nulls to keep later values in place.
  as_array.push_back(nullptr);  // response_status_code
  as_array.push_back(nullptr);  // response_content_type
  for (const auto* key : {"response_body_configured", "received_count", "stored_bytes", "last_received_at",
                          "created_at", "updated_at"}) {
    as_array.push_back(o.at(key));
  }
  auto from_array = json::from_text<WebhookInboxResponse>(boost::json::serialize(as_array));
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(json::to_text(*from_array).value(), kInboxReply);
  // Leaves 19 elements. The message is searched for instead of compared whole, since errors from
  // text also carry a line and column.
  as_array.pop_back();
  EXPECT_NE(read_error<WebhookInboxResponse>(boost::json::serialize(as_array))
                .find("invalid length 19, expected struct WebhookInboxResponse with 20 elements"),
            std::string::npos);
}

TEST(WebhookInboxRecords, InboxRefusesWhatTheRecordDoesNotAllow) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  // last_received_at may be null but must be present, unlike response_status_code. The numbers lie
  // just outside their types: 4294967296 is one above the u32 range and 65536 one above u16. A
  // float is refused for an integer even when its value is whole, as 1.0 is.
  const std::vector<Case> cases = {
      {inbox_text({}, {"last_received_at"}), "missing field `last_received_at`"},
      {inbox_text({{"revision", -1}}), "invalid value: integer `-1`, expected u64"},
      {inbox_text({{"retention_hours", 4294967296u}}), "invalid value: integer `4294967296`, expected u32"},
      {inbox_text({{"response_status_code", 65536}}), "invalid value: integer `65536`, expected u16"},
      {inbox_text({{"status", 1.0}}), "invalid type: floating point `1.0`, expected u32"},
      {inbox_text({{"id", 7}}), "invalid type: integer `7`, expected a formatted UUID string"},
      {inbox_text({{"id", "x"}}), "UUID parsing failed: "},
      {inbox_text({{"created_at", 5}}), "invalid type: integer `5`, expected an RFC 3339 date-time string"},
      {"[]", "invalid length 0, expected struct WebhookInboxResponse with 20 elements"},
      {"7", "invalid type: integer `7`, expected struct WebhookInboxResponse"},
  };
  for (const auto& c : cases) {
    // rfind with position 0 tests for a prefix, which leaves the position at the end of the
    // message out of the comparison.
    EXPECT_EQ(read_error<WebhookInboxResponse>(c.text).rfind(c.message_start, 0), 0u)
        << c.text << " -> " << read_error<WebhookInboxResponse>(c.text);
  }
  auto twice = inbox_text();
  // The second name is spliced into the text before the closing brace, because a Boost.JSON object
  // cannot hold the same key twice.
  twice.insert(twice.size() - 1, R"(,"name":"again")");
  EXPECT_EQ(read_error<WebhookInboxResponse>(twice).rfind("duplicate field `name`", 0), 0u);

  // The upper edge of u16, one below the value refused in the table.
  auto largest_status = json::from_text<WebhookInboxResponse>(inbox_text({{"response_status_code", 65535}}));
  ASSERT_TRUE(largest_status);
  EXPECT_EQ(largest_status->response_status_code, 65535);
}

TEST(WebhookInboxRecords, ListAndSecretResponses) {
  auto empty = json::from_text<WebhookInboxListResponse>(R"({"items":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::to_text(*empty).value(), R"({"items":[]})");
  // A missing list is an error and is not read as an empty one.
  EXPECT_EQ(read_error<WebhookInboxListResponse>("{}").rfind("missing field `items`", 0), 0u);
  // The first bad element fails the whole list.
  EXPECT_EQ(read_error<WebhookInboxListResponse>(R"({"items":[)" + inbox_text() + "," +
                                                 inbox_text({}, {"name"}) + "]}")
                .rfind("missing field `name`", 0),
            0u);

  // The members come in another order than the record's, and secret_header is absent. The output
  // puts inbox first and writes secret_header as null.
  const std::string secret = R"({"ingest_url":"https://hooks.example/pub-1","ingest_secret":"s3","inbox":)" +
                             inbox_text() + "}";
  auto read = json::from_text<WebhookInboxSecretResponse>(secret);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(json::to_text(*read).value(), R"({"inbox":)" + kInboxReply +
                                              R"(,"ingest_secret":"s3","secret_header":null,"ingest_url":"https://hooks.example/pub-1"})");
  EXPECT_EQ(read_error<WebhookInboxSecretResponse>(R"({"ingest_secret":"s","inbox":)" + inbox_text() + "}")
                .rfind("missing field `ingest_url`", 0),
            0u);
}

// Requests are read from parsed values, so their errors have no line or column and can be compared
// whole. The record checks types, not meaning: auth_mode 7 is accepted, and the unknown inboxId is
// ignored.
TEST(WebhookInboxRecords, CommandRequestsReadObjectsAndArraysAndWriteEveryMember) {
  const std::string project = "6F0C1C9E-3A51-4B8E-9A7E-0D3C2B1A0F11";
  auto create = json::from_value<WebhookInboxCreateCommandRequest>(boost::json::parse(
      R"({"project_id":")" + project + R"(","name":"orders","auth_mode":7,"response_mode":1,"inboxId":"ignored"})"));
  ASSERT_TRUE(create) << create.error().text();
  EXPECT_FALSE(create->domain_id);
  EXPECT_EQ(create->auth_mode, 7u);

  // The eighth element is response_status_code. A 0 there is a value and stays distinct from null.
  auto as_array = json::from_value<WebhookInboxCreateCommandRequest>(
      boost::json::parse(R"([")" + project + R"(",null,"orders",1,null,null,3,0,null,null])"));
  ASSERT_TRUE(as_array) << as_array.error().text();
  EXPECT_EQ(as_array->response_status_code, 0);

  struct Case {
    std::string argument;
    std::string message;
  };
  // project_id is read as plain text: "p" raises no UUID error, and the first row gets as far as
  // the missing name. In the third row both name and auth_mode have the wrong type; auth_mode is
  // reported because keys are taken in sorted order, not as written. Arrays must have exactly 10
  // elements, and 9 and 11 fail with different messages.
  const std::vector<Case> refused = {
      {R"({"project_id":"p","auth_mode":1,"response_mode":1})", "missing field `name`"},
      // Declaration order among the missing members, key order among the present ones.
      {R"({"project_id":"p","response_mode":1})", "missing field `name`"},
      {R"({"project_id":"p","name":5,"auth_mode":"1","response_mode":1})", "invalid type: string \"1\", expected u32"},
      {R"(["p",null,"n",1,null,null,1,null,null])",
       "invalid length 9, expected struct WebhookInboxCreateCommandRequest with 10 elements"},
      {R"(["p",null,"n",1,null,null,1,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
      {R"("p")", "invalid type: string \"p\", expected struct WebhookInboxCreateCommandRequest"},
  };
  for (const auto& c : refused) {
    auto read = json::from_value<WebhookInboxCreateCommandRequest>(boost::json::parse(c.argument));
    ASSERT_FALSE(read) << c.argument;
    EXPECT_EQ(read.error().text(), c.message) << c.argument;
  }

  // The input record holds a parsed UUID, so the upper-case id is written in lower case. The name
  // keeps its outer spaces: writing does not trim. Optional members left unset still appear, as
  // null.
  WebhookInboxCreateInput input;
  input.project_id = Uuid::parse(project).value();
  input.name = " orders ";
  input.auth_mode = 1;
  input.response_mode = 1;
  EXPECT_EQ(json::to_text(input).value(),
            R"({"project_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11","domain_id":null,"name":" orders ","auth_mode":1,)"
            R"("retention_hours":null,"max_item_bytes":null,"response_mode":1,"response_status_code":null,)"
            R"("response_content_type":null,"response_body_base64":null})");

  // expected_revision is enough for the object form, and 0 is accepted.
  auto update = json::from_value<WebhookInboxUpdateCommandRequest>(boost::json::parse(R"({"expected_revision":0})"));
  ASSERT_TRUE(update);
  EXPECT_EQ(json::to_text(*update).value(),
            R"({"expected_revision":0,"name":null,"status":null,"retention_hours":null,"max_item_bytes":null,)"
            R"("response_mode":null,"response_status_code":null,"response_content_type":null,"response_body_base64":null})");
  // The array form has no such shortcut: all nine positions are needed, even where the object form
  // could omit the member.
  auto update_array = json::from_value<WebhookInboxUpdateCommandRequest>(boost::json::parse("[1,null,null,null]"));
  ASSERT_FALSE(update_array);
  EXPECT_EQ(update_array.error().text(), "invalid length 4, expected struct WebhookInboxUpdateCommandRequest with 9 elements");
}

TEST(WebhookInboxRecords, ReplayRouteReadsNamesAndUnitMaps) {
  // A route is read from its name or from an object with that name as its one key and null as the
  // value.
  for (const auto& [text, route] : std::vector<std::pair<std::string, WebhookReplayRoute>>{
           {R"("local")", WebhookReplayRoute::local},
           {R"("public")", WebhookReplayRoute::public_route},
           {R"({"public":null})", WebhookReplayRoute::public_route}}) {
    auto read = json::from_value<WebhookReplayRoute>(boost::json::parse(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, route);
  }
  // Refused in turn: a name in the wrong case, a value that is not null, two names at once, and a
  // number.
  for (const auto* text : {R"("LOCAL")", R"({"local":{}})", R"({"local":null,"public":null})", "1"}) {
    EXPECT_FALSE(json::from_value<WebhookReplayRoute>(boost::json::parse(text))) << text;
  }
  // These numbers are what a replay delivery sends as delivery_type.
  EXPECT_EQ(delivery_type(WebhookReplayRoute::local), 1u);
  EXPECT_EQ(delivery_type(WebhookReplayRoute::public_route), 2u);
}

// Holds the largest u64 in request_body_size and the largest u32 in status, so a narrower or
// signed type would show. The times use a +00:00 offset, a padded fraction and a space in place of
// the T.
boost::json::object summary_object() {
  return {{"id", "{" + kInboxId + "}"}, {"inbox_id", kOtherId},     {"project_id", kOtherId},
          {"source_kind", 1},           {"request_origin", 1},       {"request_id", kOtherId},
          {"method", "POST"},           {"request_body_size", 18446744073709551615u},
          {"stored_payload_size", 10},  {"status", 4294967295u},     {"received_at", "2024-05-01T08:00:00.500000+00:00"},
          {"expires_at", "2024-05-01 16:00:00Z"}, {"viewed_at", nullptr}};
}

// Expected form of summary_object: +00:00 becomes Z, .500000 becomes .5, the space becomes a T,
// and the absent optional members appear as null.
const std::string kSummaryReply =
    R"({"id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f11","inbox_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12",)"
    R"("project_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12","source_kind":1,"fallback_route_id":null,)"
    R"("original_domain_id":null,"provider_code":null,"request_origin":1,"developer_request_id":null,)"
    R"("request_id":"6f0c1c9e-3a51-4b8e-9a7e-0d3c2b1a0f12","method":"POST","content_type":null,)"
    R"("request_body_size":18446744073709551615,"stored_payload_size":10,"status":4294967295,)"
    R"("received_at":"2024-05-01T08:00:00.5Z","expires_at":"2024-05-01T16:00:00Z","viewed_at":null})";

TEST(WebhookItemRecords, SummaryPageReadsAndWritesAllMembers) {
  auto o = summary_object();
  // An unknown member with nested content has to be skipped whole, or the members after it could
  // not be read.
  o["unknown"] = boost::json::array{boost::json::object{{"x", 1}}};
  auto page = json::from_text<WebhookInboxItemListResponse>(R"({"items":[)" + boost::json::serialize(o) + "]}");
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(json::to_text(*page).value(), R"({"items":[)" + kSummaryReply + R"(],"next_before_id":null})");

  // An empty provider code in a reply stays an empty string; it is not turned into a missing
  // value, as the provider code normaliser does with blank input.
  auto with_provider = summary_object();
  with_provider["provider_code"] = "";
  auto read = json::from_text<WebhookInboxItemSummaryResponse>(boost::json::serialize(with_provider));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->provider_code, std::optional<std::string>(""));

  struct Case {
    std::vector<std::string> drop;
    std::vector<std::pair<std::string, boost::json::value>> set;
    std::string message_start;
  };
  // The last row, with month 13, has an empty message start, which matches any text. It checks
  // that the time is refused, through the expectation inside read_error, and leaves the wording
  // open.
  const std::vector<Case> refused = {
      {{"viewed_at"}, {}, "missing field `viewed_at`"},
      {{}, {{"status", -1}}, "invalid value: integer `-1`, expected u32"},
      {{}, {{"status", 4294967296u}}, "invalid value: integer `4294967296`, expected u32"},
      {{}, {{"status", 1.0}}, "invalid type: floating point `1.0`, expected u32"},
      {{}, {{"received_at", "2024-13-01T00:00:00Z"}}, ""},
  };
  for (const auto& c : refused) {
    auto bad = summary_object();
    for (const auto& key : c.drop) bad.erase(key);
    for (const auto& [key, value] : c.set) bad[key] = value;
    const auto error = read_error<WebhookInboxItemSummaryResponse>(boost::json::serialize(bad));
    EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << error;
  }
  EXPECT_EQ(read_error<WebhookInboxItemListResponse>(R"({"next_before_id":null})").rfind("missing field `items`", 0), 0u);
  // The outer array is the page and the inner one its empty items, so one of two elements is
  // present. next_before_id may be absent from an object but not from an array. Compared whole,
  // this also pins the position suffix, where column 4 is the closing bracket.
  EXPECT_EQ(read_error<WebhookInboxItemListResponse>("[[]]"),
            "invalid length 1, expected struct WebhookInboxItemListResponse with 2 elements at line 1 column 4");
}

TEST(WebhookItemRecords, RawItemNeedsQueryButNotHostAndBatchRecords) {
  auto raw = summary_object();
  raw["path"] = "/hook";
  raw["query"] = "";
  // A header is written as a pair, with the value in second place: "QQ==" is base64 for A and
  // "Qg==" for B.
  raw["headers"] = boost::json::array{boost::json::array{"QQ==", "Qg=="}};
  raw["body_base64"] = "";
  raw["payload_hash_sha256"] = "00";
  auto read = json::from_text<WebhookInboxItemRawResponse>(boost::json::serialize(raw));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->host);
  ASSERT_EQ(read->headers.size(), 1u);
  EXPECT_EQ(read->headers[0].value_base64, "Qg==");
  // The query was an empty string until now, which is allowed; leaving the member out is not.
  raw.erase("query");
  EXPECT_EQ(read_error<WebhookInboxItemRawResponse>(boost::json::serialize(raw)).rfind("missing field `query`", 0), 0u);

  // Deleting nothing is a valid answer, whereas a reply without the count is refused.
  auto zero = json::from_text<WebhookInboxBatchDeleteResponse>(R"({"deleted_count":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->deleted_count, 0u);
  EXPECT_FALSE(json::from_text<WebhookInboxBatchDeleteResponse>("{}"));

  // The same id twice is written twice: the body does not merge duplicates.
  const auto id = Uuid::parse(kInboxId).value();
  EXPECT_EQ(json::to_text(WebhookInboxBatchDeleteBody{{id, id}}).value(),
            R"({"item_ids":[")" + kInboxId + R"(",")" + kInboxId + R"("]})");
}

TEST(WebhookRouteRecords, FieldSetsWriteEveryMemberInOrder) {
  // Just two members are set, so the text also pins the defaults: nil UUIDs, zero counts, nulls
  // for optional members and the Unix epoch for the times.
  WebhookDeliveryResponse delivery;
  delivery.id = Uuid::parse(kInboxId).value();
  delivery.idempotency_key = "replay-1";
  EXPECT_EQ(json::to_text(delivery).value(),
            R"({"id":")" + kInboxId + R"(","inbox_item_id":"00000000-0000-0000-0000-000000000000",)"
            R"("project_id":"00000000-0000-0000-0000-000000000000","target_domain_id":null,"target_path_and_query":null,)"
            R"("request_origin":0,"developer_request_id":null,"target_device_id":null,"delivery_type":0,"status":0,)"
            R"("attempt_no":0,"idempotency_key":"replay-1","started_at":null,"completed_at":null,)"
            R"("response_status_code":null,"response_duration_ms":null,"response_body_size":0,"error_code":null,)"
            R"("error_message":null,"created_at":"1970-01-01T00:00:00Z","updated_at":"1970-01-01T00:00:00Z"})");

  ProjectWebhookFallbackRoute route;
  const auto route_text = json::to_text(route).value();
  // An empty method list is written as [] and not as null.
  EXPECT_NE(route_text.find(R"("methods":[],"provider_code":null,"fallback_condition":0)"), std::string::npos);

  // The response body has three states. Left alone, the member is not written at all; cleared, it
  // is written as null; replaced, it carries the new text. Writing null in the first case would
  // make it look the same as a clear.
  WebhookFallbackRouteUpdateBody update;
  update.expected_revision = 7;
  // The size test comes first: for a text shorter than `end` the unsigned subtraction would wrap
  // and compare would throw.
  const auto ends_with = [](const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  const auto kept = json::to_text(update).value();
  EXPECT_TRUE(ends_with(kept, R"(,"response_content_type":null})")) << kept;
  update.set_response_body(ResponseBodyChange::clear());
  const auto cleared = json::to_text(update).value();
  EXPECT_TRUE(ends_with(cleared, R"(,"response_content_type":null,"response_body_base64":null})")) << cleared;
  update.set_response_body(ResponseBodyChange::replace("QQ=="));
  EXPECT_NE(json::to_text(update).value().find(R"("response_body_base64":"QQ=="})"), std::string::npos);

  EXPECT_EQ(json::to_text(WebhookFallbackRouteEnabledBody{7, false}).value(), R"({"expected_revision":7,"enabled":false})");

  WebhookReplayDeliveryCreateBody replay;
  // The body holds the number of the route, 2 for public, and writes it as its first member.
  replay.delivery_type = delivery_type(WebhookReplayRoute::public_route);
  EXPECT_EQ(json::to_text(replay).value().rfind(R"({"delivery_type":2,)", 0), 0u);

  // A default result writes zeros for status and body size and null for what is not known.
  WebhookReplayResultBody result;
  EXPECT_EQ(json::to_text(result).value(),
            R"({"status":0,"response_status_code":null,"response_duration_ms":null,"response_body_size":0,)"
            R"("error_code":null,"error_message":null})");
}

}  // namespace
}  // namespace vuru::core::webhook_inbox
