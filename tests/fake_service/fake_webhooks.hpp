#pragma once
// FakeWebhooks: a small stateful webhook service on top of FakeService's REST script. It keeps
// inboxes with revisions and ingestion secrets, and the requests that reach each inbox's ingestion
// address on the plain listener, and answers the inbox and item endpoints from that state:
//
//   GET, POST   /api/v1/webhook-inboxes
//   GET, PATCH, DELETE /api/v1/webhook-inboxes/<id>        (PATCH and DELETE check the revision)
//   POST        /api/v1/webhook-inboxes/<id>/rotate-secret (query expected_revision[, auth_mode])
//   GET         /api/v1/webhook-inboxes/<id>/items         (query limit[, before_id]; newest first)
//   GET, DELETE /api/v1/webhook-inboxes/<id>/items/<item>
//   POST        /api/v1/webhook-inboxes/<id>/items/batch-delete
//   any method  /ingest/<public_id>                        (the inbox's ingest_url)
//   GET, POST   /api/v1/webhook-inboxes/<id>/items/<item>/deliveries (query limit[, before_id])
//   PATCH       /api/v1/webhook-inboxes/<id>/items/<item>/deliveries/<delivery>
//   GET, POST   /api/v1/projects/<project>/webhook-fallback-routes   (after serve_routes_of)
//   PATCH, DELETE /api/v1/projects/<project>/webhook-fallback-routes/<route> (check the revision)
//
// A route PATCH of exactly expected_revision and enabled only switches the route; any other PATCH
// replaces its settings, and its `response_body_base64` keeps (absent), clears (null) or replaces
// (text) the stored body. Deliveries start with status 1 and take what a PATCH reports.
//
// A stale revision gets 409 with the code WEBHOOK_INBOX_REVISION_CONFLICT; an unknown inbox or
// item 404 with WEBHOOK_INBOX_NOT_FOUND / WEBHOOK_ITEM_NOT_FOUND; a request without a bearer token
// 401 MISSING_ACCESS_TOKEN. The ingestion endpoint stores whatever arrives (method, Host, path,
// query, every header name and value as received, the body) and counts it on the inbox.
//
// The switches below replace the answer of the next inbox or item request (not of an ingestion)
// and are used up in the order they were set. Responders run on the service's thread; the state
// is behind a mutex, so the test may look at it while the client works.

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeWebhooks {
 public:
  static constexpr std::string_view kSecretHeader = "X-Vexlin-Webhook-Secret";
  static constexpr std::string_view kInboxesPath = "/api/v1/webhook-inboxes";

  explicit FakeWebhooks(FakeService& service);

  // --- Switches for the next inbox or item request ---
  // 401 with the session-rejection code (the client then refreshes once and resends).
  void reject_next_session(std::string code = "ACCESS_TOKEN_EXPIRED");
  // The service's error envelope with this status and code.
  void fail_next(std::uint16_t status, std::string code, std::string message);
  // A 2xx answer with this body as it stands (empty, truncated, another shape...).
  void answer_next_malformed(std::string body, std::uint16_t status = 200);

  // Dates what happens from now on (received items, deliveries and their reports) with the wall
  // clock's time instead of fixed times.
  void use_wall_clock();
  // The inbox's `secret_header` from now on (the default is kSecretHeader).
  void set_secret_header(std::string name);
  // Answers the route endpoints of this project from now on.
  void serve_routes_of(const std::string& project_id);
  // Stores an item as if it had been received, headers exactly as given (also names no HTTP
  // sender could write); its id.
  std::string seed_item(const std::string& inbox_id, std::string method, FakeHeaders headers, std::string body,
                        std::string received_at = "2024-05-02T09:00:00Z");
  // An inbox of the project on the domain, as if the client had created it (default settings);
  // its id.
  std::string add_inbox(const std::string& project_id, const std::string& domain_id, const std::string& name);
  // A fallback route of the project (serve_routes_of first) with `settings` as its create body
  // would carry them (domain_id, inbox_id, name, normalized_path, methods...); its id.
  std::string add_route(const std::string& project_id, boost::json::object settings);

  // --- State ---
  // The inbox ids, in order of creation (deleted ones left out).
  std::vector<std::string> inbox_ids() const;
  // The inbox as the service answers it, or nothing.
  std::optional<std::string> inbox_json(const std::string& inbox_id) const;
  std::optional<std::uint64_t> inbox_revision(const std::string& inbox_id) const;
  // The current ingestion secret of an inbox (the test's only way to learn it besides the reply).
  std::optional<std::string> inbox_secret(const std::string& inbox_id) const;
  // The stored item ids of an inbox, oldest first.
  std::vector<std::string> item_ids(const std::string& inbox_id) const;
  // The route as the service answers it, or nothing.
  std::optional<std::string> route_json(const std::string& route_id) const;
  // The deliveries of an item as the service answers them, oldest first.
  std::vector<std::string> delivery_jsons(const std::string& inbox_id, const std::string& item_id) const;
  // The REST requests of the webhook and route endpoints, in order of arrival (ingestions left out).
  std::vector<FakeRequest> requests() const;

  // The service's state, shared with the responders it registered; defined in the .cpp.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vuru::test
