/*
 * Produces canned JSON for usage and permission endpoints and installs it on the fake service's
 * REST side. The static builders only assemble text, mostly by joining raw literals, so arguments
 * pasted in unescaped must already be valid at that spot in the JSON. The larger bodies reuse
 * metrics_json() for their metric blocks. The other methods register GET answers through answer(),
 * or queue failures for a path through enqueue(), and requests_to() reads back what clients asked
 * for.
 */
#include "tests/fake_service/fake_usage.hpp"

#include <boost/json.hpp>

namespace vuru::test {

std::string FakeUsage::project_summary_path(std::string_view project_id) {
  return "/api/v1/projects/" + std::string(project_id) + "/usage/summary";
}

std::string FakeUsage::project_timeseries_path(std::string_view project_id) {
  return "/api/v1/projects/" + std::string(project_id) + "/usage/timeseries";
}

// One number fills every counter, so the figures do not add up: with 3, request_count is 3 while
// the success, client error and server error counts are 3 each. Only the average duration stays
// fixed, at 12. last_request_at is pasted in as raw JSON, so pass null or a timestamp that carries
// its own double quotes.
std::string FakeUsage::metrics_json(std::uint64_t count, std::string_view last_request_at) {
  const std::string n = std::to_string(count);
  return R"({"request_count":)" + n + R"(,"success_count":)" + n + R"(,"client_error_count":)" + n +
         R"(,"server_error_count":)" + n + R"(,"failed_count":)" + n + R"(,"unique_visitors_estimate":)" + n +
         R"(,"upstream_bytes":)" + n + R"(,"downstream_bytes":)" + n + R"(,"billable_bytes":)" + n +
         R"(,"average_duration_ms":12,"maximum_duration_ms":)" + n + R"(,"last_request_at":)" +
         std::string(last_request_at) + "}";
}

std::string FakeUsage::account_summary_json(std::uint64_t metered_bytes) {
  const std::string m = metrics_json();
  return R"({"generated_at":"2024-05-01T08:00:00.500+08:00","timezone_name":"Asia/Shanghai",)"
         R"("cycle_start":"2024-05-01 00:00:00+00:00","cycle_end":"2024-06-01T00:00:00Z",)"
         R"("metered_bytes":)" + std::to_string(metered_bytes) + R"(,"pending_meter_bytes":0,)"
         R"("resources":{"project_count":2,"active_project_count":1,"registered_device_count":3,"online_device_count":1},)"
         R"("api_document_metrics":{"available":true,"document_project_count":1,"operation_count":4,)"
         R"("published_project_count":1,"portal_enabled_project_count":0,"sync_error_project_count":0,)"
         R"("conflict_project_count":0,"remote_candidate_version_count":0,"remote_version_pending_project_count":0,)"
         R"("last_document_activity_at":null},)"
         R"("metrics":)" + m + R"(,"http_metrics":)" + m + R"(,"websocket_metrics":)" + m +
         R"(,"webhook_inbox_metrics":)" + m + R"(,"document_portal_metrics":)" + m + "}";
}

// The cycle bounds carry a +08:00 offset while generated_at is in UTC, so comparing them as text
// misleads: the cycle starts at 16:00 UTC on 30 April, eight hours before generated_at.
std::string FakeUsage::project_summary_json(std::string_view project_id) {
  const std::string m = metrics_json();
  return R"({"generated_at":"2024-05-01T00:00:00Z","project_id":")" + std::string(project_id) +
         R"(","project_name":"demo","cycle_start":"2024-05-01T00:00:00+08:00","cycle_end":"2024-06-01T00:00:00+08:00",)"
         R"("timezone_name":"Asia/Shanghai","metrics":)" + m + R"(,"http_metrics":)" + m +
         R"(,"websocket_metrics":)" + m + R"(,"webhook_inbox_metrics":)" + m + R"(,"document_portal_metrics":)" + m +
         "}";
}

// Apart from the two online device counts, both 3, every number is different, so a value read from
// the wrong field shows up.
std::string FakeUsage::platform_overview_json() {
  return R"({"generated_at":"2024-05-01T00:00:00+00:00","registered_user_count":10,"online_account_count":2,)"
         R"("online_device_count":3,"registered_device_count":12,"registered_device_identity_count":11,)"
         R"("associated_physical_device_count":9,"online_device_identity_count":3,"active_physical_device_count":4})";
}

// Unlike last_request_at in metrics_json(), the bounds are quoted here, so pass bare timestamps.
std::string FakeUsage::point_json(std::string_view bucket_start, std::string_view bucket_end) {
  return R"({"bucket_start":")" + std::string(bucket_start) + R"(","bucket_end":")" + std::string(bucket_end) +
         R"(","metrics":)" + metrics_json() + "}";
}

// Each element must be a complete JSON object, such as point_json() returns; they are joined with
// commas in the given order, and an empty vector gives an empty points array. Scope type, bucket,
// protocol and the one-day range stay the same whatever the points hold.
std::string FakeUsage::timeseries_json(std::string_view scope_id, const std::vector<std::string>& points_json) {
  std::string points;
  for (const auto& p : points_json) points += (points.empty() ? "" : ",") + p;
  return R"({"generated_at":"2024-05-01T00:00:00Z","scope_type":"account","scope_id":")" + std::string(scope_id) +
         R"(","bucket":"hour","protocol":"websocket","start_at":"2024-05-01T00:00:00+08:00",)"
         R"("end_at":"2024-05-02T00:00:00+08:00","timezone_name":"Asia/Shanghai","history_days":90,"points":[)" +
         points + "]}";
}

// The key is quoted and escaped, but the value is inserted as raw JSON: true becomes a boolean,
// while a string value must bring its own quotes.
std::string FakeUsage::permissions_json(const std::vector<std::tuple<std::string, std::string, bool>>& items) {
  std::string out = R"({"items":[)";
  bool first = true;
  for (const auto& [key, value, effective] : items) {
    if (!first) out += ",";
    first = false;
    out += R"({"key":)" + boost::json::serialize(boost::json::string(key)) + R"(,"value":)" + value +
           R"(,"effective":)" + (effective ? "true" : "false") + "}";
  }
  return out + "]}";
}

void FakeUsage::answer(std::string_view path, std::string body, std::uint16_t status) {
  service_.rest().answer({"GET", std::string(path)}, FakeAnswer::json(std::move(body), status));
}

// The unrelated first entry is always true, so a client has to look the permission up by key.
// `granted` and `effective` are independent: true and false give an entry whose value is true but
// which is not in effect.
void FakeUsage::grant_platform_overview(bool granted, bool effective) {
  answer_permissions(permissions_json({{"internal.other", "true", true},
                                       {"internal.platform_overview.enabled", granted ? "true" : "false", effective}}));
}

// Serialising an object, rather than joining text, keeps the body valid JSON whatever characters
// `code` contains.
void FakeUsage::refuse_next(std::string_view path, std::string code, std::uint16_t status) {
  service_.rest().enqueue({"GET", std::string(path)},
                          FakeAnswer::json(boost::json::serialize(boost::json::object{
                                               {"code", code}, {"message", "refused by the fake"}}),
                                           status));
}

// Sends no body, so unlike refuse_next() the client has only the status to go by.
void FakeUsage::fail_next(std::string_view path, std::uint16_t status) {
  service_.rest().enqueue({"GET", std::string(path)}, FakeAnswer::empty(status));
}

void FakeUsage::malformed_next(std::string_view path, std::string body) {
  service_.rest().enqueue({"GET", std::string(path)}, FakeAnswer::json(std::move(body)));
}

// Compares the whole path and ignores the method; matches keep the order of the request log, and
// no match gives an empty vector.
std::vector<FakeRequest> FakeUsage::requests_to(std::string_view path) const {
  std::vector<FakeRequest> out;
  for (auto& r : service_.rest().requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vuru::test
