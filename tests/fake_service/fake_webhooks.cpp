/*
 * Emulates a webhook inbox service in memory, from inboxes, received items and deliveries to
 * per-project fallback routes, so tests can talk HTTP to it. Handlers run as script responders
 * over one shared State, each locking its mutex; REST handlers first pass through gate, which may
 * answer from a queue of scripted overrides. Creating something adds a record under the lock and
 * then installs the responders for its own paths after unlocking, before the new id is returned.
 * Seeding and inspection methods work on the same State, partly by calling the handlers directly,
 * so they must be called without the lock.
 */
#include "tests/fake_service/fake_webhooks.hpp"

#include <openssl/evp.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace vuru::test {
namespace {

namespace json = boost::json;

// Shared by the URL given to clients and the path the ingest responders listen on. seed_item
// spells the same prefix out for its item path, so a change here has to be made there too.
constexpr std::string_view kIngestPrefix = "/ingest/";
// The same kind of time in two spellings: this one has a fraction and an offset and equals
// 08:00:00.120 UTC, while kUpdatedAt has neither fraction nor numeric offset. A client has to
// parse both from a single object.
constexpr std::string_view kCreatedAt = "2024-05-01T16:00:00.120+08:00";
constexpr std::string_view kUpdatedAt = "2024-05-01T08:00:00Z";
// Each inbox gets one ingest responder per entry, so a method missing from this list has no ingest
// handler at all.
constexpr std::string_view kIngestMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
// The times a delivery's report sets while the stand-in keeps its fixed clock.
constexpr std::string_view kReportStartedAt = "2024-05-02T11:00:00+02:00";
// 1.25 seconds after the start time, in the same +02:00 offset. The duration shown in a delivery
// is not derived from this pair; it is whatever the report's response_duration_ms says.
constexpr std::string_view kReportCompletedAt = "2024-05-02T11:00:01.250+02:00";

// The wall clock as the service writes times: UTC, milliseconds, "Z".
std::string wall_clock_rfc3339() {
  // Seconds and milliseconds come from this one reading, so they belong to the same instant. For
  // 1714550400120 ms since the epoch, the remainder modulo 1000 is 120 and the text becomes
  // 2024-05-01T08:00:00.120Z.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

std::string base64_of(std::string_view bytes) {
  // Base64 writes four characters for every started group of three bytes: 5 bytes give (5 + 2) / 3
  // = 2 groups, so 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the
  // string's own terminator and is not part of the length it returns.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Strict decimal reading for query parameters: a missing or empty value, a sign, a space or any
// other non-digit gives nullopt instead of a partial number. "42" builds up as 4, then 4 * 10 + 2;
// "42a" is refused. Callers decide whether nullopt means a default or a mismatch.
std::optional<std::uint64_t> number_of(std::optional<std::string> text) {
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Error body in the service's {"code", "message"} form. Serializing through the JSON library
// escapes whatever text a test passes in.
FakeAnswer envelope(std::uint16_t status, std::string_view code, std::string_view message) {
  return FakeAnswer::json(json::serialize(json::object{{"code", code}, {"message", message}}), status);
}

// One replay attempt of an item. The json::value members start as null and are written out as null
// until a report fills them; the two target members hold whatever JSON the create request sent. An
// empty project_id means the inbox's project is shown instead.
struct Delivery {
  std::string id;
  std::string project_id;
  json::value target_domain_id;
  json::value target_path_and_query;
  std::uint64_t delivery_type = 0;
  std::uint64_t status = 1;
  std::uint64_t attempt_no = 1;
  std::string idempotency_key;
  json::value started_at;
  json::value completed_at;
  json::value response_status_code;
  json::value response_duration_ms;
  std::uint64_t response_body_size = 0;
  json::value error_code;
  json::value error_message;
  std::string created_at{kCreatedAt};
};

// A fallback rule. The members the fake acts on itself (enabled, response_body_configured,
// revision) are fields, while the others stay in settings as raw JSON and are picked out by name
// in route_object.
struct Route {
  std::string id;
  std::string project_id;
  json::object settings;  // domain_id ... response_content_type, as last sent
  bool enabled = true;
  bool response_body_configured = false;
  std::uint64_t revision = 1;
};

// One received request, kept byte for byte so item_raw can encode it later. Deliveries live inside
// their item, so deleting the item removes them as well.
struct Item {
  std::vector<Delivery> deliveries;  // oldest first
  std::string id;
  std::string request_id;
  std::string method;
  std::optional<std::string> host;
  std::string path;
  std::string query;
  FakeHeaders headers;
  std::string body;
  std::optional<std::string> content_type;
  std::string received_at;
};

// Revision starts at 1 and moves by one with each accepted change; PATCH, DELETE and secret
// rotation must name the current value. received_count only grows: deleting items lowers the
// stored bytes but not this count.
struct WebhookInbox {
  std::string id;
  std::string project_id;
  std::string domain_id;
  std::string name;
  std::string public_id;
  std::uint64_t auth_mode = 1;
  std::uint64_t status = 1;
  std::uint64_t revision = 1;
  std::uint64_t retention_hours = 72;
  std::uint64_t max_item_bytes = 1048576;
  std::uint64_t response_mode = 1;
  std::optional<std::uint64_t> response_status_code;
  std::optional<std::string> response_content_type;
  bool response_body_configured = false;
  std::uint64_t received_count = 0;
  std::optional<std::string> last_received_at;
  std::string secret;
  std::vector<Item> items;  // oldest first
};

}  // namespace

// Owned jointly by FakeWebhooks and the responders it registers. The mutex guards the records, the
// override queue, the secret header and the clock switch. script and ingest_origin are set in the
// constructor and only read afterwards, which is why they are used without the lock; script is a
// plain, non-owning pointer.
struct FakeWebhooks::State {
  HttpScript* script = nullptr;
  std::string ingest_origin;
  // One id per fake, used for each inbox created without a domain_id, so such inboxes share a
  // domain.
  std::string default_domain_id = new_fake_id();
  mutable std::mutex mutex;
  std::vector<WebhookInbox> inboxes;
  std::vector<Route> routes;
  std::string secret_header{FakeWebhooks::kSecretHeader};
  std::deque<FakeAnswer> overrides;
  bool uses_wall_clock = false;

  // What happens now is dated `fixed` on the fixed clock, else with the wall clock's time.
  std::string stamp(std::string_view fixed) const { return uses_wall_clock ? wall_clock_rfc3339() : std::string(fixed); }

  // The pointer aims into the vector, so it is good only while the lock is held and until routes
  // is added to or erased from. The same holds for find and find_item.
  Route* find_route(std::string_view id) {
    auto it = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return r.id == id; });
    return it == routes.end() ? nullptr : &*it;
  }

  json::object route_object(const Route& route) const {
    json::object o;
    o["id"] = route.id;
    o["project_id"] = route.project_id;
    // These are copied even when null, and are absent only if the client never sent them, unlike
    // the optional members below.
    for (const char* key : {"domain_id", "inbox_id", "name", "normalized_path", "methods"}) {
      if (const auto* v = route.settings.if_contains(key)) o[key] = *v;
    }
    // The optional members are left out rather than null, as the service does for what a route
    // does not have.
    const auto copy_given = [&](const char* key) {
      if (const auto* v = route.settings.if_contains(key); v != nullptr && !v->is_null()) o[key] = *v;
    };
    copy_given("provider_code");
    o["fallback_condition"] = 1;
    o["enabled"] = route.enabled;
    // Falls back to 1 when the settings have no response_mode, so this member is present in each
    // route object.
    o["response_mode"] = route.settings.contains("response_mode") ? route.settings.at("response_mode") : json::value(1);
    copy_given("response_status_code");
    copy_given("response_content_type");
    o["response_body_configured"] = route.response_body_configured;
    o["revision"] = route.revision;
    o["created_at"] = kCreatedAt;
    o["updated_at"] = kUpdatedAt;
    o["shard"] = "fake";  // a member the client does not know
    return o;
  }

  // Unlike a route, a delivery shows its unset members as null instead of leaving them out. The
  // inbox and item are passed in because a Delivery holds no link to its parents.
  json::object delivery_object(const WebhookInbox& inbox, const Item& item, const Delivery& d) const {
    json::object o;
    o["id"] = d.id;
    o["inbox_item_id"] = item.id;
    o["project_id"] = d.project_id.empty() ? inbox.project_id : d.project_id;
    o["target_domain_id"] = d.target_domain_id;
    o["target_path_and_query"] = d.target_path_and_query;
    o["request_origin"] = 5;
    o["developer_request_id"] = nullptr;
    o["target_device_id"] = nullptr;
    o["delivery_type"] = d.delivery_type;
    o["status"] = d.status;
    o["attempt_no"] = d.attempt_no;
    o["idempotency_key"] = d.idempotency_key;
    o["started_at"] = d.started_at;
    o["completed_at"] = d.completed_at;
    o["response_status_code"] = d.response_status_code;
    o["response_duration_ms"] = d.response_duration_ms;
    o["response_body_size"] = d.response_body_size;
    o["error_code"] = d.error_code;
    o["error_message"] = d.error_message;
    o["created_at"] = d.created_at;
    o["updated_at"] = kUpdatedAt;
    return o;
  }

  WebhookInbox* find(std::string_view id) {
    auto it = std::find_if(inboxes.begin(), inboxes.end(), [&](const WebhookInbox& i) { return i.id == id; });
    return it == inboxes.end() ? nullptr : &*it;
  }

  std::string ingest_url(const WebhookInbox& inbox) const { return ingest_origin + std::string(kIngestPrefix) + inbox.public_id; }

  // Used by create, get, list and patch answers alike, so they agree on the shape. The ingest
  // secret is deliberately not a member here; secret_answer adds it beside the object.
  json::object inbox_object(const WebhookInbox& inbox) const {
    // Summed from the stored items on each call, so it follows deletions without any bookkeeping:
    // bodies of 3 and 5 bytes give 8, and 5 once the first is deleted.
    std::uint64_t stored_bytes = 0;
    for (const auto& item : inbox.items) stored_bytes += item.body.size();
    json::object o;
    o["id"] = inbox.id;
    o["project_id"] = inbox.project_id;
    o["domain_id"] = inbox.domain_id;
    o["name"] = inbox.name;
    o["public_id"] = inbox.public_id;
    o["auth_mode"] = inbox.auth_mode;
    o["public_url"] = ingest_url(inbox);
    o["status"] = inbox.status;
    o["revision"] = inbox.revision;
    o["retention_hours"] = inbox.retention_hours;
    o["max_item_bytes"] = inbox.max_item_bytes;
    o["response_mode"] = inbox.response_mode;
    if (inbox.response_status_code) o["response_status_code"] = *inbox.response_status_code;
    if (inbox.response_content_type) o["response_content_type"] = *inbox.response_content_type;
    o["response_body_configured"] = inbox.response_body_configured;
    o["received_count"] = inbox.received_count;
    o["stored_bytes"] = stored_bytes;
    o["last_received_at"] = inbox.last_received_at ? json::value(*inbox.last_received_at) : json::value(nullptr);
    o["created_at"] = kCreatedAt;
    o["updated_at"] = kUpdatedAt;
    o["internal_shard"] = json::object{{"zone", "fake"}};  // a member the client does not know
    return o;
  }

  // The answer to creating an inbox and to rotating its secret, the two REST calls that reveal the
  // secret. id_of_answer relies on the nested "inbox" member when it reads the new id.
  std::string secret_answer(const WebhookInbox& inbox) const {
    return json::serialize(json::object{{"inbox", inbox_object(inbox)},
                                        {"ingest_secret", inbox.secret},
                                        {"secret_header", secret_header},
                                        {"ingest_url", ingest_url(inbox)}});
  }

  // The list form of an item: sizes but no headers or body. Both sizes count the raw bytes, before
  // any base64. content_type is left out when the request had none.
  json::object item_summary(const WebhookInbox& inbox, const Item& item) const {
    json::object o;
    o["id"] = item.id;
    o["inbox_id"] = inbox.id;
    o["project_id"] = inbox.project_id;
    o["source_kind"] = 1;
    o["request_origin"] = 1;
    o["request_id"] = item.request_id;
    o["method"] = item.method;
    if (item.content_type) o["content_type"] = *item.content_type;
    o["request_body_size"] = item.body.size();
    o["stored_payload_size"] = item.body.size();
    o["status"] = 1;
    o["received_at"] = item.received_at;
    o["expires_at"] = "2099-01-01T00:00:00Z";
    o["viewed_at"] = nullptr;
    return o;
  }

  // Extends the summary with the request itself. Header names, header values and the body are
  // base64 because they may hold bytes that are not valid JSON text; the hash is taken over the
  // raw body, not over its encoded form.
  std::string item_raw(const WebhookInbox& inbox, const Item& item) const {
    json::object o = item_summary(inbox, item);
    if (item.host) o["host"] = *item.host;
    o["path"] = item.path;
    o["query"] = item.query;
    json::array headers;
    for (const auto& [name, value] : item.headers) {
      headers.push_back(json::object{{"name_base64", base64_of(name)}, {"value_base64", base64_of(value)}});
    }
    o["headers"] = std::move(headers);
    o["body_base64"] = base64_of(item.body);
    o["payload_hash_sha256"] = sha256_hex(item.body);
    return json::serialize(o);
  }
};

namespace {

using StatePtr = std::shared_ptr<FakeWebhooks::State>;

// A page of `records` (kept oldest first) as the service lists them: newest first, at most the
// query's limit (50 without one), starting after the record the query's before_id names (none
// when that id is unknown); next_before_id names the last record given when more follow.
template <class Record, class Write>
FakeAnswer newest_first_page(const std::vector<Record>& records, const FakeRequest& request, Write write) {
  // A limit that is missing or not a plain number counts as 50.
  const std::uint64_t limit = number_of(request.query_value("limit")).value_or(50);
  const auto before = request.query_value("before_id");
  std::vector<const Record*> newest_first;
  for (auto it = records.rbegin(); it != records.rend(); ++it) newest_first.push_back(&*it);
  std::size_t start = 0;
  // With records a to e and limit 2, the first page is e, d and names d as next_before_id. Asking
  // with before_id=d finds it at index 1, so start is 2 and the page is c, b. The third page holds
  // a alone and has no next_before_id, which ends the walk.
  if (before) {
    auto at = std::find_if(newest_first.begin(), newest_first.end(), [&](const Record* r) { return r->id == *before; });
    start = at == newest_first.end() ? newest_first.size() : static_cast<std::size_t>(at - newest_first.begin()) + 1;
  }
  json::array items;
  std::size_t i = start;
  for (; i < newest_first.size() && items.size() < limit; ++i) items.push_back(write(*newest_first[i]));
  json::object page{{"items", std::move(items)}};
  if (i < newest_first.size()) page["next_before_id"] = newest_first[i - 1]->id;
  return FakeAnswer::json(json::serialize(page));
}

// Routes registered while the state's lock is held are added after it is released.
struct PendingRoutes {
  std::vector<std::pair<FakeRoute, HttpScript::Responder>> routes;
};

// The first answer a webhook REST request gets before the state is consulted: a switch that was
// set, or the refusal of a request without a bearer token.
std::optional<FakeAnswer> gate(FakeWebhooks::State& state, const FakeRequest& request) {
  // Overrides are used in the order they were queued, one per gated request, whatever its path.
  // They come before the token check, so even a request without a token takes one.
  if (!state.overrides.empty()) {
    FakeAnswer answer = std::move(state.overrides.front());
    state.overrides.pop_front();
    return answer;
  }
  const auto authorization = request.header("Authorization");
  // "Bearer " is 7 characters long, so a longer header is needed for at least one character of
  // token. The token's value is not compared with anything, which lets seeding_request use a
  // made-up one.
  if (!authorization || authorization->size() <= 7 || authorization->rfind("Bearer ", 0) != 0) {
    return envelope(401, "MISSING_ACCESS_TOKEN", "缺少访问令牌");
  }
  return std::nullopt;
}

// Reports the current revision in the message. The inbox is read here, so callers must build this
// answer before erasing or changing the record.
FakeAnswer stale(const WebhookInbox& inbox) {
  return envelope(409, "WEBHOOK_INBOX_REVISION_CONFLICT",
                  "Webhook WebhookInbox 已被修改，当前 Revision " + std::to_string(inbox.revision));
}

FakeAnswer inbox_missing() { return envelope(404, "WEBHOOK_INBOX_NOT_FOUND", "Webhook WebhookInbox 不存在"); }

// Missing, null, negative and non-integer members all give nullopt, so a PATCH treats a wrongly
// typed member like one that was not sent.
std::optional<std::uint64_t> optional_number(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (const auto* u = v->if_uint64()) return *u;
  // The parser stores ordinary integers as int64 and uses uint64 only for values too large for
  // that, so this branch is the usual one for a number such as 72.
  if (const auto* i = v->if_int64(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::optional<std::string> optional_body_text(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// Declared ahead because creating an inbox or receiving an item registers responders whose
// handlers are defined further down.
void register_item_routes(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                          const std::string& item_id);
void register_inbox_routes(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                           const std::string& public_id);

// Call this after the state's mutex is released and before the answer is returned: a client that
// has read a new id can then use its paths at once.
void install(HttpScript& script, PendingRoutes pending) {
  for (auto& [route, responder] : pending.routes) script.respond(std::move(route), std::move(responder));
}

// Also called directly by add_inbox, which is why it takes a plain request and does its own
// locking. Every early return leaves before install, so a refused request adds neither an inbox
// nor a responder.
FakeAnswer create_inbox(const StatePtr& state, const FakeRequest& request) {
  PendingRoutes pending;
  FakeAnswer answer;
  {
    std::lock_guard lock{state->mutex};
    if (auto early = gate(*state, request)) return *early;
    json::value parsed;
    try {
      parsed = json::parse(request.body);
    } catch (const std::exception&) {
      return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
    }
    const auto* body = parsed.if_object();
    if (body == nullptr || !body->contains("project_id") || !body->contains("name")) {
      return envelope(400, "INVALID_REQUEST", "缺少 project_id 或 name");
    }
    WebhookInbox inbox;
    inbox.id = new_fake_id();
    inbox.project_id = std::string(body->at("project_id").as_string());
    inbox.domain_id = optional_body_text(*body, "domain_id").value_or(state->default_domain_id);
    inbox.name = std::string(body->at("name").as_string());
    // A second id, separate from the inbox id: REST paths use the inbox id, while the ingest URL
    // uses this one.
    inbox.public_id = "pub-" + new_fake_id().substr(0, 8);
    inbox.auth_mode = optional_number(*body, "auth_mode").value_or(1);
    inbox.retention_hours = optional_number(*body, "retention_hours").value_or(72);
    inbox.max_item_bytes = optional_number(*body, "max_item_bytes").value_or(1048576);
    inbox.response_mode = optional_number(*body, "response_mode").value_or(1);
    inbox.response_status_code = optional_number(*body, "response_status_code");
    inbox.response_content_type = optional_body_text(*body, "response_content_type");
    inbox.response_body_configured = optional_body_text(*body, "response_body_base64").has_value();
    inbox.secret = "whsec_" + new_fake_id();
    // Stores a copy, so the local inbox is still whole for the responder registration and the
    // answer below.
    state->inboxes.push_back(inbox);
    register_inbox_routes(state, pending, inbox.id, inbox.public_id);
    answer = FakeAnswer::json(state->secret_answer(inbox), 201);
  }
  install(*state->script, std::move(pending));
  return answer;
}

// Lists all inboxes in creation order, without paging and whatever their project.
FakeAnswer list_inboxes(const StatePtr& state, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  json::array items;
  for (const auto& inbox : state->inboxes) items.push_back(state->inbox_object(inbox));
  return FakeAnswer::json(json::serialize(json::object{{"items", std::move(items)}}));
}

// One responder for GET, PATCH and DELETE. Responders stay registered after an inbox is deleted,
// so the lookup by id on each call is what turns later requests into a 404.
FakeAnswer inbox_answer(const StatePtr& state, const std::string& inbox_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  if (request.method == "GET") return FakeAnswer::json(json::serialize(state->inbox_object(*inbox)));
  if (request.method == "DELETE") {
    // Comparing an optional with a plain value makes an absent or unreadable expected_revision
    // unequal to any revision. At revision 2, a request naming 1 and a request naming nothing both
    // get the 409.
    if (number_of(request.query_value("expected_revision")) != inbox->revision) return stale(*inbox);
    // The pointer found above lies inside the vector's storage, so its distance from data() is the
    // index to erase. The pointer must not be used after this.
    state->inboxes.erase(state->inboxes.begin() + (inbox - state->inboxes.data()));
    return FakeAnswer::empty(204);
  }
  // PATCH: the members given (not null) change; the revision moves on.
  json::value parsed;
  try {
    parsed = json::parse(request.body);
  } catch (const std::exception&) {
    return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
  }
  const auto* body = parsed.if_object();
  if (body == nullptr) return envelope(400, "INVALID_REQUEST", "请求正文不是对象");
  // Checked before any field is assigned, so a stale PATCH changes nothing. Here the revision
  // comes from the body, whereas DELETE and rotation read it from the query.
  if (optional_number(*body, "expected_revision") != inbox->revision) return stale(*inbox);
  if (auto name = optional_body_text(*body, "name")) inbox->name = *name;
  if (auto v = optional_number(*body, "status")) inbox->status = *v;
  if (auto v = optional_number(*body, "retention_hours")) inbox->retention_hours = *v;
  if (auto v = optional_number(*body, "max_item_bytes")) inbox->max_item_bytes = *v;
  if (auto v = optional_number(*body, "response_mode")) inbox->response_mode = *v;
  if (auto v = optional_number(*body, "response_status_code")) inbox->response_status_code = *v;
  if (auto v = optional_body_text(*body, "response_content_type")) inbox->response_content_type = *v;
  // Only the fact that a response body was given is kept, not its bytes. A PATCH can set this flag
  // but not clear it.
  if (optional_body_text(*body, "response_body_base64")) inbox->response_body_configured = true;
  ++inbox->revision;
  return FakeAnswer::json(json::serialize(state->inbox_object(*inbox)));
}

// Replaces the secret and counts as a change, so the revision a client held before is stale
// afterwards; the answer carries the new one inside the inbox object. auth_mode in the query is
// optional and keeps its old value when absent.
FakeAnswer rotate_secret(const StatePtr& state, const std::string& inbox_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  if (number_of(request.query_value("expected_revision")) != inbox->revision) return stale(*inbox);
  if (auto mode = number_of(request.query_value("auth_mode"))) inbox->auth_mode = *mode;
  inbox->secret = "whsec_" + new_fake_id();
  ++inbox->revision;
  return FakeAnswer::json(state->secret_answer(*inbox));
}

FakeAnswer list_items(const StatePtr& state, const std::string& inbox_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  return newest_first_page(inbox->items, request, [&](const Item& i) { return state->item_summary(*inbox, i); });
}

FakeAnswer item_answer(const StatePtr& state, const std::string& inbox_id, const std::string& item_id,
                       const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  auto it = std::find_if(inbox->items.begin(), inbox->items.end(), [&](const Item& i) { return i.id == item_id; });
  if (it == inbox->items.end()) return envelope(404, "WEBHOOK_ITEM_NOT_FOUND", "Webhook 收件不存在");
  if (request.method == "GET") return FakeAnswer::json(state->item_raw(*inbox, *it));
  // Only GET and DELETE are registered for this path, so whatever is not a GET deletes here.
  inbox->items.erase(it);
  return FakeAnswer::empty(204);
}

FakeAnswer batch_delete(const StatePtr& state, const std::string& inbox_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  json::value parsed;
  try {
    parsed = json::parse(request.body);
  } catch (const std::exception&) {
    return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
  }
  const auto* ids = parsed.is_object() ? parsed.as_object().if_contains("item_ids") : nullptr;
  if (ids == nullptr || !ids->is_array()) return envelope(400, "INVALID_REQUEST", "缺少 item_ids");
  std::uint64_t deleted = 0;
  // Ids that are not strings or match no item are skipped without an error. A repeated id counts
  // once, as its item is gone by the second look: ["a", "a", "x"] with only a stored answers
  // deleted_count 1.
  for (const auto& id : ids->as_array()) {
    if (!id.is_string()) continue;
    auto it = std::find_if(inbox->items.begin(), inbox->items.end(), [&](const Item& i) { return i.id == id.as_string(); });
    if (it == inbox->items.end()) continue;
    inbox->items.erase(it);
    ++deleted;
  }
  return FakeAnswer::json(json::serialize(json::object{{"deleted_count", deleted}}));
}

// The public side of an inbox. It does not go through gate: senders need no bearer token, and a
// queued override stays in place for the next REST request. The inbox is found by public id, and
// one that has been deleted answers a plain-text 404.
FakeAnswer ingest(const StatePtr& state, const std::string& public_id, const FakeRequest& request) {
  PendingRoutes pending;
  FakeAnswer answer;
  {
    std::lock_guard lock{state->mutex};
    auto it = std::find_if(state->inboxes.begin(), state->inboxes.end(),
                           [&](const WebhookInbox& i) { return i.public_id == public_id; });
    if (it == state->inboxes.end()) return FakeAnswer::text("no such inbox", 404);
    WebhookInbox& inbox = *it;
    Item item;
    item.id = new_fake_id();
    item.request_id = new_fake_id();
    item.method = request.method;
    item.host = request.header("Host");
    item.path = request.path;
    item.query = request.query;
    item.headers = request.headers;
    item.body = request.body;
    item.content_type = request.header("Content-Type");
    char received[32];
    // On the fixed clock the minute is the count before this item is added: the third item is
    // dated 10:02:00.5, and the 61st starts again at 10:00. The increment must therefore stay
    // below this line.
    std::snprintf(received, sizeof received, "2024-05-02T10:%02u:00.5Z", static_cast<unsigned>(inbox.received_count % 60));
    item.received_at = state->stamp(received);
    ++inbox.received_count;
    inbox.last_received_at = item.received_at;
    // Needs item.id, so it has to come before the item is moved into the inbox.
    register_item_routes(state, pending, inbox.id, item.id);
    inbox.items.push_back(std::move(item));
    // A configured status code takes effect only in response mode 3. With code 202, mode 3 answers
    // 202 and mode 1 still answers 200.
    const auto status = inbox.response_mode == 3 && inbox.response_status_code
                            ? static_cast<std::uint16_t>(*inbox.response_status_code)
                            : std::uint16_t{200};
    answer = FakeAnswer::text("received", status);
  }
  install(*state->script, std::move(pending));
  return answer;
}

// Gives nullopt both for text that does not parse and for valid JSON that is not an object, so
// callers need a single check.
std::optional<json::object> json_body(const FakeRequest& request) {
  try {
    auto parsed = json::parse(request.body);
    if (parsed.is_object()) return std::move(parsed.as_object());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

Item* find_item(WebhookInbox& inbox, std::string_view item_id) {
  auto it = std::find_if(inbox.items.begin(), inbox.items.end(), [&](const Item& i) { return i.id == item_id; });
  return it == inbox.items.end() ? nullptr : &*it;
}

FakeAnswer item_missing() { return envelope(404, "WEBHOOK_ITEM_NOT_FOUND", "Webhook 收件不存在"); }

void register_delivery_route(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                             const std::string& item_id, const std::string& delivery_id);

// GET pages through an item's deliveries and returns with nothing to install. POST records a new
// one with status 1; its outcome arrives later through delivery_report.
FakeAnswer deliveries_answer(const StatePtr& state, const std::string& inbox_id, const std::string& item_id,
                             const FakeRequest& request) {
  PendingRoutes pending;
  FakeAnswer answer;
  {
    std::lock_guard lock{state->mutex};
    if (auto early = gate(*state, request)) return *early;
    WebhookInbox* inbox = state->find(inbox_id);
    if (inbox == nullptr) return inbox_missing();
    Item* item = find_item(*inbox, item_id);
    if (item == nullptr) return item_missing();
    if (request.method == "GET") {
      return newest_first_page(item->deliveries, request,
                               [&](const Delivery& d) { return state->delivery_object(*inbox, *item, d); });
    }
    const auto body = json_body(request);
    if (!body || !body->contains("idempotency_key") || !body->at("idempotency_key").is_string()) {
      return envelope(400, "INVALID_REQUEST", "缺少 idempotency_key");
    }
    Delivery delivery;
    delivery.id = new_fake_id();
    delivery.project_id = optional_body_text(*body, "project_id").value_or("");
    delivery.target_domain_id = body->contains("target_domain_id") ? body->at("target_domain_id") : json::value();
    delivery.target_path_and_query =
        body->contains("target_path_and_query") ? body->at("target_path_and_query") : json::value();
    delivery.delivery_type = optional_number(*body, "delivery_type").value_or(0);
    // Numbered from the deliveries already there: with two stored, the new one is attempt 3.
    // Deliveries are not removed one by one, so numbers within an item do not repeat.
    delivery.attempt_no = item->deliveries.size() + 1;
    delivery.idempotency_key = std::string(body->at("idempotency_key").as_string());
    delivery.created_at = state->stamp(kCreatedAt);
    register_delivery_route(state, pending, inbox_id, item_id, delivery.id);
    // Rendered before the delivery is moved into the item, since the move empties its members.
    answer = FakeAnswer::json(json::serialize(state->delivery_object(*inbox, *item, delivery)), 201);
    item->deliveries.push_back(std::move(delivery));
  }
  install(*state->script, std::move(pending));
  return answer;
}

// Records the outcome of a replay. The inbox, the item and the delivery are looked up afresh, as
// each may have been deleted since the responder was registered.
FakeAnswer delivery_report(const StatePtr& state, const std::string& inbox_id, const std::string& item_id,
                           const std::string& delivery_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  WebhookInbox* inbox = state->find(inbox_id);
  if (inbox == nullptr) return inbox_missing();
  Item* item = find_item(*inbox, item_id);
  if (item == nullptr) return item_missing();
  auto it = std::find_if(item->deliveries.begin(), item->deliveries.end(),
                         [&](const Delivery& d) { return d.id == delivery_id; });
  if (it == item->deliveries.end()) return envelope(404, "WEBHOOK_DELIVERY_NOT_FOUND", "Webhook Delivery 不存在");
  const auto body = json_body(request);
  if (!body) return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
  Delivery& d = *it;
  // A report without a status keeps the old one, but the members below are overwritten each time:
  // leaving out error_code in a second report sets it back to null, and a missing body size
  // becomes 0.
  d.status = optional_number(*body, "status").value_or(d.status);
  auto member = [&](const char* key) { return body->contains(key) ? body->at(key) : json::value(); };
  d.response_status_code = member("response_status_code");
  d.response_duration_ms = member("response_duration_ms");
  d.response_body_size = optional_number(*body, "response_body_size").value_or(0);
  d.error_code = member("error_code");
  d.error_message = member("error_message");
  // The replay ran between the delivery's creation and this report.
  d.started_at = json::string(state->uses_wall_clock ? d.created_at : std::string(kReportStartedAt));
  d.completed_at = json::string(state->stamp(kReportCompletedAt));
  return FakeAnswer::json(json::serialize(state->delivery_object(*inbox, *item, d)));
}

void register_delivery_route(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                             const std::string& item_id, const std::string& delivery_id) {
  const std::string path = std::string(FakeWebhooks::kInboxesPath) + "/" + inbox_id + "/items/" + item_id +
                           "/deliveries/" + delivery_id;
  // The ids are captured by value because the responder outlives this call and the references it
  // was given. The captured shared pointer keeps the state alive just as long.
  pending.routes.emplace_back(FakeRoute{"PATCH", path}, [state, inbox_id, item_id, delivery_id](const FakeRequest& r) {
    return delivery_report(state, inbox_id, item_id, delivery_id, r);
  });
}

void register_item_routes(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                          const std::string& item_id) {
  const std::string path = std::string(FakeWebhooks::kInboxesPath) + "/" + inbox_id + "/items/" + item_id;
  for (const char* method : {"GET", "DELETE"}) {
    pending.routes.emplace_back(FakeRoute{method, path}, [state, inbox_id, item_id](const FakeRequest& r) {
      return item_answer(state, inbox_id, item_id, r);
    });
  }
  // The deliveries path hangs below the item path, with listing and creation sharing one handler
  // that tells them apart by method.
  for (const char* method : {"GET", "POST"}) {
    pending.routes.emplace_back(FakeRoute{method, path + "/deliveries"}, [state, inbox_id, item_id](const FakeRequest& r) {
      return deliveries_answer(state, inbox_id, item_id, r);
    });
  }
}

std::string routes_path_of(const std::string& project_id) {
  return "/api/v1/projects/" + project_id + "/webhook-fallback-routes";
}

FakeAnswer route_stale(const Route& route) {
  return envelope(409, "WEBHOOK_FALLBACK_ROUTE_REVISION_CONFLICT",
                  "Webhook 离线兜底规则已被修改，当前 Revision " + std::to_string(route.revision));
}

// Changes or deletes one fallback rule, with the same revision check as for inboxes. The responder
// is bound to the rule's id alone, so the project in the path is not looked at again.
FakeAnswer route_answer(const StatePtr& state, const std::string& route_id, const FakeRequest& request) {
  std::lock_guard lock{state->mutex};
  if (auto early = gate(*state, request)) return *early;
  Route* route = state->find_route(route_id);
  if (route == nullptr) return envelope(404, "WEBHOOK_FALLBACK_ROUTE_NOT_FOUND", "Webhook 离线兜底规则不存在");
  if (request.method == "DELETE") {
    if (number_of(request.query_value("expected_revision")) != route->revision) return route_stale(*route);
    state->routes.erase(state->routes.begin() + (route - state->routes.data()));
    return FakeAnswer::empty(204);
  }
  auto body = json_body(request);
  if (!body) return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
  if (optional_number(*body, "expected_revision") != route->revision) return route_stale(*route);
  if (const auto* enabled = body->if_contains("enabled"); enabled != nullptr && enabled->is_bool()) {
    route->enabled = enabled->as_bool();
  }
  // A body with just expected_revision and enabled is a switch and leaves the settings alone. A
  // larger one replaces them as a whole, so an optional member left out of it disappears from the
  // rule.
  if (body->size() > 2) {
    // A string marks a body as configured and null clears the mark; when the member is absent the
    // flag stays as it was.
    if (const auto* stored = body->if_contains("response_body_base64")) route->response_body_configured = stored->is_string();
    // These three are tracked in fields or used only for the check, so they are taken out before
    // the rest becomes the new settings.
    body->erase("expected_revision");
    body->erase("enabled");
    body->erase("response_body_base64");
    route->settings = std::move(*body);
  }
  ++route->revision;
  return FakeAnswer::json(json::serialize(state->route_object(*route)));
}

// Lists or creates the rules of one project. All projects share a single vector, so the listing
// filters by project id. add_route calls this directly with a POST.
FakeAnswer routes_answer(const StatePtr& state, const std::string& project_id, const FakeRequest& request) {
  PendingRoutes pending;
  FakeAnswer answer;
  {
    std::lock_guard lock{state->mutex};
    if (auto early = gate(*state, request)) return *early;
    if (request.method == "GET") {
      json::array items;
      for (const auto& route : state->routes) {
        if (route.project_id == project_id) items.push_back(state->route_object(route));
      }
      return FakeAnswer::json(json::serialize(json::object{{"items", std::move(items)}}));
    }
    auto body = json_body(request);
    if (!body) return envelope(400, "INVALID_REQUEST", "请求正文不是 JSON");
    Route route;
    route.id = new_fake_id();
    route.project_id = project_id;
    if (const auto* stored = body->if_contains("response_body_base64")) route.response_body_configured = stored->is_string();
    body->erase("response_body_base64");
    route.settings = std::move(*body);
    // The path and the captured id are copied from the route here, because the route is moved into
    // the state further down.
    const std::string path = routes_path_of(project_id) + "/" + route.id;
    for (const char* method : {"PATCH", "DELETE"}) {
      pending.routes.emplace_back(FakeRoute{method, path},
                                  [state, id = route.id](const FakeRequest& r) { return route_answer(state, id, r); });
    }
    answer = FakeAnswer::json(json::serialize(state->route_object(route)), 201);
    state->routes.push_back(std::move(route));
  }
  install(*state->script, std::move(pending));
  return answer;
}

// Registers the fixed paths of one inbox. REST responders are bound to the inbox id and ingest
// responders to the public id, matching how each handler looks the inbox up. Item paths are added
// later, as items arrive.
void register_inbox_routes(const StatePtr& state, PendingRoutes& pending, const std::string& inbox_id,
                           const std::string& public_id) {
  const std::string base = std::string(FakeWebhooks::kInboxesPath) + "/" + inbox_id;
  for (const char* method : {"GET", "PATCH", "DELETE"}) {
    pending.routes.emplace_back(FakeRoute{method, base},
                                [state, inbox_id](const FakeRequest& r) { return inbox_answer(state, inbox_id, r); });
  }
  pending.routes.emplace_back(FakeRoute{"POST", base + "/rotate-secret"},
                              [state, inbox_id](const FakeRequest& r) { return rotate_secret(state, inbox_id, r); });
  pending.routes.emplace_back(FakeRoute{"GET", base + "/items"},
                              [state, inbox_id](const FakeRequest& r) { return list_items(state, inbox_id, r); });
  pending.routes.emplace_back(FakeRoute{"POST", base + "/items/batch-delete"},
                              [state, inbox_id](const FakeRequest& r) { return batch_delete(state, inbox_id, r); });
  const std::string ingest_path = std::string(kIngestPrefix) + public_id;
  for (const auto method : kIngestMethods) {
    pending.routes.emplace_back(FakeRoute{std::string(method), ingest_path},
                                [state, public_id](const FakeRequest& r) { return ingest(state, public_id, r); });
  }
}

}  // namespace

// Registers only the inbox collection; paths of single inboxes follow as they are created, and
// fallback routes once serve_routes_of names a project. The responders hold shared ownership of
// the state, while the state merely points back at the script, so the two do not keep each other
// alive.
FakeWebhooks::FakeWebhooks(FakeService& service) : state_(std::make_shared<State>()) {
  state_->script = &service.rest();
  state_->ingest_origin = service.http().origin();
  StatePtr state = state_;
  service.rest().respond({"GET", std::string(kInboxesPath)},
                         [state](const FakeRequest& r) { return list_inboxes(state, r); });
  service.rest().respond({"POST", std::string(kInboxesPath)},
                         [state](const FakeRequest& r) { return create_inbox(state, r); });
}

// Queues a 401 with the given code for the next gated request, behind overrides already waiting.
// Seeding through add_inbox or add_route passes the same gate and would use it up, so seed first.
void FakeWebhooks::reject_next_session(std::string code) {
  std::lock_guard lock{state_->mutex};
  state_->overrides.push_back(envelope(401, code, "登录状态已失效"));
}

void FakeWebhooks::fail_next(std::uint16_t status, std::string code, std::string message) {
  std::lock_guard lock{state_->mutex};
  state_->overrides.push_back(envelope(status, code, message));
}

// Skips the envelope and hands the text over as it is, so a test can send broken JSON, or valid
// JSON of the wrong shape, with the status it chooses.
void FakeWebhooks::answer_next_malformed(std::string body, std::uint16_t status) {
  std::lock_guard lock{state_->mutex};
  state_->overrides.push_back(FakeAnswer::json(std::move(body), status));
}

// Affects only what is stamped from now on: received times of ingested items, and the creation and
// report times of deliveries. Times already stored stay, and there is no switch back.
void FakeWebhooks::use_wall_clock() {
  std::lock_guard lock{state_->mutex};
  state_->uses_wall_clock = true;
}

// Shows up in later create and rotate answers; the name is only reported to the client, and ingest
// does not read a header by it.
void FakeWebhooks::set_secret_header(std::string name) {
  std::lock_guard lock{state_->mutex};
  state_->secret_header = std::move(name);
}

// Needed before a client can list or create a project's rules over HTTP. add_route works without
// it, since it calls the handler directly and installs the PATCH and DELETE paths of the new rule
// itself.
void FakeWebhooks::serve_routes_of(const std::string& project_id) {
  StatePtr state = state_;
  for (const char* method : {"GET", "POST"}) {
    state_->script->respond({method, routes_path_of(project_id)},
                            [state, project_id](const FakeRequest& r) { return routes_answer(state, project_id, r); });
  }
}

namespace {

// A request as the client would send it, for seeding state through the service's own handlers.
FakeRequest seeding_request(std::string method, std::string path, std::string body) {
  FakeRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  // gate refuses a request without a bearer token, so seeding needs this header although the
  // request never travels over HTTP.
  request.headers = {{"Authorization", "Bearer seed"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

std::string id_of_answer(const FakeAnswer& answer) {
  // The error_code overload reports bad JSON without throwing. An error envelope has no id, so a
  // refused creation ends up as an empty string, which is how add_inbox and add_route signal
  // failure.
  boost::system::error_code ec;
  const auto parsed = json::parse(answer.body, ec);
  if (ec || !parsed.is_object()) return {};
  const auto* object = &parsed.as_object();
  // The create answer nests the inbox beside its secret.
  if (const auto* inbox = object->if_contains("inbox"); inbox != nullptr && inbox->is_object()) object = &inbox->as_object();
  const auto* id = object->if_contains("id");
  return id != nullptr && id->is_string() ? std::string(id->as_string()) : std::string();
}

}  // namespace

std::string FakeWebhooks::add_inbox(const std::string& project_id, const std::string& domain_id, const std::string& name) {
  const std::string body = json::serialize(json::object{{"project_id", project_id}, {"domain_id", domain_id}, {"name", name}});
  return id_of_answer(create_inbox(state_, seeding_request("POST", std::string(kInboxesPath), body)));
}

std::string FakeWebhooks::add_route(const std::string& project_id, json::object settings) {
  return id_of_answer(
      routes_answer(state_, project_id, seeding_request("POST", routes_path_of(project_id), json::serialize(settings))));
}

// Puts an item straight into an inbox, past both the ingest handler and the clock, with the
// received time as given. Items are listed in the order they were added, not by that time, so seed
// the oldest first. An unknown inbox gives an empty string and changes nothing.
std::string FakeWebhooks::seed_item(const std::string& inbox_id, std::string method, FakeHeaders headers,
                                    std::string body, std::string received_at) {
  PendingRoutes pending;
  std::string id = new_fake_id();
  {
    std::lock_guard lock{state_->mutex};
    WebhookInbox* inbox = state_->find(inbox_id);
    if (inbox == nullptr) return {};
    Item item;
    item.id = id;
    item.request_id = new_fake_id();
    item.method = std::move(method);
    item.path = "/ingest/" + inbox->public_id;
    item.headers = std::move(headers);
    item.body = std::move(body);
    item.received_at = std::move(received_at);
    // Header names compare without regard to case, so "content-type" is found too. If several
    // match, the last one wins.
    for (const auto& [name, value] : item.headers) {
      if (boost::algorithm::iequals(name, "Content-Type")) item.content_type = value;
    }
    // Counted as a real arrival, so it also moves the fixed-clock minute of the next ingested
    // item.
    ++inbox->received_count;
    inbox->last_received_at = item.received_at;
    register_item_routes(state_, pending, inbox->id, item.id);
    inbox->items.push_back(std::move(item));
  }
  install(*state_->script, std::move(pending));
  return id;
}

// The inspection methods from here on read the state under its lock without passing gate, so they
// neither need a token nor use up a queued override. The rendering is the one the REST answers
// use.
std::optional<std::string> FakeWebhooks::route_json(const std::string& route_id) const {
  std::lock_guard lock{state_->mutex};
  const Route* route = state_->find_route(route_id);
  if (route == nullptr) return std::nullopt;
  return json::serialize(state_->route_object(*route));
}

// Oldest first, the reverse of the REST listing. An unknown inbox or item gives an empty list, the
// same as an item without deliveries.
std::vector<std::string> FakeWebhooks::delivery_jsons(const std::string& inbox_id, const std::string& item_id) const {
  std::lock_guard lock{state_->mutex};
  std::vector<std::string> out;
  WebhookInbox* inbox = state_->find(inbox_id);
  if (inbox == nullptr) return out;
  const Item* item = find_item(*inbox, item_id);
  if (item == nullptr) return out;
  for (const auto& d : item->deliveries) out.push_back(json::serialize(state_->delivery_object(*inbox, *item, d)));
  return out;
}

std::vector<std::string> FakeWebhooks::inbox_ids() const {
  std::lock_guard lock{state_->mutex};
  std::vector<std::string> ids;
  for (const auto& inbox : state_->inboxes) ids.push_back(inbox.id);
  return ids;
}

std::optional<std::string> FakeWebhooks::inbox_json(const std::string& inbox_id) const {
  std::lock_guard lock{state_->mutex};
  const WebhookInbox* inbox = state_->find(inbox_id);
  if (inbox == nullptr) return std::nullopt;
  return json::serialize(state_->inbox_object(*inbox));
}

std::optional<std::uint64_t> FakeWebhooks::inbox_revision(const std::string& inbox_id) const {
  std::lock_guard lock{state_->mutex};
  const WebhookInbox* inbox = state_->find(inbox_id);
  if (inbox == nullptr) return std::nullopt;
  return inbox->revision;
}

// The current secret, so after a rotation this is the new one. nullopt means the inbox does not
// exist.
std::optional<std::string> FakeWebhooks::inbox_secret(const std::string& inbox_id) const {
  std::lock_guard lock{state_->mutex};
  const WebhookInbox* inbox = state_->find(inbox_id);
  if (inbox == nullptr) return std::nullopt;
  return inbox->secret;
}

// In order of arrival, oldest first, and empty for an unknown inbox.
std::vector<std::string> FakeWebhooks::item_ids(const std::string& inbox_id) const {
  std::lock_guard lock{state_->mutex};
  std::vector<std::string> ids;
  if (const WebhookInbox* inbox = state_->find(inbox_id)) {
    for (const auto& item : inbox->items) ids.push_back(item.id);
  }
  return ids;
}

std::vector<FakeRequest> FakeWebhooks::requests() const {
  std::vector<FakeRequest> out;
  for (auto& r : state_->script->requests()) {
    // rfind with position 0 tests for a prefix. Inbox REST calls match by it and fallback rules by
    // the path segment after the project id, so requests to ingest URLs are left out.
    if (r.path.rfind(kInboxesPath, 0) == 0 || r.path.find("/webhook-fallback-routes") != std::string::npos) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace vuru::test
