// request_execute and request_replay through the desktop shell: a LOCAL_DIRECT request to a
// loopback target and its replays, and the VURU_PUBLIC route through the fake's ticket endpoint,
// a TLS public front for the domain's host name and the real tunnel back to the target.

#include <boost/json.hpp>

#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "desktop/commands/network_commands.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/request_line_recorder.hpp"
#include "tests/common/routed_project.hpp"
#include "tests/fake_service/fake_control_plane.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::desktop::test {
namespace request_cases {

namespace capture = core::capture;

using namespace vuru::test::routed;

// Sends developer requests and replays of captured ones, and checks them from three sides: the
// command's reply, what the target or the front received, and the agent's capture store. The
// fixture points the composer at the fake certificate authority and the front's loopback port
// before the state is built. Tests that expect traffic first go online, which caches a scripted
// project tree and waits for the tunnel; the last test skips this to see the refusal. Header names
// are compared without regard to case, since HTTP gives their case no meaning.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The parts are pasted in without escaping. The headers are JSON text already, the body is already
// base64, and a path with a quote or a backslash would break the payload. The method is fixed to
// GET.
std::string execute_payload(std::string_view route, std::string path, std::string headers = "[]",
                            std::string body = "") {
  return R"({"request":{"project_id":")" + std::string(kProject) + R"(","domain_id":")" + std::string(kDomain) +
         R"(","execution_route":")" + std::string(route) + R"(","request_origin":"NETWORK_COMPOSER","method":"GET",)" +
         R"("public_path_and_query":")" + path + R"(","headers":)" + headers + R"(,"body_base64":")" + body +
         R"(","follow_redirects":false}})";
}

class RequestCommandsTest : public AppStateTest {
 protected:
  RequestCommandsTest() {
    grpc_endpoint_ = tunnel_.endpoint();
    // The front's certificate is issued by the fake service's own authority, which no system store
    // knows, so the composer has to be given it.
    agent_setup_.composer.extra_ca_pem_for_test = fake_.ca().certificate_pem();
    // Reads as name, port, address, port: a connection meant for kHost on 443 goes to the front's
    // port on 127.0.0.1. The request still names kHost, which is also the name in the front's
    // certificate.
    agent_setup_.composer.connect_to_for_test = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(front_.port())};
  }
  void TearDown() override {
    // The agent is stopped here, before the members it talks to are destroyed.
    if (state_) run(stop());
  }
  boost::asio::awaitable<void> stop() { (void)co_await lifecycle::stop_agent(*state_->services()->agent_host); }
  lifecycle::AgentStatusSnapshot status() const { return lifecycle::agent_status(*state_->services()->agent_host); }

  // Online with the tunnel ready and the routed tree cached; the target is `target_port` on
  // 127.0.0.1 (0: the fake's plain listener).
  void go_online_with_tunnel(std::uint16_t target_port = 0) {
    const auto pair = store_signed_in_credential();
    tunnel_.expect_bearer(pair.access_token);
    http_work_.install(tunnel_);
    // Must be in place before auth_restore, because going online fetches the tree. The tree
    // carries this session's device and installation ids, and its target port decides where both
    // routes end.
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(tree_json(session_->device_id(), session_->installation_id(),
                                                          target_port != 0 ? target_port : fake_.http().port())));
    ASSERT_TRUE(call("auth_restore").resolved);
    const std::size_t workers = state_->services()->agent_host->environment().http_worker_count;
    // The public route needs a registered HTTP worker to carry the request back, so the control
    // connection being ready does not suffice.
    run_until([&] { return status().control_state == "ready" && status().http_registered_workers == workers; });
    take_events();
  }

  // For refusals that come as an error object. Any other shape gives an empty object, and the
  // caller's lookup of "code" or "message" then throws.
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().is_object() ? reply.value().as_object() : boost::json::object{};
  }
  std::optional<capture::CaptureRecord> record(const std::string& capture_id) {
    // Two layers are folded into one: a failed lookup and a lookup that finds no record both come
    // back as nullopt.
    auto found = state_->services()->agent_host->request_debugger()->get_record(id(capture_id));
    return found ? *found : std::nullopt;
  }
  // Finds a tunnelled request's record by the id issued with its ticket, since the public route's
  // reply names no capture. Meant to be polled: nullopt means not there yet.
  std::optional<capture::CaptureRecord> record_with_developer_id(const std::string& developer_request_id) {
    const auto summaries = state_->services()->agent_host->request_debugger()->store().list_summaries().value();
    for (const auto& summary : summaries) {
      if (summary.developer_request_id && summary.developer_request_id->to_string() == developer_request_id &&
          summary.status != capture::RequestExecutionStatus::in_progress) {
        return record(summary.capture_id.to_string());
      }
    }
    return std::nullopt;
  }

  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeHttpWork http_work_;  // destroyed before the tunnel
  vuru::test::FakePublicFront front_{http_work_, front_route(), fake_.ca().issue("shop", {std::string(kHost)})};
  // Is handed the front's address, so it is declared after the front and destroyed before it.
  vuru::test::FakeTickets tickets_{fake_, &front_};
};

TEST_F(RequestCommandsTest, LocalDirectExecuteIsCapturedAndReplayedWithItsOrigin) {
  go_online_with_tunnel();
  FakeAnswer answer = FakeAnswer::text("pong");
  answer.headers = {{"X-Answer", "1"}};
  fake_.rest().answer({"GET", "/ping"}, answer);

  const auto executed = call("request_execute", execute_payload("LOCAL_DIRECT", "/ping?a=1", R"([{"name":"X-User","value":"u"}])"));
  ASSERT_TRUE(executed.resolved) << executed.json;
  const auto result = executed.value().as_object();
  EXPECT_EQ(result.at("status_code"), 200);
  // Base64 of "pong", whose 4 bytes are the body_size below.
  EXPECT_EQ(result.at("body_base64"), "cG9uZw==");
  EXPECT_EQ(result.at("body_size"), 4);
  EXPECT_EQ(result.at("execution_route"), "LOCAL_DIRECT");
  // This id is issued together with a ticket, and the direct route asks for none.
  EXPECT_TRUE(result.at("developer_request_id").is_null());
  EXPECT_TRUE(result.at("error_code").is_null());
  const std::string capture_id(result.at("capture_id").as_string());

  const auto listed = call("capture_list", R"({"request":{"offset":0,"limit":10}})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  const auto summary = listed.value().at("items").as_array().at(0).as_object();
  EXPECT_EQ(summary.at("capture_id"), boost::json::value(capture_id));
  EXPECT_EQ(summary.at("execution_route"), "LOCAL_DIRECT");
  EXPECT_EQ(summary.at("request_origin"), "NETWORK_COMPOSER");
  EXPECT_EQ(summary.at("source_kind"), "LOCAL_DEVELOPER");
  EXPECT_EQ(summary.at("billable"), false);

  const auto replayed = call("request_replay", R"({"captureId":")" + capture_id + R"(","executionRoute":"LOCAL_DIRECT"})");
  ASSERT_TRUE(replayed.resolved) << replayed.json;
  const auto replay = record(std::string(replayed.value().at("capture_id").as_string()));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->request_origin, capture::CaptureRequestOrigin::NETWORK_REPLAY);
  // The replay is a record of its own that points back to the capture it was made from.
  EXPECT_EQ(replay->origin_capture_id, id(capture_id));
  EXPECT_EQ(replay->origin_source_ip, "127.0.0.1");
  // Only the first request was given this header by hand, so the replay must have taken it from
  // the capture.
  EXPECT_EQ(fake_.rest().requests().back().header("x-user"), "u");

  // A capture whose request body was cut cannot be replayed exactly.
  capture::CaptureRecordStart start;
  start.request_id = "cut";
  start.method = "POST";
  start.public_path_and_query = "/upload";
  start.project_id = id(kProject);
  start.domain_id = id(kDomain);
  // Three bytes kept of a body of 4096, marked as cut.
  start.request_body = capture::CaptureBody{"abc", 4096, true};
  // The record is begun but never finished, so the refusal rests on the captured request alone and
  // no response is needed for it.
  const auto cut = *state_->services()->agent_host->request_debugger()->begin_record(std::move(start));
  const auto refused = error_of(call("request_replay", R"({"captureId":")" + cut.to_string() + R"(","executionRoute":"LOCAL_DIRECT"})"));
  EXPECT_EQ(refused.at("code"), "CAPTURE_ERROR");
  EXPECT_EQ(refused.at("message"), "原始请求 Body 已被截断，无法精确重放");
  // The nil UUID is well formed, yet it is refused with the message for an invalid one.
  const auto nil = error_of(call("request_replay", R"({"captureId":"00000000-0000-0000-0000-000000000000","executionRoute":"LOCAL_DIRECT"})"));
  EXPECT_EQ(nil.at("message"), "capture_id 不是有效的 UUID");
  // Uses the capture that was replayed successfully above, so only the route can be the reason for
  // the refusal.
  const auto same_domain = error_of(call("request_replay", R"({"captureId":")" + capture_id + R"(","executionRoute":"LOCAL_SAME_DOMAIN"})"));
  EXPECT_EQ(same_domain.at("message"), "同域本机路由由 PAC 批次负责，Composer 请使用本地目标直达");
}

TEST_F(RequestCommandsTest, ReplayedPathsReachTheTargetByteForByteOnBothRoutes) {
  // Records the request line as it came over the wire; a parsed path could hide a change in its
  // escaping.
  vuru::test::RequestLineRecorder target;
  go_online_with_tunnel(target.port());
  tickets_.answer_for(std::string(kProject), "x-vuru-ticket");
  // Counts the request lines over the whole loop, because the recorder's list keeps growing. An
  // origin-form path adds two, one for each route, and any other path adds one: after one of each,
  // the count is 3.
  std::size_t arrived = 0;
  for (const auto& c : vuru::test::kForwardedPaths) {
    SCOPED_TRACE(c.path);
    capture::CaptureRecordStart start;
    start.request_id = "captured-" + std::to_string(arrived);
    start.method = "GET";
    start.public_path_and_query = std::string(c.path);
    start.project_id = id(kProject);
    start.domain_id = id(kDomain);
    const auto captured = *state_->services()->agent_host->request_debugger()->begin_record(std::move(start));
    // Left open inside the route's value; each call below appends the route and closes the JSON.
    const std::string replay = R"({"captureId":")" + captured.to_string() + R"(","executionRoute":")";

    const auto direct = call("request_replay", replay + R"(LOCAL_DIRECT"})");
    ASSERT_TRUE(direct.resolved) << direct.json;
    EXPECT_EQ(direct.value().at("status_code"), 200);
    auto lines = target.wait_for_lines(++arrived);
    ASSERT_EQ(lines.size(), arrived);
    EXPECT_EQ(lines.back(), "GET " + std::string(c.path) + " HTTP/1.1");

    // Through the public front and the tunnel, which admits only origin-form paths.
    const auto tunnelled = call("request_replay", replay + R"(VURU_PUBLIC"})");
    ASSERT_TRUE(tunnelled.resolved) << tunnelled.json;
    if (!c.is_origin_form) {
      // The target must not see this request. The count is not raised, so a line that did slip
      // through would upset the comparison for the next path.
      EXPECT_EQ(tunnelled.value().at("status_code"), 502);
      continue;
    }
    EXPECT_EQ(tunnelled.value().at("status_code"), 200);
    lines = target.wait_for_lines(++arrived);
    ASSERT_EQ(lines.size(), arrived);
    EXPECT_EQ(lines.back(), "GET " + std::string(c.path) + " HTTP/1.1");
  }
}

TEST_F(RequestCommandsTest, PublicReplayGoesThroughTheTicketAndComesBackLinked) {
  go_online_with_tunnel();
  tickets_.answer_for(std::string(kProject), "x-vuru-ticket");
  fake_.rest().answer({"GET", "/ping"}, FakeAnswer::text("pong"));
  // Makes the capture to replay by way of the direct route, so the public front has received
  // nothing when the replay starts.
  const auto local = call("request_execute", execute_payload("LOCAL_DIRECT", "/ping"));
  ASSERT_TRUE(local.resolved) << local.json;
  const std::string origin_capture(local.value().at("capture_id").as_string());

  const auto replayed = call("request_replay", R"({"captureId":")" + origin_capture + R"(","executionRoute":"VURU_PUBLIC"})");
  ASSERT_TRUE(replayed.resolved) << replayed.json;
  const auto result = replayed.value().as_object();
  EXPECT_EQ(result.at("status_code"), 200);
  EXPECT_EQ(result.at("body_base64"), "cG9uZw==");
  EXPECT_EQ(result.at("execution_route"), "VURU_PUBLIC");
  // The capture is made where the tunnel delivers the request, not by the command, so the reply
  // can only be matched through the developer request id.
  EXPECT_TRUE(result.at("capture_id").is_null());
  EXPECT_EQ(result.at("request_id"), result.at("developer_request_id"));

  const auto ticket_requests = tickets_.requests();
  ASSERT_EQ(ticket_requests.size(), 1u);
  // Compares the whole text, so the order of the fields is fixed too. The hash covers the empty
  // body of this GET.
  EXPECT_EQ(ticket_requests[0].body,
            R"({"domain_id":")" + std::string(kDomain) +
                R"(","request_origin":"NETWORK_REPLAY","method":"GET","public_path_and_query":"/ping","body_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","ip_policy_behavior":"ENFORCE"})");
  // True only if the value begins with "Bearer "; a missing header becomes an empty string and
  // fails.
  EXPECT_EQ(ticket_requests[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);
  const auto issued = tickets_.issued();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(result.at("developer_request_id"), boost::json::value(issued[0].developer_request_id));

  const auto arrived = front_.received_headers();
  ASSERT_EQ(arrived.size(), 1u);
  std::vector<std::string> ticket_values;
  std::string host;
  for (const auto& [name, value] : arrived[0]) {
    // Gathers every value under the name, so a ticket sent twice would show as two entries.
    if (same_name(name, "x-vuru-ticket")) ticket_values.push_back(value);
    if (same_name(name, "host")) host = value;
  }
  EXPECT_EQ(ticket_values, std::vector<std::string>{issued[0].ticket});
  EXPECT_EQ(host, kHost);

  std::optional<capture::CaptureRecord> tunnelled;
  // The reply may arrive before the agent has finished its record, so this polls and keeps the
  // record once it is found.
  run_until([&] { return (tunnelled = record_with_developer_id(issued[0].developer_request_id)).has_value(); });
  ASSERT_TRUE(tunnelled);
  EXPECT_EQ(tunnelled->execution_route, capture::CaptureExecutionRoute::VURU_PUBLIC);
  EXPECT_EQ(tunnelled->origin_capture_id, id(origin_capture));
  EXPECT_EQ(tunnelled->origin_source_ip, "127.0.0.1");
  EXPECT_EQ(tunnelled->source_kind, capture::CaptureSourceKind::PUBLIC_REPLAY);

  // A caller header under the ticket's name is replaced by the ticket.
  const auto composed = call("request_execute", execute_payload("VURU_PUBLIC", "/ping", R"([{"name":"X-Vuru-Ticket","value":"mine"}])"));
  ASSERT_TRUE(composed.resolved) << composed.json;
  const auto second = front_.received_headers().back();
  ticket_values.clear();
  for (const auto& [name, value] : second)
    if (same_name(name, "x-vuru-ticket")) ticket_values.push_back(value);
  EXPECT_EQ(ticket_values, std::vector<std::string>{tickets_.issued().back().ticket});
}

TEST_F(RequestCommandsTest, ATicketHeaderThatWouldRewriteTheRequestIsRefused) {
  go_online_with_tunnel();
  // The service itself picks the header name, here one that already has a meaning of its own in
  // the request. The client can refuse only after the ticket has come back, but still before it
  // contacts the front.
  tickets_.answer_for(std::string(kProject), "Authorization");
  const auto refused = error_of(call("request_execute", execute_payload("VURU_PUBLIC", "/ping")));
  EXPECT_EQ(refused.at("code"), "CAPTURE_ERROR");
  EXPECT_EQ(refused.at("message"), "Server 返回了无效 Ticket Header");
  EXPECT_TRUE(front_.received_headers().empty());
}

TEST_F(RequestCommandsTest, PublicRouteNeedsTheOnlineModeAndSendsNothingWithout) {
  // Taken before the commands, so the later comparison shows that not even a ticket was asked for.
  const auto before = fake_.rest().requests().size();
  const auto refused = error_of(call("request_execute", execute_payload("VURU_PUBLIC", "/ping")));
  EXPECT_EQ(refused.at("code"), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(refused.at("category"), "OFFLINE_ACCESS");
  EXPECT_EQ(refused.at("message"), "该Network操作需要连接Server");
  EXPECT_EQ(refused.at("retryable"), true);
  // "nope" is no UUID, yet the answer is about the online mode: that check comes before the id is
  // looked at.
  const auto replay = error_of(call("request_replay", R"({"captureId":"nope","executionRoute":"VURU_PUBLIC"})"));
  EXPECT_EQ(replay.at("code"), "ONLINE_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(fake_.rest().requests().size(), before);
  EXPECT_TRUE(front_.received_headers().empty());

  // A payload with missing fields is rejected with a bare string and not an error object, so
  // error_of is not used here.
  const auto malformed = call("request_execute", R"({"request":{"project_id":"x"}})");
  EXPECT_FALSE(malformed.resolved);
  EXPECT_TRUE(malformed.value().is_string());
}

}  // namespace request_cases
}  // namespace vuru::desktop::test
