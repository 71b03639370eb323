#include "tests/demo/demo_account.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/common/timestamp.hpp"
#include "core/auth_flows/bodies.hpp"
#include "core/common/uuid.hpp"
#include "core/control_plane/access_records.hpp"
#include "core/devices/records.hpp"
#include "core/json/json.hpp"
#include "core/legal/records.hpp"
#include "core/network_control/records.hpp"
#include "core/notifications/records.hpp"
#include "core/profile/records.hpp"
#include "core/request_execution/public_request_ticket.hpp"
#include "tests/fake_service/fake_account.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace vuru::test {
namespace {

namespace json = boost::json;
using core::Timestamp;
using core::Uuid;

constexpr std::string_view kElevationHeader = "X-Vexlin-Elevation-Token";
constexpr std::string_view kPortalPath = "/_vexlin-doc";
// The ids of the account's tree, the same at every start.
constexpr std::string_view kGroupId = "0190d3e0-5a11-7000-8000-00000000b001";
constexpr std::string_view kOrdersId = "0190d3e0-5a11-7000-8000-00000000c001";
constexpr std::string_view kOrdersDomainId = "0190d3e0-5a11-7000-8000-00000000d001";
constexpr std::string_view kOrdersBrowserDomainId = "0190d3e0-5a11-7000-8000-00000000d002";
constexpr std::string_view kShopId = "0190d3e0-5a11-7000-8000-00000000c002";
constexpr std::string_view kShopDomainId = "0190d3e0-5a11-7000-8000-00000000d003";
constexpr std::string_view kTicketHeader = "x-vexlin-public-request-ticket";

template <class T>
FakeAnswer record_answer(const T& value, std::uint16_t status = 200) {
  return FakeAnswer::json(core::json::to_text(value).value(), status);
}

FakeAnswer error_answer(std::uint16_t status, std::string_view code, std::string_view message) {
  return FakeAnswer::json(json::serialize(json::object{{"code", code}, {"message", message}}), status);
}

Uuid uuid_of(const std::string& text) {
  auto parsed = Uuid::parse(text);
  return parsed ? *parsed : Uuid::v4().value();
}

std::string rfc3339(const Timestamp& time) {
  auto text = time.format_rfc3339();
  return text ? *text : std::string();
}

// One bucket's traffic: `requests` requests of which `failed` failed, with bytes in proportion.
std::string usage_metrics(std::uint64_t requests, std::uint64_t failed, const std::string& last_request_at) {
  const std::uint64_t client_errors = failed - failed / 3;
  json::object m{{"request_count", requests},
                 {"success_count", requests - failed},
                 {"client_error_count", client_errors},
                 {"server_error_count", failed - client_errors},
                 {"failed_count", failed},
                 {"unique_visitors_estimate", requests / 6 + 1},
                 {"upstream_bytes", requests * 700},
                 {"downstream_bytes", requests * 4200},
                 {"billable_bytes", requests * 4900},
                 {"average_duration_ms", 18 + static_cast<std::int64_t>(requests % 23)},
                 {"maximum_duration_ms", 240 + static_cast<std::int64_t>(requests % 97)}};
  if (last_request_at.empty())
    m["last_request_at"] = nullptr;
  else
    m["last_request_at"] = last_request_at;
  return json::serialize(m);
}

std::optional<json::object> body_object(const FakeRequest& request) {
  boost::system::error_code ec;
  auto parsed = json::parse(request.body, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  return std::move(parsed.as_object());
}

std::optional<std::uint64_t> uint_member(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

bool has_bearer(const FakeRequest& request) {
  const auto value = request.header("authorization");
  return value && value->starts_with("Bearer ") && value->size() > 7;
}

// Whether a fault of the session's audit is about a request sent without a bearer token by design:
// the sign-in, registration and password-reset steps, the public endpoints, the release history
// and the health check diagnostics read.
bool is_public_request_fault(std::string_view fault) {
  const auto space = fault.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view path = fault.substr(space + 1);
  path = path.substr(0, path.find(' '));
  if (path.starts_with("/api/v1/public/")) return true;
  if (path == "/api/v1/client-releases" || path == "/api/v1/health") return true;
  for (std::string_view open : {FakeLogin::kLoginPrepare, FakeLogin::kLogin, FakeLogin::kRegisterPrepare, FakeLogin::kRegister,
                                FakeLogin::kSmsLoginPrepare, FakeLogin::kSmsLogin, FakeLogin::kPasswordReset}) {
    if (path == open) return true;
  }
  return false;
}

// A realtime event frame.
std::string event_frame(std::uint64_t event_id, std::string_view type, std::string_view aggregate_type,
                        const std::string& aggregate_id, const std::string& occurred_at) {
  char message_id[40];
  std::snprintf(message_id, sizeof message_id, "0190a1b2-c3d4-7e5f-8a6b-%012llx", static_cast<unsigned long long>(event_id));
  return json::serialize(json::object{{"type", "event"},
                                      {"protocol_version", 1},
                                      {"event",
                                       json::object{{"event_id", event_id},
                                                    {"message_id", message_id},
                                                    {"event_type", type},
                                                    {"aggregate_type", aggregate_type},
                                                    {"aggregate_id", aggregate_id},
                                                    {"payload", json::object{}},
                                                    {"occurred_at", occurred_at},
                                                    {"expires_at", "2099-01-01T00:00:00Z"}}}});
}

// A few bytes no text decoding reads: the start of a PNG file and a stray pair.
std::string binary_sample() {
  static constexpr unsigned char kBytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0x00, 0x00, 0x00, 0x0d,
                                             'I',  'H', 'D', 'R', 0x00, 0x00, 0x01, 0x00, 0xff, 0xfe, 0x00, 0x07};
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

}  // namespace

struct DemoAccount::State {
  std::mutex mutex;
  Timestamp started = Timestamp::now_utc();
  // Seconds before the start.
  Timestamp ago(std::int64_t seconds) const { return Timestamp::from_unix(started.unix_seconds() - seconds); }
  std::string ago_text(std::int64_t seconds) const { return rfc3339(ago(seconds)); }

  // --- Session ---
  bool signed_out = false;

  // --- Devices ---
  std::string this_name = "这台电脑";
  std::string laptop_name = "办公室笔记本";
  std::uint32_t laptop_status = 1;
  std::optional<Timestamp> laptop_revoked_at;
  std::vector<core::devices::DeviceLifecycleEventResponse> lifecycle;  // newest first
  std::vector<core::devices::AccountSecurityEventResponse> security;  // newest first
  std::vector<std::string> elevation_tokens;

  // --- Profile ---
  core::profile::AccountProfileResponse profile;

  // --- Phone: the bound number, and the SMS challenges of a change, by id ---
  struct PhoneChallenge {
    std::string country_code;
    std::string last4;
    std::string masked;
    bool verified = false;
  };
  std::string phone_country_code = "+86";
  std::string phone_last4 = "0000";
  std::string masked_phone = "138****0000";
  std::map<std::string, PhoneChallenge> phone_challenges;

  // --- Access rules, per domain id ---
  std::map<std::string, core::network_control::DomainIpRuleListResponse> rules;

  // --- Notifications ---
  std::vector<core::notifications::UserNotificationResponse> notifications;  // newest first
  std::vector<core::notifications::SystemAnnouncementResponse> announcements;
  // The realtime events handed out, by id from 1.
  std::vector<std::string> events;

  core::notifications::UserNotificationResponse* notification(std::string_view id) {
    for (auto& n : notifications)
      if (n.id.to_string() == id) return &n;
    return nullptr;
  }
  core::notifications::SystemAnnouncementResponse* announcement(std::string_view id) {
    for (auto& a : announcements)
      if (a.id.to_string() == id) return &a;
    return nullptr;
  }
};

std::optional<DemoPorts> DemoPorts::from_base(std::uint32_t base) {
  if (base == 0 || base + kCount - 1 > 65535) return std::nullopt;
  const auto at = [base](std::uint32_t i) { return static_cast<std::uint16_t>(base + i); };
  return DemoPorts{.rest = at(0), .rest_tls = at(1), .grpc = at(2), .realtime = at(3), .front = at(4),
                   .tls_front = at(5), .websocket_front = at(6)};
}

DemoAccount::DemoAccount(DemoOptions options)
    : options_{std::move(options)},
      service_{options_.ports.rest, options_.ports.rest_tls},
      session_{service_, std::string()},
      laptop_{service_, new_fake_id()},
      home_desktop_{service_, new_fake_id()},
      login_{service_, session_, FakeLogin::LearnDevice{}},
      tunnel_{FakeTunnel::Transport::plaintext, FakeTunnel::Services::all, options_.ports.grpc},
      state_{std::make_shared<State>()} {
  session_.set_user_id(std::string(kAccountId));
  laptop_.share_user_with(session_);
  home_desktop_.share_user_with(session_);
  session_.set_user(options_.username, options_.username);
  session_.set_device_name(state_->this_name);
  laptop_.set_user(options_.username, options_.username);
  home_desktop_.set_user(options_.username, options_.username);
  login_.add_account({.username = options_.username,
                      .password = options_.password,
                      .country_code = "+86",
                      .phone_number = "13800000000",
                      .namespace_slug = options_.username,
                      .user_id = session_.user_id()});
  session_.answer_refreshes_live();
  // Any six-digit SMS code signs in; the service learns the first client that signs in, and
  // another one is told what to do.
  login_.accept_any_sms_code();
  // A name typed at sign-in names this device everywhere the account lists it.
  login_.on_device_named([this](const std::string& name) {
    std::lock_guard lock{state_->mutex};
    state_->this_name = name;
    if (projects_) projects_->set_current_device_name(name);
  });
  login_.set_other_device_message(std::string(kOtherClientMessage));

  HelloScript hello;
  hello.expected_config_revision = kConfigRevision;
  tunnel_.reply_hello(hello);

  add_session_routes();
  add_device_routes();
  add_project_data();
  add_webhook_data();
  add_account_routes();
  add_release_routes();
  add_notification_routes();
  add_realtime();
}

DemoAccount::~DemoAccount() { stop(); }

void DemoAccount::stop() {
  realtime_.reset();
  service_.stop();
}

std::vector<std::string> DemoAccount::faults() const {
  std::vector<std::string> out = login_.faults();
  for (auto& fault : session_.audit())
    if (!is_public_request_fault(fault)) out.push_back(std::move(fault));
  // Each control stream of the agent presents the access token of a sign-in or the chain's latest.
  std::vector<std::string> tokens = login_.issued_access_tokens();
  if (const auto pair = session_.current()) tokens.push_back(pair->access_token);
  for (std::size_t i = 0; i < tunnel_.stream_count(); ++i) {
    const auto values = tunnel_.stream(i).metadata_values("authorization");
    const bool issued = values.size() == 1 && values.front().starts_with("Bearer ") &&
                        std::find(tokens.begin(), tokens.end(), values.front().substr(7)) != tokens.end();
    if (!issued) out.push_back("control stream #" + std::to_string(i) + " did not carry an issued access token");
  }
  for (const auto& fault : keyring_->audit()) out.push_back(fault);
  // A public request the device failed to answer.
  for (const auto& code : front_->error_codes()) out.push_back("the public front answered " + code);
  for (const auto& code : tls_front_->error_codes()) out.push_back("the public HTTPS front answered " + code);
  for (const auto& stream : websocket_work_->streams()) {
    for (const auto& failure : stream.open_failures())
      out.push_back("a public WebSocket was refused: " + failure.error_code() + " " + failure.error_message());
  }
  return out;
}

std::vector<std::string> DemoAccount::summary() const {
  std::vector<std::string> out;
  out.push_back(std::string("keyring ") + (keyring_->keyring_id() ? "initialised" : "not initialised") + ", " +
                std::to_string(keyring_->authorized_devices().size()) + " device(s) authorised");
  for (const auto* documents : {documents_.get(), shop_documents_.get()}) {
    for (const auto& body : documents->initializations()) out.push_back("document created: " + json::serialize(body));
  }
  return out;
}

// --- Session: who is signed in, and sign-out ---
void DemoAccount::add_session_routes() {
  auto& rest = service_.rest();
  rest.respond({"GET", "/api/v1/auth/session"}, [this](const FakeRequest& request) {
    const auto pair = session_.current();
    if (!pair || request.header("authorization") != "Bearer " + pair->access_token) {
      return error_answer(401, "ACCESS_TOKEN_INVALID", "访问令牌无效");
    }
    json::object token = json::parse(session_.token_response_json(*pair)).as_object();
    return FakeAnswer::json(json::serialize(json::object{{"session_id", token.at("session_id")},
                                                          {"status", "active"},
                                                          {"access_expires_at", token.at("access_expires_at")},
                                                          {"refresh_expires_at", token.at("refresh_expires_at")},
                                                          {"user", token.at("user")},
                                                          {"device", token.at("device")}}));
  });
  rest.respond({"POST", "/api/v1/auth/logout"}, [state = state_](const FakeRequest& request) {
    if (!has_bearer(request)) return error_answer(401, "MISSING_ACCESS_TOKEN", "缺少访问令牌");
    {
      std::lock_guard lock{state->mutex};
      state->signed_out = true;
    }
    std::fprintf(stderr, "signed out: the service ended the session\n");
    return FakeAnswer::empty(204);
  });
  rest.answer({"GET", "/api/v1/health"}, FakeAnswer::json(R"({"status":"ok"})"));
  rest.answer({"GET", std::string(FakeUsage::kPermissions)},
              FakeAnswer::json(options_.grant_devtools
                                   ? R"({"items":[{"key":"internal.platform_overview.enabled","value":true,"effective":true}]})"
                                   : R"({"items":[]})"));
}

// --- Devices: this one and the laptop, their events, renames and trust revocation ---
void DemoAccount::add_device_routes() {
  {
    std::lock_guard lock{state_->mutex};
    auto& s = *state_;
    const auto laptop = uuid_of(laptop_.device_id());
    const auto here = uuid_of(session_.device_id());
    s.lifecycle.push_back({.id = 3, .device_id = here, .device_name = s.this_name, .platform = "linux", .event_type = 1,
                           .status_before = std::nullopt, .status_after = 1, .reason_code = "DEVICE_REGISTERED",
                           .occurred_at = s.ago(60)});
    s.lifecycle.push_back({.id = 2, .device_id = laptop, .device_name = s.laptop_name, .platform = "linux", .event_type = 2,
                           .status_before = 1, .status_after = 1, .reason_code = "DEVICE_RENAMED",
                           .occurred_at = s.ago(3 * 86400)});
    s.lifecycle.push_back({.id = 1, .device_id = laptop, .device_name = s.laptop_name, .platform = "linux", .event_type = 1,
                           .status_before = std::nullopt, .status_after = 1, .reason_code = "DEVICE_REGISTERED",
                           .occurred_at = s.ago(30 * 86400)});
    s.security.push_back({.id = Uuid::v4().value(), .device_id = here, .session_id = std::nullopt, .event_type = "NEW_DEVICE_LOGIN",
                          .risk_level = 2, .source_ip = "127.0.0.1", .location_summary = "本机", .reason_code = "NEW_DEVICE",
                          .status = 1, .occurred_at = s.ago(60), .read_at = std::nullopt});
    s.security.push_back({.id = Uuid::v4().value(), .device_id = laptop, .session_id = std::nullopt, .event_type = "PASSWORD_CHANGED",
                          .risk_level = 1, .source_ip = "127.0.0.1", .location_summary = "办公室", .reason_code = "USER_ACTION",
                          .status = 1, .occurred_at = s.ago(7 * 86400), .read_at = s.ago(6 * 86400)});
  }
  auto& rest = service_.rest();
  const auto device_of = [this](bool here) {
    auto& s = *state_;
    core::devices::DeviceResponse d;
    d.id = uuid_of(here ? session_.device_id() : laptop_.device_id());
    d.installation_id = uuid_of(here ? session_.installation_id() : laptop_.installation_id());
    d.name = here ? s.this_name : s.laptop_name;
    d.platform = "linux";
    d.os_version = "Debian GNU/Linux 12";
    d.architecture = "x86_64";
    // This device runs the version its sign-in described; the laptop an older one.
    d.client_version = here ? std::string(core::auth_flows::kClientVersion) : "0.9.8";
    d.protocol_version = 2;
    d.environment_summary = here ? "GNOME · X11" : "KDE · Wayland";
    d.status = here ? 1 : s.laptop_status;
    d.online = here || s.laptop_status == 1;
    d.is_current = here;
    d.last_login_ip = "127.0.0.1";
    d.last_seen_ip = "127.0.0.1";
    d.last_login_at = here ? s.ago(60) : s.ago(2 * 3600);
    d.last_seen_at = here ? s.started : s.ago(300);
    if (!here && s.laptop_revoked_at) {
      d.revoked_reason = "用户撤销信任";
      d.revoked_at = s.laptop_revoked_at;
    }
    d.created_at = here ? s.ago(60) : s.ago(30 * 86400);
    d.updated_at = s.started;
    return d;
  };
  rest.respond({"GET", "/api/v1/devices"}, [this, device_of](const FakeRequest&) {
    std::lock_guard lock{state_->mutex};
    core::devices::DeviceListResponse list;
    list.config_revision = projects_->config_revision();
    list.devices = {device_of(true), device_of(false)};
    for (std::uint32_t i = 0; i < options_.extra_devices; ++i) {
      core::devices::DeviceResponse d = device_of(false);
      d.id = Uuid::v4().value();
      d.installation_id = Uuid::v4().value();
      d.name = "测试设备 " + std::to_string(i + 1);
      d.status = 1;
      d.online = false;
      d.revoked_reason.reset();
      d.revoked_at.reset();
      list.devices.push_back(std::move(d));
    }
    return record_answer(list);
  });
  for (const bool here : {true, false}) {
    const std::string id = here ? session_.device_id() : laptop_.device_id();
    rest.respond({"PATCH", "/api/v1/devices/" + id}, [this, here, device_of](const FakeRequest& request) {
      const auto body = body_object(request);
      const auto* name = body ? body->if_contains("name") : nullptr;
      if (name == nullptr || !name->is_string() || name->as_string().empty())
        return error_answer(400, "VALIDATION_FAILED", "设备名称无效");
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      (here ? s.this_name : s.laptop_name) = std::string(name->as_string());
      if (here) {
        projects_->set_current_device_name(s.this_name);
        // The session's device is this one: a check of the session reads the new name.
        session_.set_device_name(s.this_name);
      }
      s.lifecycle.insert(s.lifecycle.begin(),
                         {.id = s.lifecycle.size() + 1, .device_id = uuid_of(here ? session_.device_id() : laptop_.device_id()),
                          .device_name = std::string(name->as_string()), .platform = "linux", .event_type = 2,
                          .status_before = 1, .status_after = 1, .reason_code = "DEVICE_RENAMED",
                          .occurred_at = Timestamp::now_utc()});
      return record_answer(device_of(here));
    });
  }
  rest.respond({"GET", "/api/v1/devices/lifecycle-events"}, [state = state_](const FakeRequest&) {
    std::lock_guard lock{state->mutex};
    core::devices::DeviceLifecycleEventListResponse page;
    page.items = state->lifecycle;
    return record_answer(page);
  });
  rest.respond({"GET", "/api/v1/account/security/events"}, [state = state_](const FakeRequest&) {
    std::lock_guard lock{state->mutex};
    core::devices::AccountSecurityEventListResponse page;
    page.items = state->security;
    return record_answer(page);
  });
  rest.respond({"POST", "/api/v1/account/security/events/", std::nullopt, true}, [state = state_](const FakeRequest& request) {
    const auto parts = request.api_path_parts();  // account security events <id> read
    std::lock_guard lock{state->mutex};
    for (auto& event : state->security) {
      if (parts.size() != 6 || parts[5] != "read" || event.id.to_string() != parts[4]) continue;
      if (!event.read_at) event.read_at = Timestamp::now_utc();
      // The service's record also carries its details.
      json::object answer = json::parse(core::json::to_text(event).value()).as_object();
      answer["details"] = json::object{};
      return FakeAnswer::json(json::serialize(answer));
    }
    return error_answer(404, "SECURITY_EVENT_NOT_FOUND", "安全事件不存在");
  });

  // The elevation for destructive device actions: any SMS code is taken.
  const std::string elevations = "/api/v1/account/security/elevations/device";
  rest.respond({"POST", elevations + "/sms/challenges"}, [](const FakeRequest&) {
    return FakeAnswer::json(json::serialize(
        json::object{{"challenge_id", new_fake_id()}, {"masked_phone", "138****0000"}, {"expires_at", "2099-01-01T00:00:00Z"}}));
  });
  rest.respond({"POST", elevations}, [state = state_](const FakeRequest&) {
    const std::string token = "elevation-" + new_fake_id();
    {
      std::lock_guard lock{state->mutex};
      state->elevation_tokens.push_back(token);
    }
    return FakeAnswer::json(json::serialize(json::object{{"status", "ISSUED"},
                                                          {"scope", "DEVICE_DESTRUCTIVE"},
                                                          {"elevation_token", token},
                                                          {"expires_at", "2099-01-01T00:00:00Z"},
                                                          {"remaining_operations", 5}}));
  });
  for (const std::string action : {"revoke", "force-logout"}) {
    rest.respond({"POST", "/api/v1/devices/" + laptop_.device_id() + "/" + action}, [this, action](const FakeRequest& request) {
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      const auto token = request.header(kElevationHeader);
      if (!token || std::find(s.elevation_tokens.begin(), s.elevation_tokens.end(), *token) == s.elevation_tokens.end())
        return error_answer(403, "SECURITY_ELEVATION_REQUIRED", "需要完成安全验证");
      const bool revoke = action == "revoke";
      if (revoke) {
        s.laptop_status = 2;
        s.laptop_revoked_at = Timestamp::now_utc();
      }
      std::fprintf(stderr, "device %s: %s\n", revoke ? "trust revoked" : "signed out", s.laptop_name.c_str());
      s.lifecycle.insert(s.lifecycle.begin(), {.id = s.lifecycle.size() + 1, .device_id = uuid_of(laptop_.device_id()),
                                               .device_name = s.laptop_name, .platform = "linux",
                                               .event_type = revoke ? 3u : 4u, .status_before = 1,
                                               .status_after = revoke ? 2u : 1u,
                                               .reason_code = revoke ? "TRUST_REVOKED" : "FORCED_LOGOUT",
                                               .occurred_at = Timestamp::now_utc()});
      core::devices::DeviceLifecycleActionResponse answer;
      answer.status = "OK";
      answer.action = revoke ? "REVOKE" : "FORCE_LOGOUT";
      answer.device_id = uuid_of(laptop_.device_id());
      answer.revoked_sessions = 1;
      answer.stopped_projects = 0;
      answer.config_revision = projects_->config_revision();
      return record_answer(answer);
    });
  }
}

// --- Projects: the group, Orders on this device and Shop on the laptop ---
std::optional<FrontRoute> DemoAccount::with_portal(FrontRoute route, std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kPortalPath && !(path.starts_with(kPortalPath) && path[kPortalPath.size()] == '/')) return route;
  const FakeDocuments* documents = route.project_id == orders_id_ ? documents_.get()
                                   : route.project_id == shop_id_ ? shop_documents_.get()
                                                                  : nullptr;
  const auto published = documents != nullptr ? documents->published_version_id() : std::nullopt;
  if (!published) return std::nullopt;
  route.route_kind = pb::ROUTE_KIND_DOCUMENT_PORTAL;
  route.document_id = documents->document_id();
  route.document_version_id = *published;
  route.document_portal_revision = documents->portal_revision();
  return route;
}

void DemoAccount::add_project_data() {
  projects_ = std::make_unique<FakeProjects>(service_, session_, kConfigRevision, std::string(kHostSuffix));
  projects_->attach_tunnel(&tunnel_);
  projects_->set_current_device_name(state_->this_name);
  const auto id = [](std::string_view text) { return Uuid::parse(text).value(); };
  const std::string group = projects_->add_group("演示项目", id(kGroupId));
  orders_id_ = projects_->add_project("Orders", "orders", id(kOrdersId));
  projects_->put_in_group(orders_id_, group);
  orders_domain_id_ = projects_->add_domain(orders_id_, "orders", id(kOrdersDomainId));
  projects_->add_domain(orders_id_, "orders", id(kOrdersBrowserDomainId), std::string(kBrowserHostSuffix));
  // A project activated on this device without a target would fail the agent's configuration.
  if (options_.target_port) {
    projects_->set_local_target(orders_id_, "127.0.0.1", *options_.target_port);
    projects_->activate_on_current_device(orders_id_);
  }
  shop_id_ = projects_->add_project("Shop", "shop", id(kShopId));
  projects_->put_in_group(shop_id_, group);
  shop_domain_id_ = projects_->add_domain(shop_id_, "shop", id(kShopDomainId));
  projects_->activate_on_other_device(shop_id_, laptop_.device_id(), laptop_.installation_id(), state_->laptop_name);

  http_work_.install(tunnel_);
  front_ = std::make_unique<FakePublicFront>(http_work_, FrontRoute{}, options_.ports.front);
  // The front is plain HTTP on a port of its own: the route names the scheme and the Host as they came.
  front_->set_request_resolver([this, resolve = projects_->resolver()](std::string_view host, std::string_view target) {
    auto route = resolve(host);
    if (!route) return route;
    route->public_scheme = "http";
    return with_portal(std::move(*route), target);
  });
  front_->keep_received_headers(false);
  // The same projects over HTTPS, as the service's front serves them, for the client's own public
  // requests; the route keeps the scheme "https".
  public_hosts_ = {"orders." + std::string(kHostSuffix), browser_host(), "shop." + std::string(kHostSuffix)};
  tls_front_ = std::make_unique<FakePublicFront>(http_work_, FrontRoute{},
                                                 service_.ca().issue(public_hosts_.front(), public_hosts_),
                                                 options_.ports.tls_front);
  tls_front_->set_request_resolver([this, resolve = projects_->resolver()](std::string_view host, std::string_view target) {
    auto route = resolve(host);
    return route ? with_portal(std::move(*route), target) : route;
  });
  tls_front_->keep_received_headers(false);

  websocket_work_ = std::make_unique<FakeWebSocketWork>(options_.ports.websocket_front);
  websocket_work_->install(tunnel_, [this](const std::string& token) {
    for (const auto& issued : login_.issued_access_tokens())
      if (issued == token) return true;
    const auto pair = session_.current();
    return pair && pair->access_token == token;
  });
  pb::WebSocketOpen open;
  open.set_project_id(orders_id_);
  open.set_domain_id(orders_domain_id_);
  open.set_activation_generation(1);
  open.set_config_revision(kConfigRevision);
  open.set_public_host("orders." + std::string(kHostSuffix));
  open.set_public_scheme("ws");
  open.set_source_ip("127.0.0.1");
  open.set_source_kind(1);
  open.set_route_kind(pb::ROUTE_KIND_LOCAL_TARGET);
  open.set_request_origin(pb::REQUEST_ORIGIN_EXTERNAL_REQUEST);
  websocket_work_->set_open_template(open);

  // The document keyring. As a rule the laptop holds it and approves this device at once, so that
  // the documents open after signing in, while another computer's request waits for approval; a
  // fresh keyring is set up here first, the laptop's request then waiting. A few elevations for
  // setting it up and approving.
  keyring_ = std::make_unique<FakeKeyring>(service_);
  keyring_->add_device(session_, "这台电脑");
  if (options_.fresh_keyring) {
    keyring_->add_pending_device(laptop_, state_->laptop_name);
  } else {
    keyring_->hold_keyring_on(laptop_, state_->laptop_name);
    keyring_->add_pending_device(home_desktop_, "家里的台式机");
  }
  for (int i = 0; i < 4; ++i) keyring_->issue_elevation(3);
  documents_ = std::make_unique<FakeDocuments>(service_, orders_id_, "Orders");
  documents_->add_versions(3);
  // The editor lease goes to this device on an acquire; a version is refused without it.
  documents_->set_acting_device(session_.device_id());
  documents_->require_editor_lease();
  shop_documents_ = std::make_unique<FakeDocuments>(service_, shop_id_, "Shop");
  shop_documents_->set_uninitialized();
  shop_documents_->set_acting_device(session_.device_id());
  shop_documents_->require_editor_lease();

  // Histories and access rules of both projects.
  auto& s = *state_;
  const auto here = uuid_of(session_.device_id());
  const auto laptop = uuid_of(laptop_.device_id());
  struct ProjectFacts {
    std::string id;
    std::string domain_id;
    bool on_laptop;
  };
  for (const ProjectFacts& p : {ProjectFacts{orders_id_, orders_domain_id_, false}, ProjectFacts{shop_id_, shop_domain_id_, true}}) {
    core::network_control::ProjectActivationEventListResponse events;
    core::network_control::ProjectDeviceHistoryListResponse history;
    const Uuid project = uuid_of(p.id);
    if (p.on_laptop) {
      events.items.push_back({.id = 2, .project_id = project, .event_type = 1, .from_device_id = std::nullopt,
                              .to_device_id = laptop, .from_device_name = std::nullopt, .to_device_name = s.laptop_name,
                              .activation_generation = 1, .config_revision = kConfigRevision, .reason_code = "USER_ACTIVATED",
                              .error_code = std::nullopt, .occurred_at = s.ago(2 * 86400)});
      history.items.push_back({.id = Uuid::v4().value(), .project_id = project, .device_id = laptop, .device_name = s.laptop_name,
                               .platform = "linux", .first_activated_at = s.ago(9 * 86400), .last_activated_at = s.ago(2 * 86400),
                               .activation_count = 3, .takeover_in_count = 0, .takeover_out_count = 0, .stop_count = 2,
                               .last_generation = 1, .device_state = 1, .revoked_at = std::nullopt, .purged_at = std::nullopt});
    } else {
      events.items.push_back({.id = 2, .project_id = project, .event_type = 2, .from_device_id = laptop, .to_device_id = here,
                              .from_device_name = s.laptop_name, .to_device_name = s.this_name, .activation_generation = 1,
                              .config_revision = kConfigRevision, .reason_code = "TAKEOVER", .error_code = std::nullopt,
                              .occurred_at = s.ago(60)});
      events.items.push_back({.id = 1, .project_id = project, .event_type = 1, .from_device_id = std::nullopt,
                              .to_device_id = laptop, .from_device_name = std::nullopt, .to_device_name = s.laptop_name,
                              .activation_generation = 0, .config_revision = kConfigRevision - 1,
                              .reason_code = "USER_ACTIVATED", .error_code = std::nullopt, .occurred_at = s.ago(5 * 86400)});
      history.items.push_back({.id = Uuid::v4().value(), .project_id = project, .device_id = here, .device_name = s.this_name,
                               .platform = "linux", .first_activated_at = s.ago(60), .last_activated_at = s.ago(60),
                               .activation_count = 1, .takeover_in_count = 1, .takeover_out_count = 0, .stop_count = 0,
                               .last_generation = 1, .device_state = 1, .revoked_at = std::nullopt, .purged_at = std::nullopt});
      history.items.push_back({.id = Uuid::v4().value(), .project_id = project, .device_id = laptop, .device_name = s.laptop_name,
                               .platform = "linux", .first_activated_at = s.ago(5 * 86400), .last_activated_at = s.ago(5 * 86400),
                               .activation_count = 1, .takeover_in_count = 0, .takeover_out_count = 1, .stop_count = 0,
                               .last_generation = 0, .device_state = 1, .revoked_at = std::nullopt, .purged_at = std::nullopt});
    }
    const std::string base = "/api/v1/projects/" + p.id;
    service_.rest().answer({"GET", base + "/activation-events"}, record_answer(events));
    service_.rest().answer({"GET", base + "/device-history"}, record_answer(history));

    core::network_control::DomainIpRuleListResponse rules;
    rules.policy.id = Uuid::v4().value();
    rules.policy.project_id = project;
    rules.policy.domain_id = uuid_of(p.domain_id);
    rules.policy.enabled = true;
    rules.policy.ip_mode = 1;  // off: the rules are kept but not applied
    rules.policy.revision = 1;
    rules.policy.created_at = s.ago(86400);
    rules.policy.updated_at = s.ago(86400);
    rules.items.push_back({.id = Uuid::v4().value(), .policy_id = *rules.policy.id, .rule_type = 1, .ip_version = 4,
                           .cidr = "127.0.0.0/8", .description = "本机", .enabled = true, .expires_at = std::nullopt,
                           .created_at = s.ago(86400), .updated_at = s.ago(86400)});
    s.rules[p.domain_id] = std::move(rules);

    // The access policy and rules of the domain, kept as changed.
    const std::string domain_base = base + "/domains/" + p.domain_id;
    const std::string domain_id = p.domain_id;
    auto rules_handler = [state = state_, domain_id](const FakeRequest& request) {
      std::lock_guard lock{state->mutex};
      auto& list = state->rules.at(domain_id);
      const auto parts = request.api_path_parts();  // projects <p> domains <d> (access-policy | ip-rules [<id>])
      if (parts.size() < 5) return error_answer(404, "NOT_FOUND", "请求的资源不存在");
      if (parts[4] == "access-policy") {
        if (request.method == "GET") return record_answer(list.policy);
        const auto body = body_object(request);
        if (!body || uint_member(*body, "expected_revision") != list.policy.revision)
          return error_answer(409, "POLICY_REVISION_CONFLICT", "访问策略已变化");
        list.policy.ip_mode = static_cast<std::uint32_t>(uint_member(*body, "ip_mode").value_or(1));
        ++list.policy.revision;
        list.policy.updated_at = Timestamp::now_utc();
        return record_answer(list.policy);
      }
      if (request.method == "GET") return record_answer(list);
      const std::optional<json::object> body = request.method == "DELETE" ? std::optional<json::object>(json::object{}) : body_object(request);
      const auto expected = request.method == "DELETE"
                                ? [&]() -> std::optional<std::uint64_t> {
                                    const auto text = request.query_value("expected_policy_revision");
                                    if (!text || text->empty()) return std::nullopt;
                                    return std::strtoull(text->c_str(), nullptr, 10);
                                  }()
                                : (body ? uint_member(*body, "expected_policy_revision") : std::nullopt);
      if (!body || expected != list.policy.revision) return error_answer(409, "POLICY_REVISION_CONFLICT", "访问策略已变化");
      const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
        const auto* v = body->if_contains(key);
        return v && v->is_string() ? std::optional<std::string>(std::string(v->as_string())) : std::nullopt;
      };
      const auto enabled = [&] {
        const auto* v = body->if_contains("enabled");
        return v == nullptr || !v->is_bool() || v->as_bool();
      };
      ++list.policy.revision;
      if (request.method == "POST" && parts.size() == 5) {
        core::network_control::DomainIpRuleResponse rule{.id = Uuid::v4().value(), .policy_id = *list.policy.id,
                                                         .rule_type = static_cast<std::uint32_t>(uint_member(*body, "rule_type").value_or(1)),
                                                         .ip_version = text_of("cidr").value_or("").find(':') == std::string::npos ? 4u : 6u,
                                                         .cidr = text_of("cidr").value_or(""), .description = text_of("description"),
                                                         .enabled = enabled(), .expires_at = std::nullopt,
                                                         .created_at = Timestamp::now_utc(), .updated_at = Timestamp::now_utc()};
        list.items.push_back(rule);
        return record_answer(rule, 201);
      }
      for (auto it = list.items.begin(); parts.size() == 6 && it != list.items.end(); ++it) {
        if (it->id.to_string() != parts[5]) continue;
        if (request.method == "DELETE") {
          list.items.erase(it);
          return FakeAnswer::empty(204);
        }
        if (auto cidr = text_of("cidr")) it->cidr = *cidr;
        it->description = text_of("description");
        it->enabled = enabled();
        it->updated_at = Timestamp::now_utc();
        return record_answer(*it);
      }
      --list.policy.revision;
      return error_answer(404, "IP_RULE_NOT_FOUND", "IP 规则不存在");
    };
    for (const char* method : {"GET", "PUT"}) service_.rest().respond({method, domain_base + "/access-policy"}, rules_handler);
    for (const char* method : {"GET", "POST"}) service_.rest().respond({method, domain_base + "/ip-rules"}, rules_handler);
    for (const char* method : {"PATCH", "DELETE"})
      service_.rest().respond({method, domain_base + "/ip-rules/", std::nullopt, true}, rules_handler);

    // Public request tickets: the front lets a request presenting one through with its facts.
    service_.rest().respond({"POST", base + "/public-request-tickets"}, [this, project](const FakeRequest& request) {
      auto asked = core::json::from_text<core::request_execution::PublicRequestTicketRequest>(request.body);
      if (!asked) return error_answer(400, "VALIDATION_FAILED", "请求格式不正确");
      core::request_execution::PublicRequestTicketResponse ticket;
      ticket.ticket = "prt_" + new_fake_id();
      ticket.ticket_header = std::string(kTicketHeader);
      ticket.project_id = project;
      ticket.domain_id = asked->domain_id;
      ticket.developer_request_id = Uuid::v4().value();
      ticket.request_origin = asked->request_origin;
      ticket.ip_policy_behavior = asked->ip_policy_behavior;
      ticket.expires_at = Timestamp::from_unix(Timestamp::now_utc().unix_seconds() + 300);
      // The protocol numbers its origins after the external request.
      const int origin = 2 + static_cast<int>(asked->request_origin);
      const FrontTicket accepted{std::string(kTicketHeader), ticket.ticket, ticket.developer_request_id.to_string(),
                                 origin,
                                 asked->request_origin == core::capture::DeveloperRequestOrigin::NETWORK_REPLAY ? 2u : 1u};
      front_->accept_ticket(accepted);
      tls_front_->accept_ticket(accepted);
      return record_answer(ticket, 201);
    });
  }
}

// --- Webhooks: an inbox of Orders with three received items, and a fallback route ---
void DemoAccount::add_webhook_data() {
  webhooks_ = std::make_unique<FakeWebhooks>(service_);
  // A replay made in the demo is dated when it was made.
  webhooks_->use_wall_clock();
  const std::string inbox = webhooks_->add_inbox(orders_id_, orders_domain_id_, "支付回调");
  webhooks_->seed_item(inbox, "POST",
                       {{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}, {"User-Agent", "PaymentGateway/2.1"},
                        {"X-Signature", "t=1700000000,v1=5f2b…"}},
                       R"({"event":"payment.succeeded","order_id":"A-1024","amount":{"value":"99.00","currency":"CNY"}})",
                       state_->ago_text(3 * 3600));
  webhooks_->seed_item(inbox, "POST",
                       {{"Host", "127.0.0.1"}, {"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "curl/7.88.1"}},
                       "order_id=A-1025&status=refunded&note=%E9%83%A8%E5%88%86%E9%80%80%E6%AC%BE", state_->ago_text(2 * 3600));
  webhooks_->seed_item(inbox, "PUT", {{"Host", "127.0.0.1"}, {"Content-Type", "application/octet-stream"}},
                       binary_sample(), state_->ago_text(3600));
  webhooks_->serve_routes_of(orders_id_);
  webhooks_->add_route(orders_id_, json::object{{"domain_id", orders_domain_id_},
                                                {"inbox_id", inbox},
                                                {"name", "未匹配的回调"},
                                                {"normalized_path", "/hooks"},
                                                {"methods", json::array{"POST", "PUT"}},
                                                {"provider_code", nullptr},
                                                {"response_mode", 1},
                                                {"response_status_code", nullptr},
                                                {"response_content_type", nullptr}});
}

// --- The client's release history: this version and two before it, all formal releases ---
void DemoAccount::add_release_routes() {
  struct Release {
    std::string version;
    const char* title;
    const char* summary;
    const char* notes;
    std::int64_t days_ago;
  };
  const std::vector<Release> releases = {
      {std::string(core::auth_flows::kClientVersion), "本机路由与通知中心", "本机路由可在浏览器中使用，通知中心可查看已归档通知",
       "- 网络页的本机路由卡片显示 PAC 地址与代理端口\n- 通知操作不再移位\n- 文档检查点按时间倒序列出", 3},
      {"1.0.3", "文档工作区", nullptr, "- 导入 OpenAPI / Swagger 描述\n- 检查点可上传到云端", 24},
      {"1.0.2", "首个公开版本", "设备、项目与网络调试", "- 公网隧道与本地目标\n- 请求记录与重放", 61},
  };
  json::array items;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const auto& r = releases[i];
    const std::string id = "0190d3e0-5a11-7000-8000-00000000e00" + std::to_string(i + 1);
    const std::string at = state_->ago_text(r.days_ago * 86400);
    items.push_back(json::object{{"id", id},
                                 {"channel", "stable"},
                                 {"version", r.version},
                                 {"title", r.title},
                                 {"summary", r.summary == nullptr ? json::value(nullptr) : json::value(r.summary)},
                                 {"notes_markdown", r.notes},
                                 {"status", "published"},
                                 {"recommended", i == 0},
                                 {"forced", false},
                                 {"minimum_supported_version", nullptr},
                                 {"published_at", at},
                                 {"created_at", at},
                                 {"updated_at", at}});
  }
  service_.rest().respond({"GET", "/api/v1/client-releases"}, [items = std::move(items)](const FakeRequest& request) {
    const auto number = [&](std::string_view name, std::uint64_t fallback) {
      const auto text = request.query_value(name);
      if (!text) return fallback;
      char* end = nullptr;
      const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
      return end != nullptr && *end == '\0' ? static_cast<std::uint64_t>(value) : fallback;
    };
    const std::uint64_t limit = std::clamp<std::uint64_t>(number("limit", 20), 1, 100);
    const std::uint64_t offset = number("offset", 0);
    json::array page;
    for (std::uint64_t i = offset; i < items.size() && page.size() < limit; ++i) page.push_back(items[i]);
    return FakeAnswer::json(json::serialize(
        json::object{{"total", items.size()}, {"limit", limit}, {"offset", offset}, {"items", std::move(page)}}));
  });
}

// --- The account: profile, phone, legal documents, usage ---
void DemoAccount::add_account_routes() {
  auto& rest = service_.rest();
  {
    std::lock_guard lock{state_->mutex};
    auto& p = state_->profile;
    p.user_id = uuid_of(session_.user_id());
    p.username = options_.username;
    p.namespace_slug = options_.username;
    p.name = "演示用户";
    p.nickname = "Demo";
    p.gender = 0;
    p.email = "demo@example.com";
    p.email_verified = true;
    p.email_verified_at = state_->ago(20 * 86400);
    p.profile_revision = 1;
    p.created_at = state_->ago(40 * 86400);
    p.updated_at = state_->ago(86400);
  }
  for (const char* method : {"GET", "PATCH"}) {
    rest.respond({method, std::string(FakeAccount::kProfile)}, [state = state_, refuse = options_.refuse_profile_saves](
                                                                   const FakeRequest& request) {
      std::lock_guard lock{state->mutex};
      auto& p = state->profile;
      if (request.method == "GET") return record_answer(p);
      std::fprintf(stderr, "profile save: %s\n", request.body.c_str());
      if (refuse) return error_answer(409, "EMAIL_ALREADY_USED", "该邮箱已被其他账号使用");
      const auto body = body_object(request);
      if (!body) return error_answer(400, "VALIDATION_FAILED", "请求格式不正确");
      if (uint_member(*body, "expected_profile_revision") != p.profile_revision)
        return error_answer(409, "PROFILE_REVISION_CONFLICT", "资料已被修改，请刷新后重试");
      const auto text_field = [&](std::string_view key, std::optional<std::string>& field) {
        const auto* v = body->if_contains(key);
        if (v == nullptr) return;
        field = v->is_string() ? std::optional<std::string>(std::string(v->as_string())) : std::nullopt;
      };
      text_field("name", p.name);
      text_field("nickname", p.nickname);
      text_field("email", p.email);
      if (body->contains("email")) {
        p.email_verified = false;
        p.email_verified_at.reset();
      }
      if (body->contains("gender")) p.gender = static_cast<std::uint32_t>(uint_member(*body, "gender").value_or(0));
      ++p.profile_revision;
      p.updated_at = Timestamp::now_utc();
      std::fprintf(stderr, "profile saved: revision %llu\n", static_cast<unsigned long long>(p.profile_revision));
      return record_answer(p);
    });
  }
  add_phone_and_password_routes();

  // The legal documents: the public catalogue of a scene, and the account's acceptances.
  struct LegalText {
    const char* code;
    const char* name;
    const char* slug;
    const char* text;
  };
  static constexpr LegalText kLegal[] = {
      {"USER_AGREEMENT", "用户协议", "user-agreement",
       "# 用户协议\n\n本演示服务只在这台电脑上运行，不连接任何外部网络。\n\n1. 演示服务把账号的数据只放在内存里，关闭演示后不再保留；客户端的设置和设备身份保存在演示文件夹中。\n2. 关闭演示即停止全部服务。\n"},
      {"PRIVACY_POLICY", "隐私政策", "privacy-policy",
       "# 隐私政策\n\n演示服务不收集任何个人信息；它收到的请求只留在本机的演示进程里。\n"},
      {"WEBHOOK_STORAGE", "Webhook 存储说明", "webhook-storage",
       "# Webhook 存储说明\n\n收件箱保存收到的请求 72 小时，之后自动删除。\n"},
  };
  const auto documents = [state = state_](std::string_view scene) {
    core::legal::PublicLegalDocumentCatalog catalog;
    catalog.scene = std::string(scene);
    catalog.generated_at = state->started;
    std::uint32_t order = 0;
    for (const auto& l : kLegal) {
      const bool storage = std::string_view(l.code) == "WEBHOOK_STORAGE";
      if (scene == "registration" && storage) continue;
      if (scene == "webhook_storage" && !storage) continue;
      core::legal::PublicLegalDocument d;
      d.document_code = l.code;
      d.name = l.name;
      d.public_slug = l.slug;
      d.description = std::string(l.name) + "（演示）";
      d.required_for_registration = !storage;
      d.required_for_webhook_storage = storage;
      d.sort_order = order++;
      d.version_id = Uuid::parse("0190a1b2-0000-7000-8000-00000000000" + std::to_string(order)).value();
      d.version_no = "2026.1";
      d.title = l.name;
      d.summary = std::string("演示服务的") + l.name;
      d.content_format = 1;
      d.content_text = l.text;
      d.content_hash_sha256 = sha256_hex(l.text);
      d.effective_at = state->ago(90 * 86400);
      d.published_at = state->ago(91 * 86400);
      catalog.documents.push_back(std::move(d));
    }
    return catalog;
  };
  rest.respond({"GET", std::string(FakeAccount::kPublicLegal)}, [documents](const FakeRequest& request) {
    return record_answer(documents(request.query_value("scene").value_or("all")));
  });
  const auto requirements = [documents, state = state_](const FakeRequest& request) {
    std::string scene = request.query_value("scene").value_or("registration");
    if (const auto body = body_object(request); body && body->contains("scene") && body->at("scene").is_string())
      scene = std::string(body->at("scene").as_string());
    core::legal::LegalRequirements r;
    r.scene = scene;
    r.fulfilled = true;
    r.generated_at = state->started;
    for (const auto& d : documents(scene).documents) {
      r.documents.push_back({.document_code = d.document_code, .name = d.name, .public_slug = d.public_slug,
                             .version_id = d.version_id, .version_no = d.version_no, .title = d.title,
                             .content_hash_sha256 = d.content_hash_sha256, .effective_at = d.effective_at,
                             .accepted_at = state->ago(40 * 86400), .accepted = true});
    }
    return record_answer(r);
  };
  rest.respond({"GET", std::string(FakeAccount::kLegalRequirements)}, requirements);
  rest.respond({"POST", std::string(FakeAccount::kLegalAcceptances)}, requirements);

  // Usage: a week of daily points for the account and each project.
  FakeUsage usage(service_);
  std::vector<std::string> points;
  // A working week's shape: busier mid-week, a few failures each day.
  static constexpr std::uint64_t kRequests[] = {132, 218, 305, 287, 341, 96, 64};
  static constexpr std::uint64_t kFailed[] = {3, 7, 12, 5, 9, 1, 2};
  for (int day = 7; day >= 1; --day) {
    const std::string start = rfc3339(state_->ago(day * 86400));
    const std::string end = rfc3339(state_->ago((day - 1) * 86400));
    const auto index = static_cast<std::size_t>(7 - day);
    points.push_back(R"({"bucket_start":")" + start + R"(","bucket_end":")" + end + R"(","metrics":)" +
                     usage_metrics(kRequests[index], kFailed[index], rfc3339(state_->ago((day - 1) * 86400 + 600))) +
                     "}");
  }
  std::string series = FakeUsage::timeseries_json(session_.user_id(), points);
  const std::string hourly = R"("bucket":"hour","protocol":"websocket")";
  if (const auto at = series.find(hourly); at != std::string::npos) series.replace(at, hourly.size(), R"("bucket":"day","protocol":"all")");
  usage.answer(FakeUsage::kAccountTimeseries, series);
  // The cycle so far, split over the channels; the same totals for a project's own summary.
  const std::string last = rfc3339(state_->ago(600));
  const auto with_cycle_metrics = [&](std::string summary, std::string_view project_name) {
    json::object body = json::parse(summary).as_object();
    body["metrics"] = json::parse(usage_metrics(1443, 39, last));
    body["http_metrics"] = json::parse(usage_metrics(1288, 35, last));
    body["websocket_metrics"] = json::parse(usage_metrics(121, 2, last));
    body["webhook_inbox_metrics"] = json::parse(usage_metrics(34, 2, last));
    body["document_portal_metrics"] = json::parse(usage_metrics(0, 0, ""));
    if (!project_name.empty()) body["project_name"] = project_name;
    return json::serialize(body);
  };
  usage.answer_account_summary(with_cycle_metrics(FakeUsage::account_summary_json(1443 * 4900), ""));
  for (const auto& id : {orders_id_, shop_id_}) {
    usage.answer(FakeUsage::project_summary_path(id),
                 with_cycle_metrics(FakeUsage::project_summary_json(id), id == orders_id_ ? "Orders" : "Shop"));
    std::string project_series = FakeUsage::timeseries_json(id, points);
    if (const auto at = project_series.find(hourly); at != std::string::npos)
      project_series.replace(at, hourly.size(), R"("bucket":"day","protocol":"all")");
    usage.answer(FakeUsage::project_timeseries_path(id), project_series);
  }
  // The overview is read only by a user holding the flag above.
  if (options_.grant_devtools) usage.answer_platform_overview();
}

// --- The phone and the password: a change goes through an SMS challenge (any code is taken) and
// the account password ---
void DemoAccount::add_phone_and_password_routes() {
  auto& rest = service_.rest();
  rest.respond({"GET", std::string(FakeAccount::kPhone)}, [state = state_](const FakeRequest&) {
    std::lock_guard lock{state->mutex};
    return FakeAnswer::json(json::serialize(json::object{
        {"status", "bound"}, {"bound", true}, {"country_code", state->phone_country_code},
        {"phone_last4", state->phone_last4}, {"masked_phone", state->masked_phone}, {"verified_at", nullptr},
        {"bound_at", nullptr}}));
  });
  rest.respond({"POST", std::string(FakeAccount::kPhoneSms)}, [state = state_](const FakeRequest& request) {
    const auto body = body_object(request);
    const auto* number = body ? body->if_contains("phone_number") : nullptr;
    const auto* country = body ? body->if_contains("country_code") : nullptr;
    if (number == nullptr || !number->is_string() || number->as_string().size() < 4 || country == nullptr ||
        !country->is_string()) {
      return error_answer(400, "VALIDATION_FAILED", "请输入有效的手机号");
    }
    const std::string digits(number->as_string());
    const std::string id = new_fake_id();
    std::lock_guard lock{state->mutex};
    const std::string last4 = digits.substr(digits.size() - 4);
    const std::string masked = digits.substr(0, std::min<std::size_t>(3, digits.size() - 4)) + "****" + last4;
    state->phone_challenges[id] = {std::string(country->as_string()), last4, masked, false};
    std::fprintf(stderr, "phone SMS challenge for a number ending %s: any code is taken\n",
                 digits.substr(digits.size() - 4).c_str());
    return FakeAnswer::json(json::serialize(json::object{{"challenge_id", id},
                                                         {"status", "sent"},
                                                         {"phone_last4", digits.substr(digits.size() - 4)},
                                                         {"expires_at", "2099-01-01T00:00:00Z"},
                                                         {"cooldown_seconds", 60}}));
  });
  rest.respond({"POST", std::string(FakeAccount::kPhoneSms) + "/", std::nullopt, true}, [state = state_](const FakeRequest& request) {
    const auto parts = request.api_path_parts();
    // account/phone/sms/challenges/<id>/verify
    if (parts.size() != 6 || parts[5] != "verify") return error_answer(404, "NOT_FOUND", "请求的资源不存在");
    std::lock_guard lock{state->mutex};
    const auto found = state->phone_challenges.find(std::string(parts[4]));
    if (found == state->phone_challenges.end()) return error_answer(404, "SMS_CHALLENGE_NOT_FOUND", "验证码已失效，请重新获取");
    found->second.verified = true;
    return FakeAnswer::json(json::serialize(json::object{{"challenge_id", found->first},
                                                         {"verified", true},
                                                         {"phone_last4", found->second.last4},
                                                         {"verified_at", rfc3339(Timestamp::now_utc())},
                                                         {"expires_at", "2099-01-01T00:00:00Z"}}));
  });
  const auto change_phone = [state = state_, password = options_.password](const FakeRequest& request) {
    const auto body = body_object(request);
    const auto* challenge = body ? body->if_contains("sms_challenge_id") : nullptr;
    if (challenge == nullptr || !challenge->is_string()) return error_answer(400, "VALIDATION_FAILED", "请求格式不正确");
    if (request.path == FakeAccount::kPhoneChange) {
      const auto* current = body->if_contains("current_password");
      if (current == nullptr || !current->is_string() || current->as_string() != password)
        return error_answer(400, "CURRENT_PASSWORD_INVALID", "当前密码不正确");
    }
    std::lock_guard lock{state->mutex};
    const auto found = state->phone_challenges.find(std::string(challenge->as_string()));
    if (found == state->phone_challenges.end() || !found->second.verified)
      return error_answer(400, "SMS_CHALLENGE_NOT_VERIFIED", "请先完成短信验证");
    state->phone_country_code = found->second.country_code;
    state->phone_last4 = found->second.last4;
    state->masked_phone = found->second.masked;
    state->phone_challenges.erase(found);
    std::fprintf(stderr, "phone changed: %s\n", state->masked_phone.c_str());
    return FakeAnswer::json(json::serialize(json::object{{"status", "bound"},
                                                         {"country_code", state->phone_country_code},
                                                         {"phone_last4", state->phone_last4},
                                                         {"masked_phone", state->masked_phone},
                                                         {"revoked_sessions", 0},
                                                         {"current_session_retained", true}}));
  };
  rest.respond({"POST", std::string(FakeAccount::kPhoneChange)}, change_phone);
  rest.respond({"POST", std::string(FakeAccount::kPhoneBind)}, change_phone);
  // The password the demo signs in with stays as it is: a change is checked and answered only.
  rest.respond({"POST", std::string(FakeAccount::kPasswordChange)}, [password = options_.password](const FakeRequest& request) {
    const auto body = body_object(request);
    const auto* current = body ? body->if_contains("current_password") : nullptr;
    if (current == nullptr || !current->is_string() || current->as_string() != password)
      return error_answer(400, "CURRENT_PASSWORD_INVALID", "当前密码不正确");
    std::fprintf(stderr, "password change answered; the demo still signs in with its own password\n");
    return FakeAnswer::json(R"({"status":"changed","revoked_sessions":0,"current_session_retained":true})");
  });
}

// --- Notifications and announcements, read and changed ---
void DemoAccount::add_notification_routes() {
  {
    std::lock_guard lock{state_->mutex};
    auto& s = *state_;
    s.notifications.push_back({.id = Uuid::v4().value(), .notification_type = "DEVICE_NEW_LOGIN", .level = 1,
                               .title = "新设备登录", .summary = "账号在“这台电脑”上登录。",
                               .action_kind = std::nullopt, .action_target = std::nullopt, .status = 1,
                               .occurred_at = s.ago(60), .read_at = std::nullopt, .archived_at = std::nullopt,
                               .created_at = s.ago(60), .updated_at = s.ago(60)});
    s.notifications.push_back({.id = Uuid::v4().value(), .notification_type = "PROJECT_ACTIVATED", .level = 1,
                               .title = "项目已激活", .summary = "项目 Shop 在“办公室笔记本”上运行。",
                               .action_kind = std::nullopt, .action_target = std::nullopt, .status = 2,
                               .occurred_at = s.ago(2 * 86400), .read_at = s.ago(86400), .archived_at = std::nullopt,
                               .created_at = s.ago(2 * 86400), .updated_at = s.ago(86400)});
    s.announcements.push_back({.id = Uuid::v4().value(), .announcement_code = "DEMO_WELCOME", .title = "欢迎使用演示服务",
                               .summary = "这是一个只在本机运行的演示服务。",
                               .body_markdown = "所有页面的数据都来自本机的演示服务：设备、项目、Webhook、文档和通知。",
                               .severity = 1, .action_kind = std::nullopt, .action_target = std::nullopt, .revision = 1,
                               .published_at = s.ago(3600), .expires_at = std::nullopt, .read_at = std::nullopt,
                               .dismissed_at = std::nullopt});
  }
  auto& rest = service_.rest();
  rest.respond({"GET", "/api/v1/notifications"}, [state = state_](const FakeRequest& request) {
    const bool include_archived = request.query_value("include_archived") == "true";
    std::lock_guard lock{state->mutex};
    core::notifications::UserNotificationPageResponse page;
    for (const auto& n : state->notifications)
      if (include_archived || !n.archived_at) page.notifications.push_back(n);
    return record_answer(page);
  });
  rest.respond({"GET", "/api/v1/notifications/unread-count"}, [state = state_](const FakeRequest&) {
    std::lock_guard lock{state->mutex};
    core::notifications::UserNotificationUnreadCountResponse count;
    for (const auto& n : state->notifications) count.unread_count += (!n.read_at && !n.archived_at) ? 1 : 0;
    return record_answer(count);
  });
  rest.respond({"GET", "/api/v1/announcements"}, [state = state_](const FakeRequest&) {
    std::lock_guard lock{state->mutex};
    core::notifications::SystemAnnouncementListResponse list;
    for (const auto& a : state->announcements)
      if (!a.dismissed_at) list.announcements.push_back(a);
    return record_answer(list);
  });
  rest.respond({"POST", "/api/v1/notifications/", std::nullopt, true}, [state = state_](const FakeRequest& request) {
    const auto parts = request.api_path_parts();
    std::lock_guard lock{state->mutex};
    const auto now = Timestamp::now_utc();
    if (parts.size() == 2 && parts[1] == "read-all") {
      core::notifications::UserNotificationReadAllResponse answer;
      for (auto& n : state->notifications) {
        if (n.read_at) continue;
        n.read_at = now;
        n.status = 2;
        ++answer.updated_count;
      }
      return record_answer(answer);
    }
    auto* n = parts.size() == 3 ? state->notification(parts[1]) : nullptr;
    if (n == nullptr) return error_answer(404, "NOTIFICATION_NOT_FOUND", "通知不存在");
    if (parts[2] == "read") {
      n->read_at = now;
      n->status = 2;
    } else if (parts[2] == "archive") {
      n->archived_at = now;
      n->status = 3;
    } else {
      return error_answer(404, "NOT_FOUND", "请求的资源不存在");
    }
    n->updated_at = now;
    return record_answer(*n);
  });
  rest.respond({"POST", "/api/v1/announcements/", std::nullopt, true}, [state = state_](const FakeRequest& request) {
    const auto parts = request.api_path_parts();
    std::lock_guard lock{state->mutex};
    auto* a = parts.size() == 3 ? state->announcement(parts[1]) : nullptr;
    if (a == nullptr) return error_answer(404, "ANNOUNCEMENT_NOT_FOUND", "公告不存在");
    const auto now = Timestamp::now_utc();
    if (parts[2] == "read") {
      a->read_at = now;
    } else if (parts[2] == "dismiss") {
      a->dismissed_at = now;
      if (!a->read_at) a->read_at = now;
    } else {
      return error_answer(404, "NOT_FOUND", "请求的资源不存在");
    }
    return record_answer(*a);
  });
  rest.answer({"POST", "/api/v1/devices/current/stability-signal"},
              FakeAnswer::json(R"({"signal_version":1,"associated_devices":2})"));
}

// --- Realtime: after sign-in a notification arrives; the channel then drops once, and on the
// reconnect the client resumes after it and an announcement follows. ---
void DemoAccount::add_realtime() {
  realtime_ = std::make_unique<FakeRealtime>(service_, session_.user_id(), session_.device_id(), false,
                                             options_.ports.realtime);
  auto state = state_;
  FakeRealtime* realtime = realtime_.get();
  realtime_->set_script([state, realtime](FakeRealtime::Connection& c, std::size_t index) {
    std::uint64_t cursor = realtime->cursor();
    if (!c.send_text(realtime->hello(cursor))) return;
    std::optional<std::uint64_t> resume_after;
    while (!resume_after) {
      auto frame = c.read_text();
      if (!frame) return;
      boost::system::error_code ec;
      const auto parsed = json::parse(*frame, ec);
      if (ec || !parsed.is_object()) continue;
      const auto& o = parsed.as_object();
      if (const auto* type = o.if_contains("type"); type && type->is_string() && type->as_string() == "resume")
        resume_after = uint_member(o, "after_event_id").value_or(0);
    }
    std::fprintf(stderr, "realtime: connection %zu resumes after event %llu\n", index,
                 static_cast<unsigned long long>(*resume_after));
    if (!c.send_text(FakeRealtime::resumed(*resume_after))) return;
    // Events the client has not seen yet: those after its cursor, then the next new one.
    const auto make_next = [&]() -> std::optional<std::string> {
      std::lock_guard lock{state->mutex};
      const std::uint64_t id = state->events.size() + 1;
      const auto now = Timestamp::now_utc();
      const std::string occurred = rfc3339(now);
      if (id == 1) {
        core::notifications::UserNotificationResponse n{
            .id = Uuid::v4().value(), .notification_type = "WEBHOOK_ITEM_RECEIVED", .level = 1, .title = "收到新的 Webhook 请求",
            .summary = "收件箱“支付回调”收到 3 个请求。", .action_kind = std::nullopt, .action_target = std::nullopt,
            .status = 1, .occurred_at = now, .read_at = std::nullopt, .archived_at = std::nullopt,
            .created_at = now, .updated_at = now};
        state->notifications.insert(state->notifications.begin(), n);
        state->events.push_back(event_frame(id, "notification.status_changed", "notification", n.id.to_string(), occurred));
      } else if (id == 2) {
        core::notifications::SystemAnnouncementResponse a{
            .id = Uuid::v4().value(), .announcement_code = "DEMO_RECONNECTED", .title = "实时通道已恢复",
            .summary = "演示服务断开过一次实时连接；客户端从上次确认的事件继续接收。",
            .body_markdown = "客户端重新连接后从事件 1 之后继续，没有漏掉也没有重复任何事件。", .severity = 1,
            .action_kind = std::nullopt, .action_target = std::nullopt, .revision = 1, .published_at = now,
            .expires_at = std::nullopt, .read_at = std::nullopt, .dismissed_at = std::nullopt};
        state->announcements.insert(state->announcements.begin(), a);
        state->events.push_back(event_frame(id, "announcement.published", "announcement", a.id.to_string(), occurred));
      } else {
        return std::nullopt;
      }
      return state->events.back();
    };
    const auto event_at = [&](std::uint64_t id) -> std::optional<std::string> {
      std::lock_guard lock{state->mutex};
      if (id == 0 || id > state->events.size()) return std::nullopt;
      return state->events[id - 1];
    };
    for (std::uint64_t id = *resume_after + 1;; ++id) {
      auto frame = event_at(id);
      if (!frame) {
        // A moment after the connection is up, as a service's events come.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        frame = make_next();
      }
      if (!frame) break;
      if (!c.send_text(*frame)) return;
      while (true) {
        auto answer = c.read_text();
        if (!answer) return;
        if (answer->find(R"("type":"ack")") != std::string::npos &&
            answer->find(R"("event_id":)" + std::to_string(id) + "}") != std::string::npos)
          break;
      }
      realtime->set_cursor(id);
      std::fprintf(stderr, "realtime: event %llu acknowledged\n", static_cast<unsigned long long>(id));
      if (id == 1 && index == 0) {
        // The first connection drops after the first event: the client reconnects and resumes.
        c.drop();
        return;
      }
    }
    // Idle from here: the connection stays, and the client's pings are answered.
    FakeRealtime::serve_pings(c);
  });
  // The event log a client reads to catch up: nothing is kept beyond what the channel sends.
  service_.rest().respond({"GET", "/api/v1/realtime/events"}, [realtime](const FakeRequest&) {
    return FakeAnswer::json(json::serialize(
        json::object{{"events", json::array{}}, {"has_more", false}, {"next_after_event_id", realtime->cursor()}}));
  });
}

}  // namespace vuru::test
