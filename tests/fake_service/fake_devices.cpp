/*
 * Arms canned JSON answers for the device and account security endpoints, and afterwards judges
 * the requests the service logged. issue_elevation queues a grant for the client and keeps a copy
 * in grants_; audit later walks the log in order and matches tokens against that list, so a grant
 * has to come from this object to be recognised. The other answer methods keep no state here: they
 * build a body and hand it to the REST fake, or to the session for the device list. The armed
 * answers take no notice of tokens, so misuse shows up in audit() and not as a refusal.
 */
#include "tests/fake_service/fake_devices.hpp"

#include <boost/json.hpp>

#include <map>

#include "core/common/uuid.hpp"

namespace vuru::test {
namespace {

constexpr std::string_view kElevationHeader = "X-Vexlin-Elevation-Token";
constexpr std::string_view kDevices = "/api/v1/devices";
constexpr std::string_view kElevations = "/api/v1/account/security/elevations/device";
constexpr std::string_view kSecurityEvents = "/api/v1/account/security/events";

// Decides which logged requests audit() holds to the grant rules. "/api/v1/devices/d1/purge"
// matches by suffix, while "/api/v1/devices/purge-preflight" does not, because it ends in
// "-preflight". The batch path needs its own exact comparison: it ends in "-purge", not "/purge".
bool is_destructive(const FakeRequest& r) {
  if (r.method != "POST") return false;
  const auto ends_with = [&](std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the suffix.
    return r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return r.path.rfind(std::string(kDevices) + "/", 0) == 0 &&
         (ends_with("/revoke") || ends_with("/force-logout") || ends_with("/purge") || r.path == "/api/v1/devices/batch-purge");
}

// Shared by the single-device and current-device purges, which differ in the two flags. The counts
// are fixed values, unrelated to anything the fake tracks.
std::string purge_json(const std::string& device_id, bool current, bool local_cleanup) {
  return boost::json::serialize(boost::json::object{{"status", "PURGED"},
                                                    {"action", "PURGE"},
                                                    {"device_id", device_id},
                                                    {"current_device", current},
                                                    {"revoked_sessions", 1},
                                                    {"deleted_sessions", 2},
                                                    {"deleted_device_configs", 0},
                                                    {"stopped_projects", 0},
                                                    {"config_revision", 9},
                                                    {"local_cleanup_required", local_cleanup},
                                                    {"audit_ref", "extra member"}});
}

std::string action_json(const std::string& device_id, std::string_view action) {
  return boost::json::serialize(boost::json::object{{"status", "OK"},
                                                    {"action", action},
                                                    {"device_id", device_id},
                                                    {"revoked_sessions", 1},
                                                    {"stopped_projects", 0}});
}

}  // namespace

FakeDevices::FakeDevices(FakeService& service, FakeSession& session) : service_(service), session_(session) {}

std::string FakeDevices::answer_elevation_sms_challenge() {
  const std::string id = new_fake_id();
  service_.rest().answer({"POST", std::string(kElevations) + "/sms/challenges"},
                         FakeAnswer::json(boost::json::serialize(boost::json::object{
                             {"challenge_id", id}, {"masked_phone", "138****0000"}, {"expires_at", "2099-01-01T00:00:00Z"}})));
  return id;
}

FakeDevices::Grant FakeDevices::issue_elevation(std::uint32_t remaining_operations, std::string expires_at,
                                                std::string scope) {
  // The ordinal comes from the grants recorded so far, so the first token starts "elevation-1-"
  // and the second "elevation-2-"; the id fragment adds eight characters. expires_at is moved into
  // the grant here, which is why the answer below reads grant.expires_at and not the parameter.
  Grant grant{"elevation-" + std::to_string(grants_.size() + 1) + "-" + new_fake_id().substr(0, 8), remaining_operations,
              std::move(expires_at)};
  service_.rest().enqueue({"POST", std::string(kElevations)},
                          FakeAnswer::json(boost::json::serialize(boost::json::object{
                              {"status", "ISSUED"},
                              {"scope", scope},
                              {"elevation_token", grant.token},
                              {"expires_at", grant.expires_at},
                              {"remaining_operations", grant.remaining_operations}})));
  // Recording the grant is what lets audit() accept the token later and know its limit.
  grants_.push_back(grant);
  return grant;
}

void FakeDevices::answer_device_list(const std::vector<std::string>& other_device_ids, std::uint64_t config_revision) {
  // This session's device goes first and is the one entry marked current; an empty list of others
  // still yields that entry.
  std::vector<std::string> devices{FakeSession::device_json(session_.device_id(), "this-device", true)};
  for (const auto& id : other_device_ids) devices.push_back(FakeSession::device_json(id, "other-device", false));
  session_.answer_device_list(devices, config_revision);
}

void FakeDevices::answer_revoke(const std::string& device_id) {
  service_.rest().answer({"POST", std::string(kDevices) + "/" + device_id + "/revoke"},
                         FakeAnswer::json(action_json(device_id, "REVOKE")));
}

void FakeDevices::answer_force_logout(const std::string& device_id) {
  service_.rest().answer({"POST", std::string(kDevices) + "/" + device_id + "/force-logout"},
                         FakeAnswer::json(action_json(device_id, "FORCE_LOGOUT")));
}

void FakeDevices::answer_purge(const std::string& device_id) {
  service_.rest().answer({"POST", std::string(kDevices) + "/" + device_id + "/purge"},
                         FakeAnswer::json(purge_json(device_id, false, false)));
}

void FakeDevices::answer_purge_current(bool local_cleanup_required) {
  // The path says "current", but the body names the session's real device id, so a client can
  // match the answer to itself.
  service_.rest().answer({"POST", std::string(kDevices) + "/current/purge"},
                         FakeAnswer::json(purge_json(session_.device_id(), true, local_cleanup_required)));
}

// Reports full success whatever the client sends: the items come from the ids given here, not from
// the request. With three ids the answer says 3 requested, 3 purged and 0 failed.
void FakeDevices::answer_batch_purge(const std::vector<std::string>& device_ids) {
  boost::json::array items;
  for (const auto& id : device_ids) {
    items.push_back(boost::json::object{{"device_id", id},
                                        {"succeeded", true},
                                        {"deleted_sessions", 1},
                                        {"deleted_device_configs", 0},
                                        {"stopped_projects", 0}});
  }
  service_.rest().answer({"POST", std::string(kDevices) + "/batch-purge"},
                         FakeAnswer::json(boost::json::serialize(boost::json::object{
                             {"request_id", new_fake_id()},
                             {"status", 2},
                             {"requested_device_count", device_ids.size()},
                             {"purged_device_count", device_ids.size()},
                             {"failed_device_count", 0},
                             {"completed_at", nullptr},
                             {"items", std::move(items)}})));
}

void FakeDevices::answer_preflight(std::uint32_t idle_days) {
  service_.rest().answer({"POST", std::string(kDevices) + "/purge-preflight"},
                         FakeAnswer::json(boost::json::serialize(boost::json::object{
                             {"idle_days", idle_days}, {"eligible_count", 0}, {"ineligible_count", 0}, {"items", boost::json::array{}}})));
}

// Queued like the elevation grants, not armed as a standing answer. The request still counts in
// audit() if it is destructive, because audit() reads the log and not the outcome.
void FakeDevices::refuse_next(std::string method, std::string path, std::string code, std::uint16_t status) {
  service_.rest().enqueue({std::move(method), std::move(path)},
                          FakeAnswer::json(boost::json::serialize(boost::json::object{{"code", code}, {"message", "refused by the fake"}}),
                                           status));
}

void FakeDevices::answer_lifecycle_events(const std::string& page_json) {
  service_.rest().answer({"GET", std::string(kDevices) + "/lifecycle-events"}, FakeAnswer::json(page_json));
}

void FakeDevices::answer_security_events(const std::string& page_json) {
  service_.rest().answer({"GET", std::string(kSecurityEvents)}, FakeAnswer::json(page_json));
}

// The answer carries a fixed read_at with a +08:00 offset, while occurred_at in the same event
// ends in Z, so a client has to cope with both time forms.
void FakeDevices::answer_mark_read(const std::string& event_id) {
  service_.rest().answer({"POST", std::string(kSecurityEvents) + "/" + event_id + "/read"},
                         FakeAnswer::json(security_event_json(event_id, "2025-03-01T08:00:00+08:00")));
}

std::string FakeDevices::security_event_json(const std::string& id, std::optional<std::string> read_at) {
  boost::json::object event{{"id", id},
                            {"event_type", "NEW_DEVICE_LOGIN"},
                            {"risk_level", 2},
                            {"reason_code", "NEW_DEVICE"},
                            {"status", 1},
                            {"occurred_at", "2025-03-01T00:00:00.120Z"},
                            {"details", boost::json::object{{"ip_history", boost::json::array{"10.0.0.1"}}}}};
  // read_at is present either way; an unread event carries it as null instead of leaving it out.
  if (read_at) {
    event["read_at"] = *read_at;
  } else {
    event["read_at"] = nullptr;
  }
  return boost::json::serialize(event);
}

std::vector<FakeRequest> FakeDevices::elevated_requests() const {
  std::vector<FakeRequest> out;
  for (auto& r : service_.rest().requests()) {
    if (r.header(kElevationHeader)) out.push_back(std::move(r));
  }
  return out;
}

// Replays the log in arrival order and counts uses per token. With a grant of 1 operation, the
// first destructive request brings the count to 1 and passes; a second brings it to 2 and adds a
// fault. Requests that are not destructive neither need a token nor use one up.
std::vector<std::string> FakeDevices::audit() const {
  std::vector<std::string> faults;
  std::map<std::string, std::uint32_t> used;
  for (const auto& r : service_.rest().requests()) {
    if (!is_destructive(r)) continue;
    const auto where = r.method + " " + r.path;
    // No continue here: a request lacking both headers yields two faults, one for each.
    if (!r.header("authorization")) faults.push_back(where + " without a bearer token");
    const auto token = r.header(kElevationHeader);
    if (!token) {
      faults.push_back(where + " without an elevation token");
      continue;
    }
    // Pointing into grants_ is sound because nothing in this const method changes the vector.
    const Grant* grant = nullptr;
    for (const auto& g : grants_) {
      if (g.token == *token) grant = &g;
    }
    if (grant == nullptr) {
      faults.push_back(where + " with an elevation token the fake never issued");
      continue;
    }
    // Counting before comparing makes a grant of 0 operations fail on its first use. Uses past the
    // limit add one fault each.
    if (++used[*token] > grant->remaining_operations) faults.push_back(where + " with a used-up elevation token");
  }
  return faults;
}

}  // namespace vuru::test
