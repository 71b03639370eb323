/*
 * Plays the document keyring's service side for tests, as responders on the FakeService's REST
 * script. Most responders take mutex_, map the bearer token to a device added through
 * add_device(), and then read or change the shared keys, requests, envelopes and grants. A device
 * not added first gets 401. Creating the keyring and deciding a request also spend an elevation:
 * issue_elevation() arms an answer, the elevation POST hands it out and makes its token valid, and
 * check_elevation() counts it down. Calls that break the elevation rules are noted for audit().
 */
#include "tests/fake_service/fake_keyring.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

#include "core/common/uuid.hpp"
#include "core/document_keyring/envelope.hpp"

namespace vuru::test {
namespace {

constexpr std::string_view kBase = "/api/v1/account/document-keyring";
constexpr std::string_view kRequests = "/api/v1/account/document-keyring/authorization-requests";
constexpr std::string_view kElevation = "/api/v1/account/security/elevations/document-key";
constexpr std::string_view kKeyringElevationHeader = "X-Vexlin-Elevation-Token";
constexpr std::string_view kAlgorithm = "HPKE_BASE_X25519_HKDF_SHA256_CHACHA20POLY1305";
// Stamped on each created_at and registered_at, so those fields do not vary with the clock.
constexpr std::string_view kNow = "2025-03-01T08:00:00Z";

FakeAnswer service_error(std::string_view code, std::uint16_t status) {
  return FakeAnswer::json(boost::json::serialize(boost::json::object{{"code", code}, {"message", "refused by the fake keyring"}}),
                          status);
}

// None for text that is not JSON and for JSON that is not an object, such as [1]. The error_code
// overload reports bad input without throwing, so a responder can turn it into a refusal.
std::optional<boost::json::object> body_object(const FakeRequest& request) {
  boost::system::error_code ec;
  auto value = boost::json::parse(request.body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return value.as_object();
}

// A missing key and a value of another type both give an empty string, so callers store empty text
// and do not refuse the request.
std::string keyring_text_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

// The responders capture this, so the keyring must outlive any request the service may still route
// to them. The approve and reject routes are absent here because their paths contain a request id;
// add_device() sets them up.
FakeKeyring::FakeKeyring(FakeService& service) : service_(service) {
  auto& rest = service_.rest();
  rest.respond({"GET", std::string(kBase)}, [this](const FakeRequest& r) { return on_state(r); });
  rest.respond({"PUT", std::string(kBase) + "/device-key"}, [this](const FakeRequest& r) { return on_register(r); });
  rest.respond({"GET", std::string(kBase) + "/envelope"}, [this](const FakeRequest& r) { return on_envelope(r); });
  rest.respond({"GET", std::string(kRequests)}, [this](const FakeRequest& r) { return on_list(r); });
  rest.respond({"POST", std::string(kRequests)}, [this](const FakeRequest& r) { return on_create(r); });
  rest.respond({"POST", std::string(kBase) + "/initialize"}, [this](const FakeRequest& r) { return on_initialize(r); });
  rest.respond({"POST", std::string(kElevation)}, [this](const FakeRequest& r) { return on_issue(r); });
  // A fixed answer, built once: repeated challenge posts get the same challenge_id. It arms
  // nothing; a grant comes only from issue_elevation().
  rest.answer({"POST", std::string(kElevation) + "/sms/challenges"},
              FakeAnswer::json(boost::json::serialize(boost::json::object{{"challenge_id", new_fake_id()},
                                                                          {"status", "SENT"},
                                                                          {"phone_last4", "0000"},
                                                                          {"expires_at", "2099-01-01T00:00:00Z"},
                                                                          {"cooldown_seconds", 60}})));
}

// Keeps a pointer to the session, which must stay alive as long as requests are answered, since
// device_of() asks it for its current token. The device starts with no key, no request and no
// authorization.
void FakeKeyring::add_device(FakeSession& session, std::string device_name) {
  // The script cannot take new routes from inside a responder, so the decision routes of the
  // device's first request are set up here.
  const std::string request_id = new_fake_id();
  for (const char* action : {"/approve", "/reject"}) {
    // Both actions lead to on_decide(), which tells them apart by the end of the path.
    service_.rest().respond({"POST", std::string(kRequests) + "/" + request_id + action},
                            [this](const FakeRequest& r) { return on_decide(r); });
  }
  with_lock([&] { devices_.push_back(Device{&session, std::move(device_name), request_id}); });
}

// Leaves the device as if it had registered a key and posted a request, without any HTTP call. If
// no key pair can be made, the device is still added, but with neither key nor request.
void FakeKeyring::add_pending_device(FakeSession& session, std::string device_name) {
  add_device(session, device_name);
  const auto pair = core::document_keyring::generate_key_pair();
  if (!pair) return;
  // Only the public half is kept. The private half goes with this call, so the fake cannot open an
  // envelope sealed to this device.
  const std::string public_key = core::document_keyring::encode_public_key(*pair);
  with_lock([&] {
    keys_[session.device_id()] = DeviceKey{new_fake_id(), public_key};
    // The request has to use the id add_device() reserved, the one with decision routes. Clearing
    // it afterwards keeps on_create() from handing the same id to a second request.
    Request request{devices_.back().first_request_id, session.device_id(), std::move(device_name), public_key};
    devices_.back().first_request_id.clear();
    requests_.push_back(std::move(request));
  });
}

// Starts with an existing keyring at version 1 whose master key the fake holds, so on_register()
// can seal it to each new device without a separate approval. The holder is authorized but gets no
// envelope of its own.
void FakeKeyring::hold_keyring_on(FakeSession& holder, std::string device_name) {
  add_device(holder, std::move(device_name));
  auto master_key = core::document_keyring::generate_master_key();
  if (!master_key) return;
  with_lock([&] {
    keyring_id_ = new_fake_id();
    keyring_version_ = 1;
    authorized_.push_back(holder.device_id());
    holder_device_id_ = holder.device_id();
    held_master_key_ = std::move(master_key).value();
  });
}

// Arms one answer for the next elevation POST; the token is unknown to check_elevation() until
// on_issue() has served it. The returned Grant is a copy, so its count does not fall as operations
// are spent. scope and expires_at are only echoed in the answer, not checked later.
FakeKeyring::Grant FakeKeyring::issue_elevation(std::uint32_t remaining_operations, std::string expires_at, std::string scope) {
  Grant grant{"doc-elevation-" + new_fake_id(), remaining_operations};
  const std::string answer = boost::json::serialize(boost::json::object{{"status", "ISSUED"},
                                                                        {"scope", scope},
                                                                        {"elevation_token", grant.token},
                                                                        {"expires_at", expires_at},
                                                                        {"remaining_operations", remaining_operations}});
  with_lock([&] { armed_grants_.emplace_back(answer, grant.token); });
  return grant;
}

// Works once: the next elevated call with an issued token gets this code, and the call after that
// is judged normally.
void FakeKeyring::refuse_next_elevated(std::string code) { with_lock([&] { refuse_next_elevated_ = std::move(code); }); }

std::optional<std::string> FakeKeyring::keyring_id() const {
  std::lock_guard lock{mutex_};
  return keyring_id_;
}

std::optional<FakeKeyring::DeviceKey> FakeKeyring::key_of(const std::string& device_id) const {
  std::lock_guard lock{mutex_};
  auto it = keys_.find(device_id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// Open requests only, as a copy: on_decide() removes a request once it is approved or rejected.
std::vector<FakeKeyring::Request> FakeKeyring::requests() const {
  std::lock_guard lock{mutex_};
  return requests_;
}

std::vector<std::string> FakeKeyring::authorized_devices() const {
  std::lock_guard lock{mutex_};
  return authorized_;
}

// Elevated calls without a token, with an unissued one or with a used-up grant, plus failed seals
// in on_register(), in the order they happened. Scripted refusals are not noted.
std::vector<std::string> FakeKeyring::audit() const {
  std::lock_guard lock{mutex_};
  return faults_;
}

// Takes no lock, so the caller must hold mutex_. It compares with the pair each session reports
// now, so a token stops matching once its session has moved on to another pair.
std::optional<std::string> FakeKeyring::device_of(const FakeRequest& request) const {
  const auto bearer = request.header("Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) return std::nullopt;
  // Skips the seven characters of "Bearer ".
  const std::string token = bearer->substr(7);
  for (const auto& device : devices_) {
    const auto pair = device.session->current();
    if (pair && pair->access_token == token) return device.session->device_id();
  }
  return std::nullopt;
}

// Empty for an unknown device. Callers dereference the parsed UUID at once, so they must pass an
// id that device_of() has returned, and the session's user id must parse as a UUID.
std::string FakeKeyring::user_of(const std::string& device_id) const {
  for (const auto& d : devices_) {
    if (d.session->device_id() == device_id) return d.session->user_id();
  }
  return {};
}

// None means the call may go on and one operation has been spent. Callers run it before their own
// checks, so a call they refuse later still costs one: with a grant of 1, initializing an existing
// keyring gets 409 and leaves 0. Needs mutex_ held.
std::optional<FakeAnswer> FakeKeyring::check_elevation(const FakeRequest& request) {
  const auto token = request.header(kKeyringElevationHeader);
  if (!token) {
    faults_.push_back(request.method + " " + request.path + " without an elevation token");
    return service_error("SECURITY_ELEVATION_INVALID", 403);
  }
  auto grant = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.token == *token; });
  if (grant == grants_.end()) {
    faults_.push_back(request.method + " " + request.path + " with a token the fake never issued");
    return service_error("SECURITY_ELEVATION_INVALID", 403);
  }
  // Placed after the token checks, so a bad token does not use up the scripted refusal, and before
  // the countdown, so the refusal costs no operation.
  if (refuse_next_elevated_) {
    auto code = std::move(*refuse_next_elevated_);
    refuse_next_elevated_.reset();
    return service_error(code, 403);
  }
  if (grant->remaining_operations == 0) {
    faults_.push_back(request.method + " " + request.path + " with a used-up grant");
    return service_error("SECURITY_ELEVATION_EXHAUSTED", 403);
  }
  // A grant of 2 lets two calls through, going 2, 1, 0; the third finds 0 and gets
  // SECURITY_ELEVATION_EXHAUSTED.
  --grant->remaining_operations;
  return std::nullopt;
}

// The keyring fields are null until a keyring exists, and the key version is null until the device
// has registered a key.
std::string FakeKeyring::state_json(const std::string& device_id) const {
  boost::json::object o;
  o["initialized"] = keyring_id_.has_value();
  o["keyring_id"] = keyring_id_ ? boost::json::value(*keyring_id_) : nullptr;
  o["keyring_version"] = keyring_id_ ? boost::json::value(keyring_version_) : nullptr;
  o["algorithm"] = keyring_id_ ? boost::json::value(kAlgorithm) : nullptr;
  const bool registered = keys_.contains(device_id);
  o["current_device_key_registered"] = registered;
  o["current_device_key_version"] = registered ? boost::json::value(1) : nullptr;
  o["current_device_authorized"] = std::find(authorized_.begin(), authorized_.end(), device_id) != authorized_.end();
  // Requests are appended and decided ones erased, so this finds the device's oldest open request.
  auto open = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.device_id == device_id; });
  o["authorization_request_id"] = open != requests_.end() ? boost::json::value(open->request_id) : nullptr;
  o["rotation_required"] = false;
  return boost::json::serialize(o);
}

// The version is the keyring's at the time of the answer, since an Envelope does not store one.
// Without a keyring, the answer carries a fresh id that is kept nowhere.
std::string FakeKeyring::envelope_json(const std::string& device_id, const Envelope& e) const {
  return boost::json::serialize(boost::json::object{{"envelope_id", e.envelope_id},
                                                    {"keyring_id", keyring_id_.value_or(new_fake_id())},
                                                    {"keyring_version", keyring_version_},
                                                    {"sender_device_id", e.sender_device_id},
                                                    {"recipient_device_id", device_id},
                                                    {"recipient_key_version", e.recipient_key_version},
                                                    {"algorithm", kAlgorithm},
                                                    {"envelope_version", 1},
                                                    {"encapsulated_key", e.encapsulated_key},
                                                    {"ciphertext", e.ciphertext},
                                                    {"aad_sha256", e.aad_sha256},
                                                    {"created_at", kNow}});
}

// The short form answers a create or a rejection; the full form, with the name and public key a
// deciding device needs, is for the list.
std::string FakeKeyring::request_json(const Request& r, bool full) const {
  boost::json::object o{{"request_id", r.request_id},
                        {"requested_device_id", r.device_id},
                        {"requested_key_id", keys_.contains(r.device_id) ? keys_.at(r.device_id).key_id : new_fake_id()},
                        {"requested_key_version", 1},
                        {"status", r.status},
                        {"revision", r.revision},
                        {"expires_at", r.expires_at}};
  if (full) {
    o["requested_device_name"] = r.device_name;
    o["requested_platform"] = "linux";
    // When a substitute is set, the list shows it in place of the requester's key. The stored
    // request and keys_ keep the real one.
    o["requested_public_key"] = substituted_key_.value_or(r.public_key);
    o["created_at"] = kNow;
  }
  return boost::json::serialize(o);
}

FakeAnswer FakeKeyring::on_state(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  return FakeAnswer::json(state_json(*device));
}

FakeAnswer FakeKeyring::on_register(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  const auto body = body_object(request);
  if (!body) return service_error("VALIDATION_FAILED", 400);
  const std::string public_key = keyring_text_of(*body, "public_key");
  auto& key = keys_[*device];
  // The lookup above creates a missing entry, so an empty key_id marks a first registration.
  // Registering again keeps the id and replaces only the public key.
  if (key.key_id.empty()) key.key_id = new_fake_id();
  key.public_key = public_key;
  // Runs only after hold_keyring_on(), and once per device: a device already authorized gets no
  // new envelope when it registers again.
  if (held_master_key_ && std::find(authorized_.begin(), authorized_.end(), *device) == authorized_.end()) {
    // The holding device approves the new key at once: the master key sealed to it.
    const auto sealed = core::document_keyring::seal_master_key_envelope(
        *held_master_key_, public_key, *core::Uuid::parse(user_of(*device)), keyring_version_,
        *core::Uuid::parse(holder_device_id_), *core::Uuid::parse(*device), 1);
    if (sealed) {
      envelopes_[*device] = Envelope{new_fake_id(), holder_device_id_, 1, sealed->encapsulated_key, sealed->ciphertext,
                                     sealed->aad_sha256};
      authorized_.push_back(*device);
    } else {
      // The registration still succeeds, answering authorized as false; the failure shows up only
      // in audit().
      faults_.push_back("the holding device could not seal the master key to " + *device);
    }
  }
  return FakeAnswer::json(boost::json::serialize(boost::json::object{
      {"key_id", key.key_id},
      {"device_id", *device},
      {"key_version", 1},
      {"algorithm", "X25519"},
      {"public_key", public_key},
      {"fingerprint_sha256", core::document_keyring::key_fingerprint_sha256(public_key).value_or("")},
      {"status", 1},
      {"authorized", std::find(authorized_.begin(), authorized_.end(), *device) != authorized_.end()},
      {"authorization_request_id", nullptr},
      {"registered_at", kNow}}));
}

// Gives 404 until an envelope has been stored for the device by its registration, its own
// initialization or another device's approval.
FakeAnswer FakeKeyring::on_envelope(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  auto it = envelopes_.find(*device);
  if (it == envelopes_.end()) return service_error("DOCUMENT_KEY_ENVELOPE_NOT_FOUND", 404);
  return FakeAnswer::json(envelope_json(*device, it->second));
}

FakeAnswer FakeKeyring::on_list(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  if (!device_of(request)) return service_error("UNAUTHORIZED", 401);
  std::string items = "[";
  // request_json() returns finished text, so the array is joined by hand. A size above 1 means
  // something follows the opening bracket: the first item gets no comma, later ones do, and no
  // requests give an empty array.
  for (const auto& r : requests_) items += (items.size() > 1 ? "," : "") + request_json(r, true);
  return FakeAnswer::json(R"({"items":)" + items + "]}");
}

// The device must have registered a key first, or it gets 409. The request copies that key, so
// registering another one later does not change a request already open.
FakeAnswer FakeKeyring::on_create(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  if (!keys_.contains(*device)) return service_error("DOCUMENT_KEY_NOT_REGISTERED", 409);
  Request created{new_fake_id(), *device, "设备", keys_.at(*device).public_key};
  // Replaces the placeholder name with the device's own and, for its first request, the fresh id
  // with the reserved one.
  for (auto& d : devices_) {
    if (d.session->device_id() != *device) continue;
    created.device_name = d.name;
    // Later requests of the device get ids without decision routes.
    if (!d.first_request_id.empty()) created.request_id = std::exchange(d.first_request_id, std::string());
  }
  requests_.push_back(created);
  return FakeAnswer::json(request_json(created, false));
}

FakeAnswer FakeKeyring::on_initialize(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  if (auto refused = check_elevation(request)) return *refused;
  // Checked after the elevation and before the body, so a second initialization gets this code
  // even when its body is invalid.
  if (keyring_id_) return service_error("DOCUMENT_KEYRING_ALREADY_INITIALIZED", 409);
  const auto body = body_object(request);
  if (!body || !keys_.contains(*device)) return service_error("VALIDATION_FAILED", 400);
  // The client's sealed fields are stored as sent, without being opened. The device is both sender
  // and recipient, since it seals the master key to itself.
  Envelope envelope{new_fake_id(), *device, 1, keyring_text_of(*body, "encapsulated_key"), keyring_text_of(*body, "ciphertext"),
                    keyring_text_of(*body, "aad_sha256")};
  // Swaps in a properly sealed envelope for the same device that holds a different, random master
  // key, so what the device later opens is not the key it sent. If sealing fails, the client's
  // envelope stays.
  if (seal_other_key_) {
    const auto device_uuid = *core::Uuid::parse(*device);
    auto other = core::document_keyring::seal_master_key_envelope(core::document_keyring::generate_master_key().value(),
                                                                  keys_.at(*device).public_key, *core::Uuid::parse(user_of(*device)),
                                                                  1, device_uuid, device_uuid, 1);
    if (other) envelope = Envelope{envelope.envelope_id, *device, 1, other->encapsulated_key, other->ciphertext, other->aad_sha256};
  }
  keyring_id_ = new_fake_id();
  keyring_version_ = 1;
  envelopes_[*device] = envelope;
  authorized_.push_back(*device);
  std::string answer = envelope_json(*device, envelope);
  // Changes only this answer: keyring_version_ stays 1, so later state and envelope answers still
  // say 1.
  if (keyring_version_two_) {
    auto value = boost::json::parse(answer);
    value.as_object()["keyring_version"] = 2;
    answer = boost::json::serialize(value);
  }
  return FakeAnswer::json(answer);
}

FakeAnswer FakeKeyring::on_decide(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const auto device = device_of(request);
  if (!device) return service_error("UNAUTHORIZED", 401);
  if (auto refused = check_elevation(request)) return *refused;
  const bool approve = request.path.ends_with("/approve");
  const std::string prefix = std::string(kRequests) + "/";
  // Takes what lies between the prefix and the last slash. For a path ending in
  // /authorization-requests/abc/approve, the prefix ends just before abc and the last slash is
  // three characters on, giving abc.
  const std::string id = request.path.substr(prefix.size(), request.path.rfind('/') - prefix.size());
  auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.request_id == id; });
  if (it == requests_.end()) return service_error("DOCUMENT_KEY_AUTHORIZATION_NOT_FOUND", 404);
  const auto body = body_object(request);
  const auto* revision = body ? body->if_contains("expected_revision") : nullptr;
  // The caller must name the revision it saw. A missing body, a missing or non-numeric field and a
  // stale number all get the same 409, and the request stays open.
  if (!revision || !revision->is_number() || revision->to_number<std::uint64_t>() != it->revision) {
    return service_error("DOCUMENT_KEY_AUTHORIZATION_REVISION_CONFLICT", 409);
  }
  // Copied first because erasing invalidates the iterator, and both outcomes still need the
  // request.
  Request decided = *it;
  requests_.erase(it);
  if (!approve) {
    // The request is already out of requests_, so the new status and revision appear in this
    // answer only.
    decided.status = 3;
    decided.revision += 1;
    return FakeAnswer::json(request_json(decided, false));
  }
  Envelope envelope{new_fake_id(), *device, 1, keyring_text_of(*body, "encapsulated_key"), keyring_text_of(*body, "ciphertext"),
                    keyring_text_of(*body, "aad_sha256")};
  // Filed under the requesting device, with the deciding device as sender. From here on the
  // requester finds it through on_envelope() and its state says authorized.
  envelopes_[decided.device_id] = envelope;
  authorized_.push_back(decided.device_id);
  return FakeAnswer::json(envelope_json(decided.device_id, envelope));
}

FakeAnswer FakeKeyring::on_issue(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  if (!device_of(request)) return service_error("UNAUTHORIZED", 401);
  // The request body is not looked at: whether an elevation succeeds depends only on an armed
  // answer being left. Armed answers go out oldest first, one per call.
  if (armed_grants_.empty()) return service_error("SMS_CODE_INVALID", 400);
  auto [answer, token] = armed_grants_.front();
  armed_grants_.erase(armed_grants_.begin());
  const auto parsed = boost::json::parse(answer);
  // The token becomes valid here, so using it before this POST counts as never issued. The count
  // is read back from the answer, since only the answer text and token were armed, which keeps the
  // grant equal to what the client was told.
  grants_.push_back(Grant{token, static_cast<std::uint32_t>(parsed.at("remaining_operations").to_number<std::uint64_t>())});
  return FakeAnswer::json(answer);
}

}  // namespace vuru::test
