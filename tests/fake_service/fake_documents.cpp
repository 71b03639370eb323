/*
 * Plays an API document service with state: registered versions, the cloud head, the published
 * version, the editor lease, portal and sync settings, and the revision counters that guard them.
 * The constructor registers the routes, and each handler takes the mutex, checks the request
 * against the current revisions, changes the state and answers with the resulting record. A
 * version is registered first, then authorised and uploaded, then completed and published, with
 * later steps quoting the revision that earlier ones raised. Helpers ending in _locked expect the
 * caller to hold the mutex already. Tests read the outcome through accessors that return copies.
 */
#include "tests/fake_service/fake_documents.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

namespace vuru::test {
namespace {

constexpr std::string_view kDocNow = "2025-03-01T08:00:00Z";
constexpr std::string_view kObjects = "/objects/";

FakeAnswer document_error(std::string_view code, std::uint16_t status) {
  return FakeAnswer::json(
      boost::json::serialize(boost::json::object{{"code", code}, {"message", "refused by the fake document service"}}),
      status);
}

// Folds unparsable JSON and JSON that is not an object into one empty result, so callers have a
// single case to refuse.
std::optional<boost::json::object> document_body(const FakeRequest& request) {
  boost::system::error_code ec;
  auto value = boost::json::parse(request.body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return value.as_object();
}

boost::json::value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

}  // namespace

// The document id is drawn once here and stays the same for this fake's life. The handlers capture
// this, so the object must stay in place for as long as the service may call them.
FakeDocuments::FakeDocuments(FakeService& service, std::string project_id, std::string project_name)
    : service_(service), project_id_(std::move(project_id)), project_name_(std::move(project_name)), document_id_(new_fake_id()) {
  auto& rest = service_.rest();
  rest.respond({"GET", document_path()}, [this](const FakeRequest& r) { return on_get(r); });
  rest.respond({"POST", document_path("/versions")}, [this](const FakeRequest& r) { return on_versions(r); });
  // The trailing true makes this a prefix route: the path goes on with "<version id>/<action>",
  // which on_version_action takes apart. The object, editor, sync request and device routes work
  // the same way.
  rest.respond({"POST", document_path("/versions/"), std::nullopt, true},
               [this](const FakeRequest& r) { return on_version_action(r); });
  rest.respond({"PUT", document_path("/device-state")}, [this](const FakeRequest& r) { return on_device_state(r); });
  rest.respond({"PUT", std::string(kObjects) + project_id_ + "/", std::nullopt, true},
               [this](const FakeRequest& r) { return on_object(r); });
  rest.respond({"POST", document_path()}, [this](const FakeRequest& r) { return on_initialize(r); });
  rest.respond({"POST", document_path("/editor/"), std::nullopt, true}, [this](const FakeRequest& r) { return on_editor(r); });
  rest.respond({"PATCH", document_path("/portal")}, [this](const FakeRequest& r) { return on_portal(r); });
  rest.respond({"GET", document_path("/versions")}, [this](const FakeRequest& r) { return on_version_list(r); });
  rest.respond({"GET", document_path("/device-states")}, [this](const FakeRequest& r) { return on_device_states(r); });
  rest.respond({"GET", "/api/v1/projects/" + project_id_}, [this](const FakeRequest&) {
    // group_id is drawn afresh for every GET, so two reads of the same project differ in it.
    boost::json::object project{{"id", project_id_}, {"name", project_name_}, {"group_id", new_fake_id()},
                                {"settings", boost::json::object{{"nested", boost::json::array{1, 2}}}}};
    return FakeAnswer::json(boost::json::serialize(project));
  });
  register_sync_routes();
}

std::string FakeDocuments::document_path(std::string_view tail) const {
  return "/api/v1/projects/" + project_id_ + "/api-document" + std::string(tail);
}

// Builds the record that most state-changing handlers answer with. Call it after the change, so
// that the client receives the new revisions.
boost::json::object FakeDocuments::record_locked() const {
  boost::json::object o;
  o["available"] = true;
  o["document_id"] = document_id_;
  o["project_id"] = project_id_;
  o["status"] = 1;
  o["editor_device_id"] = optional_text(editor_device_);
  o["editor_revision"] = editor_revision_;
  o["cloud_head_version_id"] = optional_text(cloud_head_);
  o["published_version_id"] = optional_text(published_);
  o["portal_enabled"] = portal_enabled_;
  o["access_password_enabled"] = password_enabled_;
  o["access_password_configured"] = password_configured_;
  o["portal_revision"] = portal_revision_;
  o["sync_enabled"] = sync_enabled_;
  o["sync_interval_seconds"] = sync_interval_;
  // Until on_initialize has run the revision is sent as null, although revision_ itself already
  // holds a number that requests are compared with.
  if (initialized_) {
    o["document_revision"] = revision_;
  } else {
    o["document_revision"] = nullptr;
  }
  o["created_at"] = kDocNow;
  o["updated_at"] = kDocNow;
  return o;
}

// Combines what the client registered with what the service would add. Members the client left out
// come back as null through the at helper, so the answer keeps the same shape for sparse bodies
// such as those from add_versions.
boost::json::object FakeDocuments::version_locked(const Registered& v) const {
  const auto& b = v.body;
  auto at = [&](std::string_view key) -> boost::json::value {
    const auto* value = b.if_contains(key);
    return value ? *value : boost::json::value(nullptr);
  };
  boost::json::object o;
  o["id"] = v.version_id;
  o["document_id"] = document_id_;
  o["project_id"] = project_id_;
  o["parent_version_id"] = at("parent_version_id");
  o["base_version_id"] = at("base_version_id");
  // The sequence is the position in versions_ plus one: the third registered version gets 3. The
  // lookup goes by id and not by address because on_versions passes a local copy.
  const auto at_index = std::find_if(versions_.begin(), versions_.end(),
                                     [&](const Registered& r) { return r.version_id == v.version_id; });
  o["version_sequence"] = static_cast<std::uint64_t>(at_index - versions_.begin()) + 1;
  o["version_kind"] = at("version_kind");
  // The service's own label: the fake prefixes what it was sent.
  const auto label = at("display_label");
  // The prefix makes the returned label differ from the one sent, so a test can tell which of the
  // two a client kept. A null or missing label stays null.
  o["display_label"] = label.is_string() ? boost::json::value("服务端：" + std::string(label.as_string())) : label;
  o["change_summary"] = at("change_summary");
  o["source_device_id"] = nullptr;
  o["source_device_name_snapshot"] = "设备";
  o["source_platform_snapshot"] = "linux";
  o["editor_revision_snapshot"] = at("editor_revision_snapshot");
  o["content_format"] = 1;
  o["format_version"] = 1;
  o["version_content_hash"] = at("version_content_hash");
  o["plaintext_content_size"] = at("plaintext_content_size");
  o["encrypted_object_hash"] = at("encrypted_object_hash");
  o["encrypted_object_size"] = at("encrypted_object_size");
  o["encryption_format_version"] = at("encryption_format_version");
  o["document_keyring_version"] = at("document_keyring_version");
  o["group_count"] = at("group_count");
  o["operation_count"] = at("operation_count");
  o["schema_count"] = at("schema_count");
  o["storage_status"] = v.cloud_available ? 2 : 1;
  o["cloud_available"] = v.cloud_available;
  o["uploaded_at"] = v.cloud_available ? boost::json::value(kDocNow) : boost::json::value(nullptr);
  o["client_modified_at"] = at("client_modified_at");
  o["registered_at"] = kDocNow;
  o["first_published_at"] = nullptr;
  // An unset optional compares unequal to any id, so both flags are false until an upload
  // completes or a version is published.
  o["is_cloud_head"] = cloud_head_ == v.version_id;
  o["is_published"] = published_ == v.version_id;
  o["created_at"] = kDocNow;
  o["updated_at"] = kDocNow;
  return o;
}

// Returns nothing when the request may go on. A bad body or a missing or non-integer revision
// gives 422, and a mismatch gives 409: with revision_ at 6, a request expecting 5 is refused.
// Callers dereference document_body() without a check afterwards, which holds because this has
// already parsed the same body.
std::optional<FakeAnswer> FakeDocuments::stale_locked(const FakeRequest& request) const {
  const auto body = document_body(request);
  if (!body) return document_error("VALIDATION_ERROR", 422);
  const auto* expected = body->if_contains("expected_document_revision");
  if (!expected || (!expected->is_uint64() && !expected->is_int64())) return document_error("VALIDATION_ERROR", 422);
  if (expected->to_number<std::uint64_t>() != revision_) return document_error("REVISION_CONFLICT", 409);
  return std::nullopt;
}

// The path must start with prefix. For ".../versions/v1/publish" the rest is "v1/publish" and the
// result "v1"; with no further slash the whole rest is returned.
std::string FakeDocuments::version_of(const FakeRequest& request, std::string_view prefix) {
  std::string rest = request.path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

FakeAnswer FakeDocuments::on_get(const FakeRequest&) {
  std::lock_guard lock{mutex_};
  return FakeAnswer::json(boost::json::serialize(record_locked()));
}

// Registers a version and raises the document revision, in the order hook, revision check, lease
// check. The answer is a version, which carries no document_revision, so a client learns the new
// number from the record or the version list.
FakeAnswer FakeDocuments::on_versions(const FakeRequest& request) {
  std::function<void()> hook;
  {
    std::lock_guard lock{mutex_};
    // The hook is taken out and cleared under the lock, so it fires for one registration. Clearing
    // is explicit because a moved-from std::function has an unspecified state.
    hook = std::move(on_register_);
    on_register_ = nullptr;
  }
  // Runs with the lock released, so the hook may call the public methods that take the same mutex.
  // It comes before the revision check, so a change it makes can turn this very request stale.
  if (hook) hook();
  std::lock_guard lock{mutex_};
  if (auto refused = stale_locked(request)) return *refused;
  if (auto refused = not_editor_locked()) return *refused;
  auto body = *document_body(request);
  // The final false says that no cloud copy exists yet; upload-complete turns it to true.
  Registered v{std::string(body.at("version_id").as_string()), body, false};
  versions_.push_back(v);
  ++revision_;
  return FakeAnswer::json(boost::json::serialize(version_locked(v)), 201);
}

// Serves the steps that follow registration. An unknown version gives 404 before the revision is
// looked at, and the lease is checked last and for the two upload steps alone. From revision 5,
// registering gives 6, authorising leaves 6, completing gives 7 and publishing gives 8.
FakeAnswer FakeDocuments::on_version_action(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const std::string id = version_of(request, document_path("/versions/"));
  auto found = std::find_if(versions_.begin(), versions_.end(), [&](const Registered& v) { return v.version_id == id; });
  if (found == versions_.end()) return document_error("API_DOCUMENT_VERSION_NOT_FOUND", 404);
  if (auto refused = stale_locked(request)) return *refused;
  // The action is the last path segment; one that matches none of the branches ends in the 404 at
  // the bottom.
  const std::string action = request.path.substr(request.path.rfind('/') + 1);
  if (action == "upload-authorization" || action == "upload-complete") {
    if (auto refused = not_editor_locked()) return *refused;
  }
  if (action == "upload-authorization") {
    const auto& b = found->body;
    boost::json::object a;
    a["version_id"] = id;
    a["method"] = "PUT";
    // Points back at this fake's own object route, so the client's PUT arrives in on_object. The
    // query part is there to be recorded with the upload, which shows whether the client kept the
    // URL whole.
    a["url"] = service_.https().url(std::string(kObjects) + project_id_ + "/" + id + "?signature=fake-signature");
    a["required_headers"] = boost::json::object{{"x-object-token", "token-" + id}, {"content-type", "application/octet-stream"}};
    a["expires_at"] = "2099-01-01T00:00:00Z";
    // The fallbacks cover versions made by add_versions, whose bodies have neither of these two
    // members.
    a["encrypted_object_hash"] = b.contains("encrypted_object_hash") ? b.at("encrypted_object_hash") : "";
    a["encrypted_object_size"] = b.contains("encrypted_object_size") ? b.at("encrypted_object_size") : 0;
    // Runs after every member is set, so a test can replace or erase any of them before the client
    // sees the authorisation.
    if (alter_authorization_) alter_authorization_(a);
    return FakeAnswer::json(boost::json::serialize(a));
  }
  if (action == "upload-complete") {
    // Completion relies on the request alone and does not consult puts_; a test compares the
    // uploaded bytes through puts(). The completed version becomes the cloud head, whatever its
    // sequence.
    found->cloud_available = true;
    cloud_head_ = id;
    ++revision_;
    return FakeAnswer::json(boost::json::serialize(version_locked(*found)));
  }
  if (action == "publish") {
    if (refuse_publish_) {
      // The exchange disarms the refusal as it is used, so a retry can succeed. A request stopped
      // earlier by an unknown version or a stale revision leaves it armed.
      auto [status, code] = *std::exchange(refuse_publish_, std::nullopt);
      return document_error(code, status);
    }
    published_ = id;
    ++portal_revision_;
    ++revision_;
    return FakeAnswer::json(boost::json::serialize(record_locked()));
  }
  return FakeAnswer::empty(404);
}

// Accepts a report without comparing its revision with the current one. The stored report keeps
// the body as sent, while the answer drops expected_document_revision, which belongs to the
// request.
FakeAnswer FakeDocuments::on_device_state(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  auto body = document_body(request);
  if (!body) return document_error("VALIDATION_ERROR", 422);
  reports_.push_back(*body);
  boost::json::object o = *body;
  o.erase("expected_document_revision");
  boost::json::object state{{"id", new_fake_id()}, {"document_id", document_id_}, {"project_id", project_id_},
                            {"device_id", new_fake_id()}, {"device_name", "设备"}, {"platform", "linux"},
                            {"device_exists", true}, {"online", true}};
  // Order decides who wins: the client's members overwrite the defaults above, such as
  // device_name, and the timestamps below overwrite whatever the client sent under those names.
  for (auto& [key, value] : o) state[key] = value;
  state["last_reported_at"] = kDocNow;
  state["created_at"] = kDocNow;
  state["updated_at"] = kDocNow;
  return FakeAnswer::json(boost::json::serialize(state));
}

FakeAnswer FakeDocuments::on_object(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const std::string prefix = std::string(kObjects) + project_id_ + "/";
  // Recorded before the armed answer is considered, so an upload that gets a failure status still
  // appears in puts(), and a retry appears as a second entry.
  puts_.push_back(ObjectPut{request.path.substr(prefix.size()), request.headers, request.body, request.query, request.is_tls});
  if (next_put_) return *std::exchange(next_put_, std::nullopt);
  return FakeAnswer::empty(200);
}

// With no acting device set, each call draws a new id, so two calls give two different devices.
std::string FakeDocuments::acting_device_locked() const {
  return acting_device_.empty() ? new_fake_id() : acting_device_;
}

// Returns nothing when the caller may write: either no lease is required, or the editor is the
// acting device. A test that requires the lease has to set the acting device before acquiring;
// otherwise the editor becomes a random id that does not equal the empty acting device, and writes
// get 403.
std::optional<FakeAnswer> FakeDocuments::not_editor_locked() const {
  if (!require_editor_lease_ || (editor_device_ && *editor_device_ == acting_device_)) return std::nullopt;
  return FakeAnswer::json(boost::json::serialize(boost::json::object{
                              {"code", "API_DOCUMENT_EDITOR_REQUIRED"}, {"message", "当前设备没有文档编辑权，请先取得编辑权"}}),
                          403);
}

// Adds the editor revision to the document check, which goes first. Both must match: with document
// 6 and editor 2, a request quoting 6 and 1 gets 409.
std::optional<FakeAnswer> FakeDocuments::stale_editor_locked(const FakeRequest& request) const {
  if (auto refused = stale_locked(request)) return refused;
  const auto body = *document_body(request);
  const auto* expected = body.if_contains("expected_editor_revision");
  if (!expected || (!expected->is_uint64() && !expected->is_int64())) return document_error("VALIDATION_ERROR", 422);
  if (expected->to_number<std::uint64_t>() != editor_revision_) return document_error("REVISION_CONFLICT", 409);
  return std::nullopt;
}

// Repeating the call is allowed: the sync settings are taken over again, but only the first call
// raises the revision. From 5 it goes to 6, and a second call leaves 6. The expected revision is
// not checked, since a client has been shown null up to this point.
FakeAnswer FakeDocuments::on_initialize(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  auto body = document_body(request);
  if (!body || !body->contains("sync_enabled") || !body->contains("sync_interval_seconds")) {
    return document_error("VALIDATION_ERROR", 422);
  }
  initializations_.push_back(*body);
  sync_enabled_ = body->at("sync_enabled").as_bool();
  sync_interval_ = body->at("sync_interval_seconds").to_number<std::uint32_t>();
  if (!initialized_) {
    initialized_ = true;
    ++revision_;
  }
  return FakeAnswer::json(boost::json::serialize(record_locked()), 201);
}

// Moves the lease and raises the editor revision alone; the document revision stays put. After an
// acquire at editor revision 2, the next editor or portal request has to quote 3.
FakeAnswer FakeDocuments::on_editor(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  if (auto refused = stale_editor_locked(request)) return *refused;
  const auto body = *document_body(request);
  const std::string action = request.path.substr(document_path("/editor/").size());
  if (action == "acquire") {
    editor_device_ = acting_device_locked();
  } else if (action == "release") {
    editor_device_.reset();
  } else if (action == "transfer") {
    const auto* target = body.if_contains("target_device_id");
    if (target == nullptr || !target->is_string()) return document_error("VALIDATION_ERROR", 422);
    editor_device_ = std::string(target->as_string());
  } else {
    // This and the bad-target refusal return before the increment, so a failed action leaves the
    // editor revision valid for the client.
    return FakeAnswer::empty(404);
  }
  ++editor_revision_;
  return FakeAnswer::json(boost::json::serialize(record_locked()));
}

// A partial update: absent members keep their value. Portal and document revisions both rise, even
// when no setting changed, and the accepted body is kept for the test to inspect.
FakeAnswer FakeDocuments::on_portal(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  if (auto refused = stale_editor_locked(request)) return *refused;
  const auto body = *document_body(request);
  portal_updates_.push_back(body);
  if (const auto* v = body.if_contains("portal_enabled")) portal_enabled_ = v->as_bool();
  if (const auto* v = body.if_contains("access_password_enabled")) password_enabled_ = v->as_bool();
  // The presence of the member is enough to mark a password as configured; its value is not
  // examined. Switching the password on or off is the separate flag above.
  if (body.contains("access_password")) password_configured_ = true;
  ++portal_revision_;
  ++revision_;
  return FakeAnswer::json(boost::json::serialize(record_locked()));
}

// Pages through the versions from newest to oldest, 50 at a time unless the query says otherwise.
// With 5 versions and limit 2 the pages are 5,4 then 3,2 then 1, with cursors 4, 2 and null.
FakeAnswer FakeDocuments::on_version_list(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  std::size_t limit = 50;
  std::optional<std::uint64_t> before;
  std::string_view query = request.query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // A pair without "=" has eq at npos, so the whole pair becomes the key and the value is empty.
    // Unknown keys are skipped.
    const std::string key(pair.substr(0, eq));
    const std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (key == "limit") limit = std::stoul(value);
    if (key == "before_sequence") before = std::stoull(value);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  // Newest first, below the cursor.
  boost::json::array items;
  std::optional<std::uint64_t> next;
  // i runs one above the index, which stops the unsigned counter from wrapping at zero and makes
  // it equal to the version's sequence.
  for (std::size_t i = versions_.size(); i > 0; --i) {
    const std::uint64_t sequence = i;
    if (before && sequence >= *before) continue;
    // Tested when a further version is at hand, so the cursor is set only if something is left. A
    // last page that is exactly full therefore ends with null and spares the client an empty
    // request.
    if (items.size() == limit) {
      next = items.back().as_object().at("version_sequence").to_number<std::uint64_t>();
      break;
    }
    items.push_back(version_locked(versions_[i - 1]));
  }
  boost::json::object page;
  page["document_revision"] = revision_;
  page["cloud_head_version_id"] = optional_text(cloud_head_);
  page["published_version_id"] = optional_text(published_);
  page["items"] = std::move(items);
  page["next_before_sequence"] = next ? boost::json::value(*next) : boost::json::value(nullptr);
  page["served_by"] = "fake";  // a member the client does not know
  return FakeAnswer::json(boost::json::serialize(page));
}

// Lists one item per stored report, not per device: two reports from the same client give two
// items. Names and platform are null unless the report itself carries them.
FakeAnswer FakeDocuments::on_device_states(const FakeRequest&) {
  std::lock_guard lock{mutex_};
  boost::json::array items;
  for (const auto& report : reports_) {
    boost::json::object item{{"id", new_fake_id()}, {"document_id", document_id_}, {"project_id", project_id_},
                             {"device_id", acting_device_locked()},
                             {"device_name", nullptr}, {"platform", nullptr}, {"device_exists", false},
                             {"online", false}};
    for (const auto& [key, value] : report) {
      if (key != "expected_document_revision") item[key] = value;
    }
    item["last_reported_at"] = kDocNow;
    item["created_at"] = kDocNow;
    item["updated_at"] = kDocNow;
    items.push_back(std::move(item));
  }
  boost::json::object list{{"document_revision", revision_}, {"editor_revision", editor_revision_},
                           {"items", std::move(items)}};
  return FakeAnswer::json(boost::json::serialize(list));
}

// Seeds history without raising the document revision, so a revision the client already holds
// stays good. Sequences continue from what is there: after 2 registered versions, a count of 3
// gives 3, 4 and 5.
void FakeDocuments::add_versions(std::size_t count) {
  std::lock_guard lock{mutex_};
  for (std::size_t i = 0; i < count; ++i) {
    boost::json::object body{{"version_id", new_fake_id()}, {"version_kind", 1}, {"display_label", nullptr},
                             {"change_summary", nullptr}, {"editor_revision_snapshot", editor_revision_},
                             {"version_content_hash", std::string(64, 'a')}, {"plaintext_content_size", 10},
                             {"group_count", 1}, {"operation_count", 0}, {"schema_count", 0},
                             {"client_modified_at", kDocNow}};
    versions_.push_back(Registered{std::string(body.at("version_id").as_string()), body, false});
  }
}

std::uint64_t FakeDocuments::editor_revision() const {
  std::lock_guard lock{mutex_};
  return editor_revision_;
}

std::optional<std::string> FakeDocuments::editor_device_id() const {
  std::lock_guard lock{mutex_};
  return editor_device_;
}

std::vector<boost::json::object> FakeDocuments::portal_updates() const {
  std::lock_guard lock{mutex_};
  return portal_updates_;
}

std::vector<boost::json::object> FakeDocuments::initializations() const {
  std::lock_guard lock{mutex_};
  return initializations_;
}

// A copy made under the lock, so later uploads do not change what the test is looking at.
std::vector<FakeDocuments::ObjectPut> FakeDocuments::puts() const {
  std::lock_guard lock{mutex_};
  return puts_;
}

std::vector<FakeDocuments::Registered> FakeDocuments::versions() const {
  std::lock_guard lock{mutex_};
  return versions_;
}

std::vector<boost::json::object> FakeDocuments::device_reports() const {
  std::lock_guard lock{mutex_};
  return reports_;
}

std::uint64_t FakeDocuments::document_revision() const {
  std::lock_guard lock{mutex_};
  return revision_;
}

std::optional<std::string> FakeDocuments::published_version_id() const {
  std::lock_guard lock{mutex_};
  return published_;
}

std::uint64_t FakeDocuments::portal_revision() const {
  std::lock_guard lock{mutex_};
  return portal_revision_;
}

// --- Sync requests, sync settings and the activation preflight ---

void FakeDocuments::register_sync_routes() {
  auto& rest = service_.rest();
  rest.respond({"PATCH", document_path()}, [this](const FakeRequest& r) { return on_settings_patch(r); });
  rest.respond({"GET", document_path("/sync-requests/"), std::nullopt, true},
               [this](const FakeRequest& r) { return on_sync_request_get(r); });
  rest.respond({"POST", document_path("/devices/"), std::nullopt, true},
               [this](const FakeRequest& r) { return on_sync_request_create(r); });
  rest.respond({"POST", "/api/v1/projects/" + project_id_ + "/activation-preflight"},
               [this](const FakeRequest& r) { return on_activation_preflight(r); });
}

// Logs the raw text before any check, so refused and malformed patches appear in
// settings_patches() too, unlike portal_updates(), which holds accepted ones.
FakeAnswer FakeDocuments::on_settings_patch(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  settings_patches_.push_back(request.body);
  if (auto refused = stale_locked(request)) return *refused;
  const auto body = *document_body(request);
  // A member of the wrong type is passed over as if absent, and the revision still rises below.
  if (const auto* enabled = body.if_contains("sync_enabled"); enabled && enabled->is_bool()) sync_enabled_ = enabled->as_bool();
  if (const auto* interval = body.if_contains("sync_interval_seconds"); interval && interval->is_number()) {
    sync_interval_ = interval->to_number<std::uint32_t>();
  }
  ++revision_;
  return FakeAnswer::json(boost::json::serialize(record_locked()));
}

// Answers with the object stored at creation, so polling returns the same ids and members the
// client received from the POST.
FakeAnswer FakeDocuments::on_sync_request_get(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const std::string id = request.path.substr(document_path("/sync-requests/").size());
  for (const auto& created : sync_requests_) {
    if (created.at("request_id").as_string() == id) return FakeAnswer::json(boost::json::serialize(created));
  }
  return document_error("API_DOCUMENT_SYNC_REQUEST_NOT_FOUND", 404);
}

// Creates a pending request for the device named in the path and leaves the document revision
// alone.
FakeAnswer FakeDocuments::on_sync_request_create(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  const std::string prefix = document_path("/devices/");
  const std::string rest = request.path.substr(prefix.size());
  const auto slash = rest.find('/');
  // The prefix route also catches other paths below "/devices/", so the tail is checked here. For
  // "d1/sync-requests" the slash is at 2, the tail is "/sync-requests" and the source device "d1".
  if (slash == std::string::npos || rest.substr(slash) != "/sync-requests") return FakeAnswer::empty(404);
  if (auto refused = stale_locked(request)) return *refused;
  boost::json::object o;
  o["request_id"] = new_fake_id();
  o["project_id"] = project_id_;
  o["document_id"] = document_id_;
  o["source_device_id"] = rest.substr(0, slash);
  o["requested_by_device_id"] = new_fake_id();
  o["workspace_plaintext_hash"] = std::string(64, 'a');
  o["local_revision"] = 4;
  o["status"] = "pending";
  o["created_at"] = kDocNow;
  o["updated_at"] = kDocNow;
  o["expires_at"] = "2025-03-01T08:10:00Z";
  o["service_note"] = "members beyond the record";
  sync_requests_.push_back(o);
  return FakeAnswer::json(boost::json::serialize(o), 201);
}

FakeAnswer FakeDocuments::on_activation_preflight(const FakeRequest& request) {
  std::lock_guard lock{mutex_};
  // This endpoint takes no input: even an empty JSON object counts as a body and gets 422.
  if (!request.body.empty()) return document_error("VALIDATION_ERROR", 422);
  // A preflight set by the test replaces the default as a whole and is not merged with it; just
  // the two ids below are filled in when missing. The default reports the document's live id,
  // revision and initialised state.
  boost::json::object o = preflight_.value_or(boost::json::object{
      {"current_activation_generation", 2}, {"current_activation_status", 1}, {"document_available", true},
      {"document_initialized", initialized_}, {"document_id", document_id_}, {"document_revision", revision_},
      {"source_device_online", false}, {"source_device_supports_sync", true}, {"has_unsynced_changes", false},
      {"has_candidate_versions", true}, {"conflict", false}, {"target_has_workspace", false}});
  if (!o.contains("project_id")) o["project_id"] = project_id_;
  if (!o.contains("target_device_id")) o["target_device_id"] = new_fake_id();
  return FakeAnswer::json(boost::json::serialize(o));
}

std::vector<boost::json::object> FakeDocuments::sync_requests() const {
  std::lock_guard lock{mutex_};
  return sync_requests_;
}

std::vector<std::string> FakeDocuments::settings_patches() const {
  std::lock_guard lock{mutex_};
  return settings_patches_;
}

}  // namespace vuru::test
