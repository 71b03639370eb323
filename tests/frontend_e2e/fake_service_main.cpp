// The fake service as a program of its own, for the window end-to-end test: the REST API and the
// agent tunnel on 127.0.0.1 with ports the OS picks, serving one account (alice / secret) to a
// real client whose device it learns from the client's first sign-in, with the account's projects
// and a public front that routes by Host to the device a project is activated on. Prints
// "api <origin>", "grpc <endpoint>", "front <origin>" and "listening" once all serve, logs each
// request it receives to stderr, and serves until SIGTERM or SIGINT. With VURU_E2E_GRANT_DEVTOOLS=1
// the account holds the flag that opens the developer tools.
//
// The account's document keyring starts empty, with one SMS elevation (any code) armed for its
// setup, and its usage series holds seven daily points. With VURU_E2E_DOCUMENT_PROJECT=1 the
// account also has the project "Orders" (slug "orders") whose API document is not created yet;
// at the end the program prints each document creation it received and the keyring's state.
// With VURU_E2E_PROFILE_SAVE_REFUSED=1 the account has a profile whose every save is refused
// (409 "EMAIL_ALREADY_USED"); at the end the program prints the body of each save it received.

#include <boost/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fake_service/fake_account.hpp"
#include "tests/fake_service/fake_documents.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_keyring.hpp"
#include "tests/fake_service/fake_login.hpp"
#include "tests/fake_service/fake_projects.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/fake_session.hpp"
#include "tests/fake_service/fake_tunnel.hpp"
#include "tests/fake_service/fake_usage.hpp"

namespace {

namespace json = boost::json;
using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using vuru::test::FakeSession;

constexpr std::uint64_t kConfigRevision = 7;

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// The account's daily usage: seven days from 2026-01-01 (UTC), each bucket's counters at one.
std::string daily_usage_json(const std::string& user_id) {
  std::vector<std::string> points;
  for (int day = 1; day <= 7; ++day) {
    char start[32];
    char end[32];
    std::snprintf(start, sizeof start, "2026-01-%02dT00:00:00Z", day);
    std::snprintf(end, sizeof end, "2026-01-%02dT00:00:00Z", day + 1);
    points.push_back(vuru::test::FakeUsage::point_json(start, end));
  }
  std::string body = vuru::test::FakeUsage::timeseries_json(user_id, points);
  // The helper's series is hourly WebSocket traffic; the dashboard asks for all channels by day.
  const std::string hourly = R"("bucket":"hour","protocol":"websocket")";
  if (const auto at = body.find(hourly); at != std::string::npos) body.replace(at, hourly.size(), R"("bucket":"day","protocol":"all")");
  return body;
}

// GET api/v1/auth/session for the current access token: the session, user and device of the
// chain's latest token answer. Any other token is refused, as the service would.
FakeAnswer current_session_answer(const FakeSession& session, const FakeRequest& request) {
  const auto pair = session.current();
  if (!pair || request.header("authorization") != "Bearer " + pair->access_token) {
    return FakeAnswer::json(R"({"code":"ACCESS_TOKEN_INVALID","message":"访问令牌无效"})", 401);
  }
  json::object token = json::parse(session.token_response_json(*pair)).as_object();
  return FakeAnswer::json(json::serialize(json::object{{"session_id", token.at("session_id")},
                                                        {"status", "active"},
                                                        {"access_expires_at", token.at("access_expires_at")},
                                                        {"refresh_expires_at", token.at("refresh_expires_at")},
                                                        {"user", token.at("user")},
                                                        {"device", token.at("device")}}));
}

// Logs every request as it arrives, so that a failing run shows what the client asked for.
void log_requests(std::stop_token stop, const vuru::test::HttpScript& rest) {
  std::size_t logged = 0;
  while (!stop.stop_requested()) {
    const auto requests = rest.wait_for_requests(logged + 1, std::chrono::milliseconds(200));
    for (; logged < requests.size(); ++logged) {
      std::fprintf(stderr, "request %s %s\n", requests[logged].method.c_str(), requests[logged].path.c_str());
    }
  }
}

// The public sign-in and legal endpoints are called without a bearer token by design; the
// session's audit holds every other request to the chain.
bool is_public(const std::string& fault) {
  using vuru::test::FakeLogin;
  for (std::string_view path : {FakeLogin::kLoginPrepare, FakeLogin::kRegisterPrepare, FakeLogin::kSmsLoginPrepare,
                                FakeLogin::kPasswordReset, FakeLogin::kSmsChallenges, FakeLogin::kHumanChallenges}) {
    if (fault.find(path) != std::string::npos) return true;
  }
  for (std::string_view path : {FakeLogin::kLogin, FakeLogin::kRegister, FakeLogin::kSmsLogin}) {
    if (fault.find(std::string(path) + " ") != std::string::npos) return true;
  }
  // The legal documents the about page shows are public too.
  return fault.find(std::string(vuru::test::FakeAccount::kPublicLegal) + " ") != std::string::npos;
}

// Each control stream of the agent must present the access token of a sign-in or the chain's
// latest one (the client does not refresh more than once per start here: nothing expires).
std::vector<std::string> control_stream_faults(const vuru::test::FakeTunnel& tunnel, const vuru::test::FakeLogin& login,
                                               const FakeSession& session) {
  std::vector<std::string> tokens = login.issued_access_tokens();
  if (const auto pair = session.current()) tokens.push_back(pair->access_token);
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < tunnel.stream_count(); ++i) {
    const auto values = tunnel.stream(i).metadata_values("authorization");
    const bool is_issued = values.size() == 1 && values.front().starts_with("Bearer ") &&
                           std::find(tokens.begin(), tokens.end(), values.front().substr(7)) != tokens.end();
    if (!is_issued) faults.push_back("control stream #" + std::to_string(i) + " did not carry an issued access token");
  }
  return faults;
}

}  // namespace

int main() {
  // Blocked before any thread starts, so that every thread inherits the mask and sigwait below
  // is the only place the signals arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vuru::test::FakeService service;
  // The installation id is adopted from the client's first request (FakeLogin::LearnDevice).
  FakeSession session(service, std::string());
  vuru::test::FakeLogin login(service, session, vuru::test::FakeLogin::LearnDevice{});
  // Sign-in, refresh and session answers all name the same user.
  session.set_user("alice", "alice");
  login.add_account({.username = "alice",
                     .password = "secret",
                     .country_code = "+86",
                     .phone_number = "13800000000",
                     .namespace_slug = "alice",
                     .user_id = session.user_id()});
  // The restart restores the session from the stored refresh token.
  session.answer_refreshes_live();

  // Responders run on the service's single thread, as do FakeLogin's and the session's, so they
  // share the session without a lock; this thread leaves it alone once the origin is printed
  // (no request can come before) until the service has stopped.
  auto& rest = service.rest();
  rest.respond({"GET", "/api/v1/auth/session"},
               [&session](const FakeRequest& request) { return current_session_answer(session, request); });
  if (env_is_one("VURU_E2E_GRANT_DEVTOOLS")) {
    rest.answer({"GET", "/api/v1/account/permissions"},
                FakeAnswer::json(R"({"items":[{"key":"internal.platform_overview.enabled","value":true,"effective":true}]})"));
  }

  vuru::test::FakeTunnel tunnel;
  vuru::test::HelloScript hello;
  hello.expected_config_revision = kConfigRevision;
  tunnel.reply_hello(hello);

  // The account's projects, kept by the fake's control plane; the public front routes a request
  // by its Host to the project's activated device over the tunnel's HTTP work streams.
  vuru::test::FakeProjects projects(service, session, kConfigRevision, "vuru.example");
  projects.attach_tunnel(&tunnel);
  vuru::test::FakeHttpWork http_work;
  http_work.install(tunnel);
  vuru::test::FakePublicFront front(http_work, vuru::test::FrontRoute{});
  front.set_resolver(projects.resolver());

  // The document keyring of this one device, set up on it with the one elevation armed here.
  vuru::test::FakeKeyring keyring(service);
  keyring.add_device(session, "dev");
  keyring.issue_elevation(2);
  rest.answer({"GET", std::string(vuru::test::FakeAccount::kPhone)},
              FakeAnswer::json(R"({"status":"bound","bound":true,"country_code":"+86","phone_last4":"0000",)"
                               R"("masked_phone":"138****0000","verified_at":null,"bound_at":null})"));
  // The profile, whose saves the service refuses (an e-mail another account holds).
  std::optional<vuru::test::FakeAccount> account;
  if (env_is_one("VURU_E2E_PROFILE_SAVE_REFUSED")) {
    account.emplace(service, session.user_id());
    account->answer_profile(1);
    rest.answer({"PATCH", std::string(vuru::test::FakeAccount::kProfile)},
                FakeAnswer::json(R"({"code":"EMAIL_ALREADY_USED","message":"该邮箱已被其他账号使用"})", 409));
  }
  vuru::test::FakeUsage usage(service);
  usage.answer(vuru::test::FakeUsage::kAccountTimeseries, daily_usage_json(session.user_id()));
  std::optional<vuru::test::FakeDocuments> documents;
  if (env_is_one("VURU_E2E_DOCUMENT_PROJECT")) {
    documents.emplace(service, projects.add_project("Orders", "orders"), "Orders");
    documents->set_uninitialized();
  }

  std::jthread request_log(log_requests, std::cref(rest));

  std::printf("api %s\n", service.http().origin().c_str());
  std::fflush(stdout);
  std::printf("grpc %s\n", tunnel.endpoint().c_str());
  std::fflush(stdout);
  std::printf("front %s\n", front.url("").c_str());
  std::fflush(stdout);
  std::printf("listening\n");
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  request_log.request_stop();
  request_log.join();
  service.stop();
  // What the client did wrong, for the test to find in this program's output.
  for (const auto& fault : login.faults()) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  for (const auto& fault : session.audit()) {
    if (!is_public(fault)) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  }
  for (const auto& fault : control_stream_faults(tunnel, login, session)) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  for (const auto& fault : keyring.audit()) std::fprintf(stderr, "fault: %s\n", fault.c_str());
  std::fprintf(stderr, "keyring %s, %zu device(s) authorised\n", keyring.keyring_id() ? "initialised" : "not initialised",
               keyring.authorized_devices().size());
  if (documents) {
    for (const auto& body : documents->initializations()) {
      std::fprintf(stderr, "document created: %s\n", boost::json::serialize(body).c_str());
    }
  }
  if (account) {
    for (const auto& request : rest.requests()) {
      if (request.method == "PATCH" && request.path == vuru::test::FakeAccount::kProfile) {
        std::fprintf(stderr, "profile save: %s\n", request.body.c_str());
      }
    }
  }
  // A public request the device failed to answer.
  for (const auto& code : front.error_codes()) std::fprintf(stderr, "fault: the public front answered %s\n", code.c_str());
  return 0;
}
