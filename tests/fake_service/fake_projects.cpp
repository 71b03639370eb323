/*
 * Plays the service's project tree from memory: setup calls fill it, and the client's requests
 * read or change it through handle, the one handler behind every route. A change request must name
 * the current config_revision_, and each accepted one raises it by one; the setup calls leave it
 * as it is. Routes are registered for concrete paths, so those of a project or domain follow once
 * its id exists. mutex_ guards the stored state and is released before any call into the service
 * or the tunnel. Activating or stopping by request also pushes a message through the attached
 * tunnel.
 */
#include "tests/fake_service/fake_projects.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>

#include "core/json/json.hpp"

namespace vuru::test {
namespace {

namespace pt = core::project_tree;

// One fixed instant, 2023-11-14T22:13:20Z, fills the time fields, so answers do not depend on the
// clock.
const core::Timestamp kFakeProjectsTime = core::Timestamp::from_unix(1'700'000'000);

FakeAnswer fake_error(std::uint16_t status, std::string code, std::string message) {
  boost::json::object o;
  o["code"] = std::move(code);
  o["message"] = std::move(message);
  return FakeAnswer::json(boost::json::serialize(o), status);
}

template <class T>
FakeAnswer fake_json(const T& value, std::uint16_t status = 200) {
  return FakeAnswer::json(core::json::to_text(value).value(), status);
}

// Reads the decimal revision of a DELETE query: "42" goes 4, then 4 * 10 + 2 = 42. Missing or
// empty text, a sign or any other character that is not a digit gives nullopt, which handle
// answers with 400.
std::optional<std::uint64_t> projects_revision(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A missing member, null and text that is no UUID all give nullopt, so a new group or project with
// an unreadable parent id ends up without a parent instead of being refused.
std::optional<core::Uuid> projects_optional_id(const boost::json::object& body, std::string_view key) {
  const auto* member = body.if_contains(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  auto id = core::Uuid::parse(member->as_string());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

FakeProjects::FakeProjects(FakeService& service, const FakeSession& session, std::uint64_t config_revision,
                           std::string host_suffix)
    : service_{service},
      session_{session},
      host_suffix_{std::move(host_suffix)},
      config_revision_{config_revision} {
  // The handler holds this, so the object has to stay at its address and outlive the service's use
  // of the routes. These three paths contain no id and can be registered at once.
  auto handler = [this](const FakeRequest& request) { return handle(request); };
  service_.rest().respond({"GET", "/api/v1/project-tree"}, handler);
  service_.rest().respond({"POST", "/api/v1/projects"}, handler);
  service_.rest().respond({"POST", "/api/v1/project-groups"}, handler);
}

// Only the pointer is kept, so the tunnel must live for as long as it is attached. Null stops the
// pushes, while activations and stops are still recorded in sent_events_.
void FakeProjects::attach_tunnel(FakeTunnel* tunnel) {
  std::lock_guard lock{mutex_};
  tunnel_ = tunnel;
}

std::string FakeProjects::add_project(std::string name, std::string slug, std::optional<core::Uuid> given_id) {
  pt::Project project;
  project.id = given_id ? *given_id : core::Uuid::v4().value();
  project.name = std::move(name);
  project.slug = std::move(slug);
  project.enabled = true;
  project.status = 1;
  project.revision = 1;
  project.sort_order = 0;
  // A stop request sets 3 as well, so a new project starts out not active.
  project.activation.status = 3;
  project.created_at = project.updated_at = kFakeProjectsTime;
  const std::string id = project.id.to_string();
  {
    std::lock_guard lock{mutex_};
    project.sort_order = static_cast<std::uint32_t>(projects_.size());
    projects_.push_back(std::move(project));
  }
  register_project_routes(id);
  return id;
}

std::string FakeProjects::add_group(std::string name, std::optional<core::Uuid> given_id) {
  pt::ProjectGroup group;
  group.id = given_id ? *given_id : core::Uuid::v4().value();
  group.name = std::move(name);
  group.depth = 1;
  group.created_at = group.updated_at = kFakeProjectsTime;
  std::lock_guard lock{mutex_};
  group.sort_order = static_cast<std::uint32_t>(groups_.size());
  groups_.push_back(group);
  return group.id.to_string();
}

void FakeProjects::put_in_group(const std::string& project_id, const std::string& group_id) {
  std::lock_guard lock{mutex_};
  // The group is not looked up, so group_id may name one that add_group never made, but it must
  // parse as a UUID. An unknown project is ignored.
  if (pt::Project* project = find_project(project_id)) project->group_id = core::Uuid::parse(group_id).value();
}

std::string FakeProjects::add_domain(const std::string& project_id, std::string slug, std::optional<core::Uuid> given_id,
                                     std::optional<std::string> host_suffix) {
  pt::ProjectDomain domain;
  domain.id = given_id ? *given_id : core::Uuid::v4().value();
  domain.domain_type = 1;
  // Built before slug is moved away on the next line: slug shop with suffix example.test gives
  // shop.example.test. A suffix passed in replaces the one from construction for this domain
  // alone.
  domain.hostname = slug + "." + host_suffix.value_or(host_suffix_);
  domain.domain_slug = std::move(slug);
  domain.status = pt::kDomainStatusUsable;
  domain.upstream_host_mode = pt::kHostModeTarget;
  domain.verified_at = kFakeProjectsTime;
  domain.created_at = domain.updated_at = kFakeProjectsTime;
  const std::string id = domain.id.to_string();
  {
    std::lock_guard lock{mutex_};
    pt::Project* project = find_project(project_id);
    // An unknown project gives an empty id and registers no routes. Otherwise the project's first
    // domain becomes its primary one and later ones do not.
    if (project == nullptr) return {};
    domain.is_primary = project->domains.empty();
    project->domains.push_back(std::move(domain));
  }
  register_domain_routes(project_id, id);
  return id;
}

// Replaces the whole device_config under a new id, unlike the PUT request, which keeps the id of
// an existing one. An unknown project is ignored.
void FakeProjects::set_local_target(const std::string& project_id, std::string host, std::uint16_t port) {
  pt::ProjectDeviceConfig config;
  config.id = core::Uuid::v4().value();
  config.target_scheme = pt::kSchemeHttp;
  config.target_host = std::move(host);
  config.target_port = port;
  config.enabled = true;
  config.created_at = config.updated_at = kFakeProjectsTime;
  std::lock_guard lock{mutex_};
  if (pt::Project* project = find_project(project_id)) project->device_config = std::move(config);
}

// The session must already have a device id, since the parse result is unwrapped without a check.
// Unlike an activate request, this sets generation to 1 instead of counting up, and neither uses
// the tunnel nor adds to sent_events_.
void FakeProjects::activate_on_current_device(const std::string& project_id) {
  std::lock_guard lock{mutex_};
  pt::Project* project = find_project(project_id);
  if (project == nullptr) return;
  project->activation.device_id = core::Uuid::parse(session_.device_id()).value();
  project->activation.generation = 1;
  project->activation.status = 2;
  project->activation.activated_at = kFakeProjectsTime;
}

void FakeProjects::activate_on_other_device(const std::string& project_id, const std::string& device_id,
                                            const std::string& installation_id, std::string device_name) {
  std::lock_guard lock{mutex_};
  pt::Project* project = find_project(project_id);
  if (project == nullptr) return;
  project->activation.device_id = core::Uuid::parse(device_id).value();
  project->activation.generation = 1;
  project->activation.status = 2;
  project->activation.activated_at = kFakeProjectsTime;
  // The activation above is written on each call, but a device is listed once per id, so a second
  // call with the same device_id keeps the first name and installation id.
  const bool listed = std::any_of(other_devices_.begin(), other_devices_.end(),
                                  [&](const pt::ProjectTreeDevice& d) { return d.id.to_string() == device_id; });
  if (listed) return;
  pt::ProjectTreeDevice device;
  device.id = core::Uuid::parse(device_id).value();
  device.installation_id = core::Uuid::parse(installation_id).value();
  device.name = std::move(device_name);
  device.status = 1;
  device.online = true;
  device.last_seen_at = kFakeProjectsTime;
  other_devices_.push_back(std::move(device));
}

std::uint64_t FakeProjects::config_revision() const {
  std::lock_guard lock{mutex_};
  return config_revision_;
}

// The tree is written to JSON and parsed back, so the caller gets what a reader of the GET answer
// would get.
pt::ProjectTree FakeProjects::tree() const {
  std::lock_guard lock{mutex_};
  return core::json::from_text<pt::ProjectTree>(tree_json_locked()).value();
}

std::vector<std::string> FakeProjects::sent_events() const {
  std::lock_guard lock{mutex_};
  return sent_events_;
}

// The returned function looks the host up afresh on each call, so it sees later domains,
// activations and revisions. It takes mutex_ itself, so it must not be called with that held, and
// it must not outlive this object.
FrontResolver FakeProjects::resolver() const {
  return [this](std::string_view host) -> std::optional<FrontRoute> {
    std::lock_guard lock{mutex_};
    for (const auto& project : projects_) {
      for (const auto& domain : project.domains) {
        // The sizes are compared first because this form of std::equal takes its length from host
        // alone and would read past the end of a shorter hostname. Upper and lower case count as
        // equal.
        if (domain.hostname.size() != host.size() ||
            !std::equal(host.begin(), host.end(), domain.hostname.begin(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); }))
          continue;
        FrontRoute route;
        route.project_id = project.id.to_string();
        route.domain_id = domain.id.to_string();
        route.activation_generation = project.activation.generation;
        route.config_revision = config_revision_;
        route.public_host = domain.hostname;
        return route;
      }
    }
    return std::nullopt;
  };
}

void FakeProjects::set_current_device_name(std::string name) {
  std::lock_guard lock{mutex_};
  current_device_name_ = std::move(name);
}

// The caller must hold mutex_, as tree and handle do. Other devices are listed only once the
// current one is known, and after it.
std::string FakeProjects::tree_json_locked() const {
  pt::ProjectTree tree;
  tree.config_revision = config_revision_;
  tree.project_host_suffix = host_suffix_;
  tree.groups = groups_;
  tree.projects = projects_;
  const auto device_id = core::Uuid::parse(session_.device_id());
  const auto installation_id = core::Uuid::parse(session_.installation_id());
  // Before the first sign-in there is no device to list.
  if (device_id && installation_id) {
    pt::ProjectTreeDevice device;
    device.id = *device_id;
    device.installation_id = *installation_id;
    device.name = current_device_name_;
    device.status = 1;
    device.online = true;
    device.is_current = true;
    tree.devices.push_back(device);
    for (const auto& other : other_devices_) tree.devices.push_back(other);
  }
  return core::json::to_text(tree).value();
}

// Call with mutex_ held. The pointer leads into projects_ and is void once that vector grows or
// loses an element. id must be spelled as to_string writes it, since the texts are compared.
pt::Project* FakeProjects::find_project(std::string_view id) {
  for (auto& project : projects_)
    if (project.id.to_string() == id) return &project;
  return nullptr;
}

// Both callers have released mutex_ by now. Deleting the project does not take its routes back, so
// a later request for it still reaches handle, which then finds no project.
void FakeProjects::register_project_routes(const std::string& project_id) {
  auto handler = [this](const FakeRequest& request) { return handle(request); };
  const std::string base = "/api/v1/projects/" + project_id;
  service_.rest().respond({"DELETE", base}, handler);
  service_.rest().respond({"POST", base + "/activate"}, handler);
  service_.rest().respond({"POST", base + "/stop"}, handler);
  service_.rest().respond({"PUT", base + "/device-config"}, handler);
  service_.rest().respond({"DELETE", base + "/device-config"}, handler);
  service_.rest().respond({"GET", base + "/domains"}, handler);
  service_.rest().respond({"POST", base + "/domains"}, handler);
}

void FakeProjects::register_domain_routes(const std::string& project_id, const std::string& domain_id) {
  auto handler = [this](const FakeRequest& request) { return handle(request); };
  const std::string base = "/api/v1/projects/" + project_id + "/domains/" + domain_id;
  service_.rest().respond({"DELETE", base}, handler);
  service_.rest().respond({"PATCH", base + "/routing"}, handler);
}

// Refusals of a change come in a fixed order: unreadable body or missing revision 400, outdated
// revision 409, unknown project or domain 404. A request for a deleted project with an old
// revision therefore gets the 409. The lock is a unique_lock because three branches drop it early,
// to register routes or to use the tunnel.
FakeAnswer FakeProjects::handle(const FakeRequest& request) {
  const auto parts = request.api_path_parts();
  std::unique_lock lock{mutex_};
  if (request.method == "GET" && parts.size() == 3 && parts[2] == "domains") {
    const pt::Project* project = find_project(parts[1]);
    if (project == nullptr) return fake_error(404, "PROJECT_NOT_FOUND", "项目不存在");
    pt::ProjectDomainListResponse list;
    list.config_revision = config_revision_;
    list.domains = project->domains;
    return fake_json(list);
  }
  if (request.method == "GET") return FakeAnswer::json(tree_json_locked());

  boost::json::object body;
  std::optional<std::uint64_t> expected;
  if (request.method == "DELETE") {
    expected = projects_revision(request.query_value("expected_config_revision"));
  } else {
    boost::system::error_code ec;
    auto parsed = boost::json::parse(request.body, ec);
    if (ec || !parsed.is_object()) return fake_error(400, "BAD_REQUEST", "body is no JSON object");
    body = std::move(parsed.as_object());
    // Boost.JSON stores a whole number as int64 when it fits and as uint64 only when it is larger,
    // so a plain 7 arrives in the second branch. A negative or fractional value leaves expected
    // empty.
    if (const auto* revision = body.if_contains("expected_config_revision"); revision && revision->is_uint64())
      expected = revision->as_uint64();
    else if (revision && revision->is_int64() && revision->as_int64() >= 0)
      expected = static_cast<std::uint64_t>(revision->as_int64());
  }
  if (!expected) return fake_error(400, "BAD_REQUEST", "expected_config_revision missing");
  // The revision must be equal, not just recent: with 5 stored, 4 and 6 are both refused and
  // nothing is changed.
  if (*expected != config_revision_) return fake_error(409, "CONFIG_REVISION_CONFLICT", "配置版本已变化");

  // These three readers never refuse a member: one that is missing or of another type reads as
  // empty text, 0 or false.
  const auto text_of = [&body](std::string_view key) {
    const auto* member = body.if_contains(key);
    return member && member->is_string() ? std::string(member->as_string()) : std::string();
  };
  const auto uint_of = [&body](std::string_view key) -> std::uint64_t {
    const auto* member = body.if_contains(key);
    if (member == nullptr) return 0;
    if (member->is_uint64()) return member->as_uint64();
    if (member->is_int64() && member->as_int64() >= 0) return static_cast<std::uint64_t>(member->as_int64());
    return 0;
  };
  const auto bool_of = [&body](std::string_view key) {
    const auto* member = body.if_contains(key);
    return member && member->is_bool() && member->as_bool();
  };

  // parts: {"project-groups"} | {"projects"} | {"projects", id, ...}
  if (parts.size() == 1 && parts[0] == "project-groups") {
    pt::ProjectGroup group;
    group.id = core::Uuid::v4().value();
    group.parent_id = projects_optional_id(body, "parent_id");
    group.name = text_of("name");
    group.sort_order = static_cast<std::uint32_t>(uint_of("sort_order"));
    group.depth = 1;
    group.created_at = group.updated_at = kFakeProjectsTime;
    groups_.push_back(group);
    ++config_revision_;
    return fake_json(group, 201);
  }
  if (parts.size() == 1 && parts[0] == "projects") {
    pt::Project project;
    project.id = core::Uuid::v4().value();
    project.group_id = projects_optional_id(body, "group_id");
    project.name = text_of("name");
    project.slug = text_of("slug");
    project.enabled = bool_of("enabled");
    project.status = 1;
    project.revision = 1;
    project.sort_order = static_cast<std::uint32_t>(uint_of("sort_order"));
    project.activation.status = 3;
    project.created_at = project.updated_at = kFakeProjectsTime;
    projects_.push_back(project);
    ++config_revision_;
    lock.unlock();
    register_project_routes(project.id.to_string());
    return fake_json(project, 201);
  }
  if (parts.size() < 2 || parts[0] != "projects") return fake_error(404, "NOT_FOUND", "unknown path");
  pt::Project* project = find_project(parts[1]);
  if (project == nullptr) return fake_error(404, "PROJECT_NOT_FOUND", "项目不存在");
  const std::string project_id = parts[1];

  if (parts.size() == 2) {  // DELETE the project
    // Pointer minus start of the vector gives the index to erase. project dangles afterwards, so
    // the branch returns without using it again.
    projects_.erase(projects_.begin() + (project - projects_.data()));
    ++config_revision_;
    return FakeAnswer::empty(204);
  }
  const std::string& leaf = parts[2];
  if (leaf == "activate" || leaf == "stop") {
    const bool activate = leaf == "activate";
    if (activate) {
      project->activation.device_id = core::Uuid::parse(session_.device_id()).value();
      // Each activation counts up, even for a project that is already active, and a stop keeps the
      // number: 1 becomes 2 on activate, and the stop message that follows still says 2.
      project->activation.generation += 1;
      project->activation.status = 2;
      project->activation.activated_at = kFakeProjectsTime;
      project->activation.stopped_at.reset();
    } else {
      project->activation.status = 3;
      project->activation.stopped_at = kFakeProjectsTime;
    }
    ++config_revision_;
    // Both copies are taken under the lock: once it is dropped, another request may move or erase
    // the element behind project, and tunnel_ may be replaced.
    const pt::Project answer = *project;
    FakeTunnel* tunnel = tunnel_;
    sent_events_.push_back((activate ? "activated " : "stopped ") + project_id);
    lock.unlock();
    // The message goes out before this request is answered, so the client may see it first.
    if (tunnel != nullptr) {
      pb::ServerControlMessage message;
      if (activate) {
        auto* changed = message.mutable_project_activation_changed();
        changed->set_project_id(project_id);
        changed->set_device_id(session_.device_id());
        changed->set_activation_generation(answer.activation.generation);
        changed->set_status(answer.activation.status);
      } else {
        message = project_stopped(project_id, answer.activation.generation, "USER_STOPPED", "stopped");
      }
      tunnel->send(message);
    }
    return fake_json(answer);
  }
  if (leaf == "device-config") {
    if (request.method == "DELETE") {
      project->device_config.reset();
    } else {
      pt::ProjectDeviceConfig config;
      // A PUT keeps the id of an existing configuration but replaces the rest; members left out of
      // the body become empty, 0 or false rather than keeping their old values.
      config.id = project->device_config ? project->device_config->id : core::Uuid::v4().value();
      config.target_scheme = static_cast<std::uint32_t>(uint_of("target_scheme"));
      config.target_host = text_of("target_host");
      config.target_port = static_cast<std::uint16_t>(uint_of("target_port"));
      config.tls_verify = bool_of("tls_verify");
      config.enabled = bool_of("enabled");
      config.created_at = config.updated_at = kFakeProjectsTime;
      project->device_config = config;
    }
    ++config_revision_;
    if (request.method == "DELETE") return FakeAnswer::empty(204);
    return fake_json(*project);
  }
  if (leaf == "domains" && parts.size() == 3) {
    pt::ProjectDomain domain;
    domain.id = core::Uuid::v4().value();
    domain.domain_type = 1;
    domain.domain_slug = text_of("domain_slug");
    domain.hostname = *domain.domain_slug + "." + host_suffix_;
    domain.is_primary = bool_of("is_primary");
    domain.status = pt::kDomainStatusUsable;
    domain.upstream_path_prefix = text_of("upstream_path_prefix");
    domain.upstream_host_mode = static_cast<std::uint32_t>(uint_of("upstream_host_mode"));
    if (const auto* value = body.if_contains("upstream_host_value"); value && value->is_string())
      domain.upstream_host_value = std::string(value->as_string());
    domain.verified_at = kFakeProjectsTime;
    domain.created_at = domain.updated_at = kFakeProjectsTime;
    project->domains.push_back(domain);
    ++config_revision_;
    lock.unlock();
    register_domain_routes(project_id, domain.id.to_string());
    return fake_json(domain, 201);
  }
  if (leaf == "domains" && parts.size() >= 4) {
    // The iterator leads into the project's own vector, so the lock stays held until the answer
    // has been built from it.
    auto domain = std::find_if(project->domains.begin(), project->domains.end(),
                               [&](const pt::ProjectDomain& d) { return d.id.to_string() == parts[3]; });
    if (domain == project->domains.end()) return fake_error(404, "DOMAIN_NOT_FOUND", "域名不存在");
    if (parts.size() == 4) {
      project->domains.erase(domain);
      ++config_revision_;
      return FakeAnswer::empty(204);
    }
    // Only members present in the body change the domain. For upstream_host_value, null or
    // anything else that is no string clears it, while leaving it out keeps the old value.
    if (const auto* prefix = body.if_contains("upstream_path_prefix"); prefix && prefix->is_string())
      domain->upstream_path_prefix = std::string(prefix->as_string());
    if (body.contains("upstream_host_mode")) domain->upstream_host_mode = static_cast<std::uint32_t>(uint_of("upstream_host_mode"));
    if (const auto* value = body.if_contains("upstream_host_value")) {
      if (value->is_string()) domain->upstream_host_value = std::string(value->as_string());
      else domain->upstream_host_value.reset();
    }
    if (body.contains("is_primary")) domain->is_primary = bool_of("is_primary");
    ++config_revision_;
    return fake_json(*domain);
  }
  return fake_error(404, "NOT_FOUND", "unknown path");
}

}  // namespace vuru::test
