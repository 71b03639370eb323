// The project, group, domain and target writes and project_tree_get through the desktop shell
// against the fake's stateful control plane: the tree report and broadcast after each write,
// revision conflicts, the revision query of every delete, the argument and target checks before
// anything is sent, and the local follow-ups through a scripted content interface.

#include <boost/json.hpp>

#include "desktop/app_state/project_content.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_projects.hpp"

namespace vuru::desktop::test {
namespace project_command_cases {

// A well-formed UUID that no test creates: it passes the identifier checks, so a request naming it
// gets as far as the fake and comes back as NOT_FOUND. The routing test uses it as the domain id
// too.
constexpr std::string_view kMissingProject = "0193a4b0-0000-7000-8000-0000000000f1";

// Answers the follow-ups as the test scripts them and logs every call.
class ScriptedContent final : public ProjectContentControl {
 public:
  // One entry per call in the order made, a verb and then the slug or the project id, as in
  // "ensure shop". Tests compare the whole list or its last entry.
  std::vector<std::string> calls;
  // Stays in force until a test resets it, so while it is set each preparation fails, not just the
  // next one.
  std::optional<core::CoreError> prepare_failure;
  // Wins over `removal`: while this is set, a purge returns the error and the scripted removal is
  // not looked at.
  std::optional<core::CoreError> purge_failure;
  ProjectDirectoryRemoval removal;

  // The call is logged before the scripted failure is returned, so an attempt that fails still
  // shows in `calls`. The tree test relies on this to see that the second project was tried after
  // the first one failed.
  boost::asio::awaitable<core::CoreResult<void>> ensure_project_directory(core::Uuid, ProjectDirectoryEntry project) override {
    calls.push_back("ensure " + project.slug);
    if (prepare_failure) co_return *prepare_failure;
    co_return core::CoreResult<void>{};
  }
  boost::asio::awaitable<core::CoreResult<ProjectDirectoryRemoval>> purge_deleted_project(core::Uuid,
                                                                                          core::Uuid project) override {
    calls.push_back("purge " + project.to_string());
    if (purge_failure) co_return *purge_failure;
    co_return removal;
  }
  // Has no result to script: an eviction can only be observed through the log.
  void evict_project_cache(core::Uuid, core::Uuid project) override { calls.push_back("evict " + project.to_string()); }
};

// Puts a stateful control plane behind the shell and gives the tests a way to run a write and
// check its two outcomes together, the report in the reply and the broadcast event. Each accepted
// write raises the fake's revision by one, so a payload must be built with the revision current at
// that moment.
class ProjectCommandsTest : public AppStateTest {
 protected:
  // The base has to run first, because the control plane is built from its fake and its session.
  // The revision starts at 7, which is why payloads with a literal revision begin there.
  void SetUp() override {
    AppStateTest::SetUp();
    projects_.emplace(fake_, *session_, 7);
  }

  // For calls expected to be refused. The shell may also reject with a bare string, which gives an
  // empty object here, so a following `at("code")` or `at("message")` throws and fails the test.
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().is_object() ? reply.value().as_object() : boost::json::object{};
  }
  // Counts recorded requests other than GET whose path begins with the prefix; `rfind(..., 0) ==
  // 0` is a starts-with test. The count runs from the start of the test, so callers compare two
  // readings instead of expecting zero.
  std::size_t writes() {
    std::size_t n = 0;
    for (const auto& r : fake_.rest().requests()) n += (r.path.rfind("/api/v1/project", 0) == 0 && r.method != "GET") ? 1 : 0;
    return n;
  }
  // Takes the pending events, so a second call sees only what came in between. Events of other
  // kinds taken along the way are dropped; a test that needs those must read them first.
  std::vector<std::uint64_t> tree_event_revisions() {
    std::vector<std::uint64_t> out;
    for (const auto& e : of_kind(take_events(), events::EventKind::project_tree))
      out.push_back(e.payload.at("config_revision").to_number<std::uint64_t>());
    return out;
  }
  // Runs a write and checks the synchronized report and the broadcast of the new revision.
  boost::json::object synced(std::string_view name, const std::string& payload) {
    // Read before the call, since the write itself moves the revision. The first group_create
    // sends 7, and both the report and the event must then carry 8.
    const auto before = projects_->config_revision();
    const auto reply = call(name, payload);
    EXPECT_TRUE(reply.resolved) << name << " " << reply.json;
    // The expectation above does not end the function, so a refused call has to leave here before
    // its reply is read as a success object.
    if (!reply.resolved) return {};
    const auto object = reply.value().as_object();
    const auto& sync = object.at("project_tree_sync").as_object();
    EXPECT_EQ(sync.at("status"), "synchronized") << name;
    EXPECT_EQ(sync.at("project_tree").at("config_revision").to_number<std::uint64_t>(), before + 1) << name;
    EXPECT_TRUE(sync.at("message").is_null());
    // Comparing the whole list checks for exactly one event as well as its revision, and leaves
    // none pending for the next write.
    EXPECT_EQ(tree_event_revisions(), std::vector<std::uint64_t>{before + 1}) << name;
    return object;
  }
  // The current revision as text, ready to be spliced into a JSON payload. It must be asked for
  // again before each write.
  std::string revision() const { return std::to_string(projects_->config_revision()); }

  // Optional so that construction can wait for SetUp, when the session it needs exists.
  std::optional<vuru::test::FakeProjects> projects_;
};

// Walks one project through its whole life, each step sending the revision the previous one
// produced: group 7, project 8, domain 9, routing 10, target 11, activate 12, stop 13, then the
// deletes 14, 15 and 16. Adding or moving a step shifts the numbers after it, including the
// literal 10 in the PATCH check.
TEST_F(ProjectCommandsTest, WritesReportTheRefreshedTreeAndBroadcastIt) {
  go_online();
  const auto group = synced("group_create", R"({"request":{"expected_config_revision":)" + revision() +
                                                R"(,"name":"团队","sort_order":0}})");
  const std::string group_id(group.at("value").at("id").as_string());
  const auto project = synced("project_create", R"({"request":{"expected_config_revision":)" + revision() +
                                                    R"(,"group_id":")" + group_id +
                                                    R"(","name":" 商店 ","slug":"shop","enabled":true,"sort_order":2}})");
  // The surrounding spaces come back unchanged, so the name was not trimmed on the way.
  EXPECT_EQ(project.at("value").at("name"), " 商店 ");
  EXPECT_EQ(std::string(project.at("value").at("group_id").as_string()), group_id);
  const std::string project_id(project.at("value").at("id").as_string());
  const auto domain = synced("domain_create", R"({"projectId":")" + project_id + R"(","request":{"expected_config_revision":)" +
                                                  revision() +
                                                  R"(,"domain_slug":"shop-api","is_primary":true,"upstream_path_prefix":"","upstream_host_mode":1}})");
  // The hostname is the requested slug joined to the project host suffix, not a value the request
  // supplied.
  EXPECT_EQ(domain.at("value").at("hostname"), "shop-api.vuru.test");
  const std::string domain_id(domain.at("value").at("id").as_string());

  // Each routing member is a tagged state, so "leave alone" and "set to null" stay distinct. Only
  // is_primary has a value here, and only it may appear in the body checked below.
  const auto routed = synced("domain_update_routing", R"({"projectId":")" + project_id + R"(","domainId":")" + domain_id +
                                                          R"(","request":{"expected_config_revision":)" + revision() +
                                                          R"(,"upstream_path_prefix":{"state":"unset"},"upstream_host_mode":{"state":"unset"},)"
                                                          R"("upstream_host_value":{"state":"unset"},"is_primary":{"state":"value","value":false}}})");
  EXPECT_EQ(routed.at("value").at("is_primary"), false);
  // The request is given as an array, whose members are read by position: revision, scheme, host,
  // port, tls_verify, enabled. Here that is 11, 1, "localhost", 8080, false, true.
  const auto target = synced("project_target_upsert", R"({"projectId":")" + project_id + R"(","request":[)" + revision() +
                                                          R"(,1,"localhost",8080,false,true]})");
  EXPECT_EQ(target.at("value").at("device_config").at("target_port"), 8080);
  const auto active = synced("project_activate",
                             R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" + revision() + "}");
  EXPECT_EQ(active.at("value").at("activation").at("status"), 2);
  const auto stopped = synced("project_stop",
                              R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" + revision() + "}");
  EXPECT_EQ(stopped.at("value").at("activation").at("status"), 3);

  // The project goes last because the other two deletes address something inside it.
  for (const std::string name : {"project_target_delete", "domain_delete", "project_delete"}) {
    std::string payload = R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" + revision();
    // Only the domain delete names a second identifier. The payload is still open at this point;
    // its closing brace is added in the call.
    if (name == "domain_delete") payload += R"(,"domainId":")" + domain_id + "\"";
    const auto deleted = synced(name, payload + "}");
    EXPECT_TRUE(deleted.at("value").is_null()) << name;
  }
  // Every delete carried the revision as its one query pair.
  std::size_t deletes = 0;
  for (const auto& r : fake_.rest().requests()) {
    if (r.method != "DELETE") continue;
    ++deletes;
    EXPECT_EQ(r.query.rfind("expected_config_revision=", 0), 0u) << r.path;
  }
  // Keeps the loop above from passing without having looked at a single delete.
  EXPECT_EQ(deletes, 3u);
  // The PATCH body holds the revision and the one member set.
  for (const auto& r : fake_.rest().requests()) {
    if (r.method == "PATCH") {
      // 10 is the revision after the group, project and domain writes (7 + 3). The three unset
      // members are absent from the body, not sent as null.
      EXPECT_EQ(r.body, R"({"expected_config_revision":10,"is_primary":false})");
    }
  }
  EXPECT_TRUE(projects_->tree().projects.empty());
  expect_clean_audit();
}

TEST_F(ProjectCommandsTest, StaleRevisionIsAConflictWithoutRefreshOrEvent) {
  go_online();
  // The sign-in loads a tree of its own, so the check is against this count and not against zero.
  const auto trees_before = count("GET", "/api/v1/project-tree");
  // The fake stands at 7, so 3 is stale though well formed, and the refusal comes from the service
  // as a 409.
  const auto conflict = error_of(call("group_create", R"({"request":{"expected_config_revision":3,"name":"g","sort_order":0}})"));
  EXPECT_EQ(conflict.at("code"), "CONFIG_REVISION_CONFLICT");
  EXPECT_EQ(conflict.at("category"), "REVISION_CONFLICT");
  EXPECT_EQ(conflict.at("status"), 409);
  EXPECT_EQ(count("GET", "/api/v1/project-tree"), trees_before);
  EXPECT_TRUE(tree_event_revisions().empty());
  // Still 7: the refused write changed nothing at the service.
  EXPECT_EQ(projects_->config_revision(), 7u);
}

TEST_F(ProjectCommandsTest, AFailedRefreshIsReportedAndNotBroadcast) {
  go_online();
  // Queued after going online, or the sign-in's own tree load would use up the answer. It is then
  // met by the refresh that follows the write.
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"}, FakeAnswer::json(R"({"code":"DOWN","message":"down"})", 503));
  const auto reply = call("group_create", R"({"request":{"expected_config_revision":7,"name":"g","sort_order":0}})");
  // The write had already succeeded, so the call resolves and the refresh failure appears only
  // inside the sync report.
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto sync = reply.value().at("project_tree_sync").as_object();
  EXPECT_EQ(sync.at("status"), "failed");
  EXPECT_TRUE(sync.at("project_tree").is_null());
  // Only the fixed opening is compared; the rest of the message is left open.
  EXPECT_EQ(std::string(sync.at("message").as_string()).rfind("操作已经成功，但刷新本地项目树失败：", 0), 0u);
  EXPECT_TRUE(tree_event_revisions().empty());
}

TEST_F(ProjectCommandsTest, TargetHostsAreCheckedBeforeAnythingIsSent) {
  go_online();
  const std::string project = std::string(kMissingProject);
  // Builds a request that is valid apart from the arguments varied. The project does not exist, so
  // NOT_FOUND means the checks were passed and the request was sent, while INVALID_CONFIG means it
  // was stopped before that.
  const auto upsert = [&](std::string_view host, std::uint32_t scheme = 1, std::uint32_t port = 80) {
    boost::json::object request{{"expected_config_revision", 7}, {"target_scheme", scheme}, {"target_host", host},
                                {"target_port", port},          {"tls_verify", true},      {"enabled", true}};
    boost::json::object payload{{"projectId", project}, {"request", request}};
    return call("project_target_upsert", boost::json::serialize(payload));
  };
  for (std::string_view host : {"localhost", "LOCALHOST", "127.0.0.5", "172.31.255.255", "fd12::1", "::1", "10.1.2.3"}) {
    const auto passed = error_of(upsert(host));  // the project is unknown to the fake: its 404
    EXPECT_EQ(passed.at("code"), "NOT_FOUND") << host;
  }
  // Read after the accepted hosts, since each of those did send a write.
  const auto sent = writes();
  for (std::string_view host : {"172.32.0.1", "fe80::1%3", "fe80::1", " 127.0.0.1", "example.org", "", "203.0.113.5"}) {
    const auto refused = error_of(upsert(host));
    EXPECT_EQ(refused.at("code"), "INVALID_CONFIG") << host;
    EXPECT_EQ(refused.at("message"), "目标Host只允许localhost或明确的本机/私有网络IP") << host;
  }
  // Host and scheme are both wrong here, and the scheme is what gets reported, so it is checked
  // before the host.
  EXPECT_EQ(error_of(upsert("example.org", 3)).at("message"), "目标协议只能是HTTP或HTTPS");
  // Port 0 fits the argument type and is caught by the command's own range check, which is why it
  // has a message to compare.
  EXPECT_EQ(error_of(upsert("localhost", 1, 0)).at("message"), "目标端口必须在1到65535之间");
  EXPECT_EQ(writes(), sent);
  // 65536 and a missing member never reach the command body.
  EXPECT_FALSE(upsert("localhost", 1, 65536).resolved);
  EXPECT_EQ(writes(), sent);
}

TEST_F(ProjectCommandsTest, IdentifiersAndArgumentsAreRefusedFirst) {
  go_online();
  const auto sent = writes();
  // Well formed as a UUID, yet refused as an identifier with the same message as unparsable text.
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(error_of(call("project_activate", R"({"projectId":")" + nil + R"(","expectedConfigRevision":7})")).at("message"),
            "project_id 不是有效的 UUID");
  // Both identifiers are bad; the message names the project, so that one is checked first.
  EXPECT_EQ(error_of(call("domain_delete", R"({"projectId":"x","domainId":"y","expectedConfigRevision":7})")).at("message"),
            "project_id 不是有效的 UUID");
  EXPECT_EQ(error_of(call("domain_delete", R"({"projectId":")" + std::string(kMissingProject) + R"(","domainId":")" + nil +
                                                R"(","expectedConfigRevision":7})"))
                .at("message"),
            "domain_id 不是有效的 UUID");
  // An empty group_id counts as a bad identifier, not as "no group"; leaving the member out is how
  // a project is created without one.
  EXPECT_EQ(error_of(call("project_create", R"({"request":{"expected_config_revision":7,"group_id":"","name":"n","slug":"s-1","enabled":true,"sort_order":0}})"))
                .at("message"),
            "group_id 不是有效的 UUID");
  EXPECT_EQ(error_of(call("group_create", R"({"request":{"expected_config_revision":7,"parent_id":")" + nil +
                                              R"(","name":"","sort_order":0}})"))
                .at("message"),
            "parent_id 不是有效的 UUID");
  // Spliced in as raw JSON: a negative number, a fraction and a null, none of which can become an
  // unsigned revision.
  for (std::string_view revision : {"-1", "1.5", "null"}) {
    const auto refused = call("project_stop", R"({"projectId":")" + std::string(kMissingProject) +
                                                  R"(","expectedConfigRevision":)" + std::string(revision) + "}");
    EXPECT_FALSE(refused.resolved);
    EXPECT_TRUE(refused.value().is_string()) << refused.json;  // the shell's own text, no CommandError
  }
  EXPECT_EQ(error_of(call("project_create", R"({"request":{"expected_config_revision":7,"name":"n","slug":"Shop","enabled":true,"sort_order":0}})"))
                .at("message"),
            "项目Slug必须以小写字母或数字开头");
  EXPECT_EQ(writes(), sent);
}

TEST_F(ProjectCommandsTest, RoutingUpdateChecksComeBeforeTheRequest) {
  go_online();
  // Deliberately unfinished JSON: it stops inside the request object after a comma, and each use
  // appends the four routing members and the two closing braces.
  const std::string ids = R"({"projectId":")" + std::string(kMissingProject) + R"(","domainId":")" +
                          std::string(kMissingProject) + R"(","request":{"expected_config_revision":7,)";
  const auto unset = std::string(R"({"state":"unset"})");
  const auto null = std::string(R"({"state":"null"})");
  // Takes JSON text, not a plain value, so a string needs its own quotes: `value(R"("api")")`
  // beside `value("4")`.
  const auto value = [](std::string v) { return R"({"state":"value","value":)" + v + "}"; };
  // The first four members are the JSON for prefix, mode, custom host and primary flag, in that
  // order; the last is the exact message expected.
  struct Case {
    std::string prefix, mode, host, primary;
    std::string_view message;
  };
  // The first row sets nothing at all. The next six have a single offending member each, and the
  // last two pair a mode with a custom host state that contradicts it: 2 with a host given, 3 with
  // the host cleared.
  const Case cases[] = {
      {unset, unset, unset, unset, "域名路由修改请求至少需要提供一个修改字段"},
      {null, unset, unset, unset, "路径前缀不能设置为null；清空前缀请使用空字符串"},
      {value(R"("api")"), unset, unset, unset, "路径前缀必须以/开头"},
      {unset, null, unset, unset, "Host策略不能显式设置为null"},
      {unset, value("4"), unset, unset, "Host策略必须是1、2或3"},
      {unset, unset, value(R"("local host")"), unset, "自定义Host格式无效"},
      {unset, unset, unset, null, "主域名状态不能显式设置为null"},
      {unset, value("2"), value(R"("127.0.0.1:8080")"), unset, "切换到非CUSTOM Host策略时不能同时设置自定义Host"},
      {unset, value("3"), null, unset, "切换到CUSTOM Host策略时不能同时清空自定义Host"},
  };
  const auto sent = writes();
  for (const auto& c : cases) {
    const auto refused = error_of(call("domain_update_routing", ids + R"("upstream_path_prefix":)" + c.prefix +
                                                                   R"(,"upstream_host_mode":)" + c.mode +
                                                                   R"(,"upstream_host_value":)" + c.host +
                                                                   R"(,"is_primary":)" + c.primary + "}}"));
    EXPECT_EQ(std::string_view(refused.at("message").as_string()), c.message);
  }
  EXPECT_EQ(writes(), sent);
  // Mode 1 with the custom Host cleared passes the checks (the fake then answers for the domain).
  const auto passed = error_of(call("domain_update_routing", ids + R"("upstream_path_prefix":)" + unset +
                                                                R"(,"upstream_host_mode":)" + value("1") +
                                                                R"(,"upstream_host_value":)" + null + R"(,"is_primary":)" +
                                                                unset + "}}"));
  EXPECT_EQ(passed.at("code"), "NOT_FOUND");
  // The PATCH is still the last request on record, because a write the service refuses is not
  // followed by a tree refresh.
  const auto patch = fake_.rest().requests().back();
  // Shows both treatments side by side: the unset prefix and primary flag are left out, while the
  // cleared host is sent as an explicit null.
  EXPECT_EQ(patch.body, R"({"expected_config_revision":7,"upstream_host_mode":1,"upstream_host_value":null})");
}

// Adds the scripted content interface to the control plane above, so a test can see which local
// steps follow a write and make them fail.
class ProjectFollowUpTest : public ProjectCommandsTest {
 protected:
  // Installed before any test goes online, so the tree load at sign-in already runs against the
  // script.
  void SetUp() override {
    ProjectCommandsTest::SetUp();
    install_project_content(state_, content_);
  }
  // The test keeps its own handle to the installed object; changing a field between calls changes
  // how the next follow-up answers.
  std::shared_ptr<ScriptedContent> content_ = std::make_shared<ScriptedContent>();
};

// One chain of writes from revision 7: create, stop, delete, create, delete, create, delete, the
// last sending 13. Each literal revision depends on the accepted writes before it, so a step
// cannot be added or dropped without renumbering the rest.
TEST_F(ProjectFollowUpTest, FollowUpsRunAfterTheBroadcastAndOnlyWarn) {
  auto& content = content_;
  go_online();
  EXPECT_TRUE(content->calls.empty());  // the sign-in's tree holds no project

  const auto created = call("project_create", R"({"request":{"expected_config_revision":7,"name":"n","slug":"shop","enabled":true,"sort_order":0}})");
  ASSERT_TRUE(created.resolved) << created.json;
  const std::string project_id(created.value().at("value").at("id").as_string());
  EXPECT_EQ(content->calls, std::vector<std::string>{"ensure shop"});
  // Also empties the event queue, so the next check covers only the stop and the delete.
  EXPECT_TRUE(notifications(take_events()).empty());

  // A pending removal warns once; a removal with nothing left behind does not.
  content->removal.pending = true;
  ASSERT_TRUE(call("project_stop", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":8})").resolved);
  // A stop drops the project's cache and leaves its documents alone; the purge comes only with the
  // delete.
  EXPECT_EQ(content->calls.back(), "evict " + project_id);
  ASSERT_TRUE(call("project_delete", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":9})").resolved);
  EXPECT_EQ(content->calls.back(), "purge " + project_id);
  EXPECT_EQ(notifications(take_events()),
            std::vector<std::string>{"warning PROJECT_LOCAL_DOCUMENT_CLEANUP_PENDING 项目已删除，本机残留文档将在目录可用时继续清理"});

  const auto second = call("project_create", R"({"request":{"expected_config_revision":10,"name":"n","slug":"two","enabled":true,"sort_order":0}})");
  ASSERT_TRUE(second.resolved);
  const std::string second_id(second.value().at("value").at("id").as_string());
  // Back to a default removal, as the pending flag would otherwise carry over into this delete.
  content->removal = {};
  ASSERT_TRUE(call("project_delete", R"({"projectId":")" + second_id + R"(","expectedConfigRevision":11})").resolved);
  EXPECT_TRUE(notifications(take_events()).empty());

  // The create must still resolve with this set: the project exists at the service by then, and
  // the local failure is worth only a warning.
  content->prepare_failure = core::CoreError::io(std::errc::permission_denied, "denied");
  const auto third = call("project_create", R"({"request":{"expected_config_revision":12,"name":"n","slug":"three","enabled":true,"sort_order":0}})");
  ASSERT_TRUE(third.resolved) << third.json;
  const auto prepare = notifications(take_events());
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0].rfind("warning PROJECT_CONTENT_DIRECTORY_PREPARE_FAILED 项目已创建，但本机文档目录暂未准备完成：", 0), 0u);

  const std::string third_id(third.value().at("value").at("id").as_string());
  content->purge_failure = core::CoreError::content_workspace("CONTENT_WORKSPACE_LOCK_FAILED", "内容工作空间操作锁已经损坏");
  // Resolves although the purge fails, for the same reason: the delete at the service is already
  // done.
  ASSERT_TRUE(call("project_delete", R"({"projectId":")" + third_id + R"(","expectedConfigRevision":13})").resolved);
  const auto warned = notifications(take_events());
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].rfind("warning PROJECT_LOCAL_DOCUMENT_CLEANUP_FAILED 项目已删除，但本机文档清理暂未完成：", 0), 0u);

  // A stale write runs no follow-up.
  const auto calls = content->calls.size();
  EXPECT_FALSE(call("project_delete", R"({"projectId":")" + third_id + R"(","expectedConfigRevision":1})").resolved);
  EXPECT_EQ(content->calls.size(), calls);
}

TEST_F(ProjectFollowUpTest, AServiceSlugReachesTheWorkspaceOnlyInItsDirectoryForm) {
  auto& content = content_;
  go_online();
  content->calls.clear();  // the sign-in's tree load
  // The service answers a project whose slug would climb out of the workspace.
  fake_.rest().enqueue({"POST", "/api/v1/projects"},
                       FakeAnswer::json(R"({"id":"0193a4b0-0000-7000-8000-0000000000c1","group_id":null,"name":"n","slug":"../x",)"
                                        R"("enabled":true,"status":1,"restricted_reason":null,"revision":1,"sort_order":0,)"
                                        R"("domains":[],"activation":{"device_id":null,"generation":0,"status":3,)"
                                        R"("activated_at":null,"stopped_at":null,"last_error_code":null,"last_error_message":null},)"
                                        R"("device_config":null,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})",
                                        201));
  // The request's slug is valid and passes the local check; the unusual one arrives in the answer.
  // The log below reads "ensure x", not "ensure ok", so the follow-up works from the answer's slug
  // after reducing it.
  const auto created = call("project_create", R"({"request":{"expected_config_revision":7,"name":"n","slug":"ok","enabled":true,"sort_order":0}})");
  ASSERT_TRUE(created.resolved) << created.json;
  EXPECT_EQ(content->calls, std::vector<std::string>{"ensure x"});
  EXPECT_TRUE(notifications(take_events()).empty());
  content->calls.clear();

  // In a tree, each project is prepared on its own: one that fails is named in one warning and
  // the next still gets its folder.
  const auto tree_project = [](const char* id, const char* name, const char* slug) {
    return std::string(R"({"id":")") + id + R"(","group_id":null,"name":")" + name + R"(","slug":")" + slug +
           R"(","enabled":true,"status":1,"restricted_reason":null,"revision":1,"sort_order":0,)"
           R"("domains":[],"activation":{"device_id":null,"generation":0,"status":3,)"
           R"("activated_at":null,"stopped_at":null,"last_error_code":null,"last_error_message":null},)"
           R"("device_config":null,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})";
  };
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"},
                       FakeAnswer::json(R"({"config_revision":99,"project_host_suffix":"vuru.test","groups":[],"projects":[)" +
                                        tree_project("0193a4b0-0000-7000-8000-0000000000c1", "Climber", "../x") + "," +
                                        tree_project("0193a4b0-0000-7000-8000-0000000000c2", "My API", "My API_v2!") +
                                        R"(],"devices":[{"id":")" + session_->device_id() + R"(","installation_id":")" +
                                        session_->installation_id() +
                                        R"(","name":"dev","status":1,"online":true,"is_current":true,"last_seen_at":null}]})"));
  content->prepare_failure = core::CoreError::io(std::errc::permission_denied, "denied");
  // The refresh flag is needed: without it the cached tree would answer and the queued one would
  // stay unread.
  const auto tree = call("project_tree_get", R"({"refresh":true})");
  ASSERT_TRUE(tree.resolved) << tree.json;
  // The directory form of "My API_v2!" is lower case, with the space and the underscore turned
  // into hyphens and the trailing mark dropped. Both entries are present although each preparation
  // failed.
  EXPECT_EQ(content->calls, (std::vector<std::string>{"ensure x", "ensure my-api-v2"}));
  const auto reconcile = notifications(take_events());
  ASSERT_EQ(reconcile.size(), 1u);
  // The warning quotes the slug as the service sent it, "../x", not the directory form, so the
  // project can be matched with the service's data.
  EXPECT_EQ(reconcile[0].rfind("warning CONTENT_WORKSPACE_RECONCILE_FAILED 项目配置已同步，但本机内容目录暂未完整准备：项目 Climber（../x）：", 0), 0u)
      << reconcile[0];
  EXPECT_NE(reconcile[0].find("；项目 My API（My API_v2!）："), std::string::npos) << reconcile[0];
}

TEST_F(ProjectCommandsTest, ProjectTreeGetPrefersTheCacheAndFetchesOnlyOnline) {
  // Offline with nothing cached: null, nothing sent, no event.
  const auto nothing = call("project_tree_get");
  ASSERT_TRUE(nothing.resolved) << nothing.json;
  EXPECT_TRUE(nothing.value().is_null());
  EXPECT_EQ(count("GET", "/api/v1/project-tree"), 0u);
  EXPECT_TRUE(tree_event_revisions().empty());

  go_online();
  const auto fetched_before = count("GET", "/api/v1/project-tree");
  const auto cached = call("project_tree_get");
  ASSERT_TRUE(cached.resolved) << cached.json;
  EXPECT_EQ(cached.value().at("config_revision"), 7);
  EXPECT_EQ(count("GET", "/api/v1/project-tree"), fetched_before);  // from the cache
  // An answer from the cache is broadcast too, though nothing was fetched.
  EXPECT_EQ(tree_event_revisions(), std::vector<std::uint64_t>{7});

  const auto refreshed = call("project_tree_get", R"({"refresh":true})");
  ASSERT_TRUE(refreshed.resolved);
  EXPECT_EQ(count("GET", "/api/v1/project-tree"), fetched_before + 1);
  // The fetched tree has the same revision as the cached one and is still broadcast: the event
  // follows the call, not a change of revision.
  EXPECT_EQ(tree_event_revisions(), std::vector<std::uint64_t>{7});

  // A failed fetch is the error; the cached tree does not stand in for it.
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"}, FakeAnswer::json(R"({"code":"DOWN","message":"down"})", 503));
  const auto unreachable = error_of(call("project_tree_get", R"({"refresh":true})"));
  // The service's own code comes through unchanged, and the 503 is marked as retryable.
  EXPECT_EQ(unreachable.at("code"), "DOWN");
  EXPECT_EQ(unreachable.at("retryable"), true);
  EXPECT_TRUE(tree_event_revisions().empty());
  // The flag has to be a JSON boolean; the string "true" is refused, not converted.
  EXPECT_FALSE(call("project_tree_get", R"({"refresh":"true"})").resolved);
}

}  // namespace project_command_cases
}  // namespace vuru::desktop::test
