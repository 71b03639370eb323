// The project commands end to end: the agent on the fake tunnel, the fake's stateful control
// plane, and its public front routing by Host. A group, a project in it, a domain, a loopback
// target and the activation bring a public request to the local target; the stop ends that.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_projects.hpp"
#include "tests/fake_service/fake_public_front.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

namespace vuru::desktop::test {
namespace project_tunnel_cases {

// Drives the project commands through the desktop shell and posts plain HTTP requests at the fake
// public front to see whether they reach a loopback target. The fixture joins the session's fake
// service, a stateful project control plane, a fake tunnel and the front, which asks the control
// plane where a host name leads. Each write through the helper must leave reply, event and control
// plane at one revision, and the next payload quotes that revision, so writes go strictly one
// after another. Between a command and a look at its effect, the tests wait for the agent to catch
// up.
struct FrontAnswer {
  unsigned status = 0;
  std::string error_code;
  std::string body;
};

// Blocks the calling thread on an io_context of its own, so the front and the agent have to make
// progress on other threads meanwhile. A failed connect or write throws and ends the test.
FrontAnswer send_to_front(std::uint16_t port, const std::string& host, const std::string& target, std::string body) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::connection, "close");
  request.set(http::field::content_type, "text/plain");
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  http::read(socket, buffer, response, ec);
  // Without the error code header the lookup gives an empty string, so error_code is empty for an
  // ordinary answer.
  return {response.result_int(), std::string(response[vuru::test::kFakeErrorCodeHeader]), response.body()};
}

class ProjectTunnelTest : public AppStateTest {
 protected:
  // Members are built before this body runs, so the tunnel already has its endpoint, and the base
  // SetUp finds it set.
  ProjectTunnelTest() { grpc_endpoint_ = tunnel_.endpoint(); }
  void SetUp() override {
    AppStateTest::SetUp();
    // Built here and not as a plain member because it takes the session, which is used only after
    // the base SetUp. The tree starts at revision 7, the number the second test expects first.
    projects_.emplace(fake_, *session_, 7);
    projects_->attach_tunnel(&tunnel_);
    front_.set_resolver(projects_->resolver());
  }
  void TearDown() override {
    front_.set_resolver({});  // the fake control plane goes first
    // Stops the agent while the tunnel and the front, which are members, still exist.
    if (state_) run(stop());
  }
  boost::asio::awaitable<void> stop() { (void)co_await lifecycle::stop_agent(*state_->services()->agent_host); }
  lifecycle::AgentStatusSnapshot status() const { return lifecycle::agent_status(*state_->services()->agent_host); }

  // A write that must come back synchronized with the fake's new revision, also on the event.
  boost::json::object write(std::string_view name, const std::string& payload) {
    const auto reply = call(name, payload);
    // An ASSERT cannot stand in a function that returns a value, so a refusal is recorded here and
    // an empty object returned. A caller that then asks for "value" throws, which ends its test.
    EXPECT_TRUE(reply.resolved) << name << " " << reply.json;
    if (!reply.resolved) return {};
    const auto sync = reply.value().at("project_tree_sync");
    EXPECT_EQ(sync.at("status"), "synchronized") << name;
    EXPECT_EQ(sync.at("project_tree").at("config_revision").to_number<std::uint64_t>(), projects_->config_revision()) << name;
    bool broadcast = false;
    // More than one tree event may be waiting; one that carries the current revision is enough.
    for (const auto& e : of_kind(take_events(), events::EventKind::project_tree))
      broadcast = broadcast || e.payload.at("config_revision").to_number<std::uint64_t>() == projects_->config_revision();
    EXPECT_TRUE(broadcast) << name;
    return reply.value().as_object();
  }
  // Read from the fake at the moment a payload is built. A payload built before an earlier write
  // has finished would quote a stale revision.
  std::string revision() const { return std::to_string(projects_->config_revision()); }
  // The local target is the fake service's own HTTP port, so its hits stand in the same request
  // log as the API calls.
  std::size_t target_hits() { return count("POST", "/hook"); }

  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeHttpWork http_work_;  // destroyed before the tunnel
  // Holds a reference to http_work_, so it is declared after it. The empty route is only a start;
  // SetUp puts the resolver in its place.
  vuru::test::FakePublicFront front_{http_work_, vuru::test::FrontRoute{}};
  std::optional<vuru::test::FakeProjects> projects_;
};

TEST_F(ProjectTunnelTest, ActivatedProjectServesItsDomainUntilStopped) {
  const auto pair = store_signed_in_credential();
  session_->answer_refreshes_live();
  // The pair is the one the refresh inside auth_restore hands out, so the tunnel must know its
  // access token before the restore.
  tunnel_.expect_bearer(pair.access_token);
  http_work_.install(tunnel_);
  fake_.rest().answer({"POST", "/hook"}, FakeAnswer::text("hooked", 200));
  ASSERT_TRUE(call("auth_restore").resolved);
  const std::size_t workers = state_->services()->agent_host->environment().http_worker_count;
  // Ready control alone is not enough: public requests travel over the HTTP workers, so all of
  // them must be registered first.
  run_until([&] { return status().control_state == "ready" && status().http_registered_workers == workers; });
  // Drops the events of the start, so that the first write looks at its own.
  take_events();

  const auto group = write("group_create", R"({"request":{"expected_config_revision":)" + revision() +
                                               R"(,"name":"团队","sort_order":0}})");
  const std::string group_id(group.at("value").at("id").as_string());
  const auto project = write("project_create", R"({"request":{"expected_config_revision":)" + revision() +
                                                   R"(,"group_id":")" + group_id +
                                                   R"(","name":"商店","slug":"shop","enabled":true,"sort_order":0}})");
  const std::string project_id(project.at("value").at("id").as_string());
  const auto domain = write("domain_create", R"({"projectId":")" + project_id + R"(","request":{"expected_config_revision":)" +
                                                 revision() +
                                                 R"(,"domain_slug":"shop","is_primary":true,"upstream_path_prefix":"","upstream_host_mode":1}})");
  const std::string hostname(domain.at("value").at("hostname").as_string());
  // This request is an array read by position: the revision comes first, the host third and the
  // port fourth.
  write("project_target_upsert", R"({"projectId":")" + project_id + R"(","request":[)" + revision() + R"(,1,"127.0.0.1",)" +
                                     std::to_string(fake_.http().port()) + R"(,false,true]})");

  // Counted before the command, because its own refresh may be over when the call returns. With 5
  // fetches logged here, the wait below ends at 7.
  const auto trees_before_activation = count("GET", "/api/v1/project-tree");
  write("project_activate", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" + revision() + "}");
  // The command's own refresh, then the agent's after the activation event.
  run_until([&] { return count("GET", "/api/v1/project-tree") >= trees_before_activation + 2; });
  // Comparing the whole list also shows that the four writes before the activation sent no event.
  EXPECT_EQ(projects_->sent_events(), std::vector<std::string>{"activated " + project_id});

  const auto served = send_to_front(front_.port(), hostname, "/hook?x=1", "payload");
  EXPECT_EQ(served.status, 200u) << served.error_code << " " << served.body;
  EXPECT_EQ(served.body, "hooked");
  // Without this count the loop below would pass even if no request had reached the target.
  ASSERT_EQ(target_hits(), 1u);
  for (const auto& r : fake_.rest().requests()) {
    if (r.path != "/hook") continue;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.query, "x=1");
    EXPECT_EQ(r.body, "payload");
  }
  EXPECT_EQ(send_to_front(front_.port(), "other.vuru.test", "/hook", "").status, 404u);

  const auto trees_before_stop = count("GET", "/api/v1/project-tree");
  write("project_stop", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" + revision() + "}");
  run_until([&] { return count("GET", "/api/v1/project-tree") >= trees_before_stop + 2; });
  const auto refused = send_to_front(front_.port(), hostname, "/hook", "again");
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(refused.error_code, "PROJECT_NOT_ACTIVE_ON_DEVICE");
  // Still the one hit from before: neither the unknown host nor the stopped project let a request
  // through.
  EXPECT_EQ(target_hits(), 1u);

  // A stale revision changes nothing and sends no event.
  const auto events_before = projects_->sent_events().size();
  // Revision 1 lies below the starting 7, so it is stale however many writes came before.
  EXPECT_FALSE(call("project_activate", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":1})").resolved);
  EXPECT_EQ(projects_->sent_events().size(), events_before);
}

// The tree moves on through the client's own writes (each refreshes the cache, and routing
// follows it); the service then announces the new revision, which the agent finds current. The
// agent status reports the revision the agent acts on, not the one it had when it became ready.
TEST_F(ProjectTunnelTest, AgentStatusReportsTheRevisionTheTreeMovedTo) {
  const auto pair = store_signed_in_credential();
  session_->answer_refreshes_live();
  tunnel_.expect_bearer(pair.access_token);
  ASSERT_TRUE(call("auth_restore").resolved);
  run_until([&] { return status().control_state == "ready"; });
  EXPECT_EQ(status().applied_config_revision, 7u);
  take_events();

  for (const char* name : {"团队", "运维"}) {
    write("group_create", R"({"request":{"expected_config_revision":)" + revision() + R"(,"name":")" + name +
                              R"(","sort_order":0}})");
  }
  const std::uint64_t moved_to = projects_->config_revision();
  // Two groups, one revision each: 7 to 8 to 9.
  ASSERT_EQ(moved_to, 9u);
  ASSERT_TRUE(tunnel_.send(vuru::test::config_changed(moved_to)));
  ASSERT_TRUE(tunnel_.wait_for([&](const auto& logs) {
    for (const auto& r : logs.back().config_apply_results())
      if (r.config_revision() == moved_to && r.applied()) return true;
    return false;
  }));
  // The result sent over the tunnel and the agent's status are seen separately, so the status gets
  // its own wait.
  run_until([&] { return status().applied_config_revision == moved_to; });
  EXPECT_EQ(status().applied_config_revision, moved_to);
  EXPECT_EQ(status().control_state, "ready");
}

}  // namespace project_tunnel_cases
}  // namespace vuru::desktop::test
