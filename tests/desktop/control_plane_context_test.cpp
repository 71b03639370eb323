// The control-plane commands over a control-plane context of their own (an agent lifecycle over a
// session service against the fake, no application state; the state's answers and follow-ups
// recorded by the test): the partial update bodies of project_update in both argument forms, the
// one refresh and repeat after a rejected token, revision conflicts, a failed tree refresh after
// a write, an older tree that never wins, group_delete's revision query, device_rename's session
// check, the follow-ups on this device's copy, and the argument and identifier refusals. The
// session check itself and the follow-ups' work are the application state's tests
// (tests/app_state/control_plane_commands_test.cpp and project_commands_test.cpp).

#include "desktop/commands/control_plane_commands.hpp"

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/project_tree/records.hpp"
#include "tests/common/project_tree_json.hpp"
#include "tests/common/lifecycle_context_fixture.hpp"
#include "tests/fake_service/fake_projects.hpp"

namespace vuru::desktop::test {
namespace control_plane_cases {

using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
using vuru::test::FakeSession;

namespace pt = core::project_tree;

constexpr std::string_view kProject = "0193a4b0-0000-7000-8000-0000000000a1";
constexpr std::string_view kGroup = "0193a4b0-0000-7000-8000-0000000000b1";
constexpr std::string_view kOtherDevice = "0193a4b0-0000-7000-8000-0000000000e1";

// value() assumes that the text parses, so pass well-formed identifiers only.
core::Uuid id(std::string_view text) { return core::Uuid::parse(text).value(); }

// Goes through the program's own serializer, so the fake's answer follows the record's JSON form
// when a field changes. Tests vary the name to recognise which answer came back.
std::string project_json(std::string name) {
  pt::Project project;
  project.id = id(kProject);
  project.name = std::move(name);
  project.slug = "shop";
  project.enabled = true;
  project.status = 1;
  project.activation = pt::ProjectActivation{std::nullopt, 0, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  project.created_at = core::Timestamp::from_unix(1'700'000'000);
  project.updated_at = project.created_at;
  return core::json::to_text(project).value();
}

std::string group_json() {
  return R"({"id":")" + std::string(kGroup) +
         R"(","parent_id":null,"name":"g","sort_order":0,"depth":1,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})";
}

// Fills the control-plane context with callbacks that write to journal_ instead of doing the work.
// A test then reads the journal to see which follow-ups ran, for which account and project, and
// whether an event was published before them.
class ControlPlaneCommandsTest : public LifecycleContextTest {
 protected:
  // The base SetUp must run first, since the callbacks and the tree answer below use the fixture's
  // fake, session and lifecycle.
  void SetUp() override {
    LifecycleContextTest::SetUp();
    // A standing answer: each tree read gets revision 7 unless a test enqueues another answer
    // ahead of it.
    fake_.rest().answer({"GET", "/api/v1/project-tree"},
                        FakeAnswer::json(project_tree_json(7, session_->device_id(), session_->installation_id())));
    manage([&](commands::CommandContexts& contexts) {
      auto& context = contexts.control_plane;
      context.lifecycle = lifecycle_;
      context.auth = auth_;
      context.is_online = is_online();
      // Reads the session at the moment of the call, so the account is empty before go_online()
      // and present after it.
      context.signed_in_account = [this]() -> std::optional<core::Uuid> {
        const auto session = auth_->session_snapshot();
        if (!session) return std::nullopt;
        return session->user.id;
      };
      // Published events go into the same queue that note() drains, which is what lets the journal
      // order them against the follow-ups.
      context.publish = [this](events::AppEvent event) { events_.send(std::move(event)); };
      context.verify_session = [this] { return record_session_check(); };
      context.prepare_created_project = [this](const core::project_tree::Project& created) {
        return record("prepare " + created.id.to_string());
      };
      context.purge_deleted_project = [this](core::Uuid account_id, core::Uuid project_id) {
        return record("purge " + account_id.to_string() + " " + project_id.to_string());
      };
      // Eviction is a plain call that journals at once, whereas the neighbouring callbacks return
      // an awaitable.
      context.evict_project_cache = [this](core::Uuid account_id, core::Uuid project_id) {
        note("evict " + account_id.to_string() + " " + project_id.to_string());
      };
      context.reconcile_content_workspace = [this](core::Uuid account_id, const core::project_tree::ProjectTree& tree) {
        return record("reconcile " + account_id.to_string() + " " + std::to_string(tree.config_revision));
      };
    });
  }

  // Signed in, with the account's tree (revision 7) loaded once, as a sign-in loads it.
  void go_online() {
    // The explicit tree read gives the lifecycle a cached tree and costs one GET, which later
    // request counts include. The journal is then restarted so that the reconcile step and the
    // event from this load do not leak into the test.
    LifecycleContextTest::go_online();
    ASSERT_TRUE(call("project_tree_get", R"({"refresh":true})").resolved);
    restart_journal();
  }

  // A fresh journal for the next call: the events so far are taken away.
  void restart_journal() {
    // Both parts are needed: events left in the queue would be written into the new journal by the
    // next note().
    take_events();
    journal_.clear();
  }
  // Each step of the state's is journaled after the events published before it.
  void note(std::string step) {
    // Draining the queue first fixes the order. If a write publishes the tree and then evicts, the
    // journal reads "tree event", "evict ..."; the other way round, the event is not in the
    // journal at all and stays in the queue.
    for (const auto& event : take_events())
      journal_.push_back(event.kind == events::EventKind::project_tree ? "tree event" : "event");
    journal_.push_back(std::move(step));
  }
  // The step is taken by value so that it lives in the coroutine frame. The body starts when it is
  // awaited, so a follow-up that is created but never awaited leaves no journal entry.
  boost::asio::awaitable<void> record(std::string step) {
    note(std::move(step));
    co_return;
  }
  boost::asio::awaitable<core::CoreResult<void>> record_session_check() {
    // Noted before the failure is returned, so a failing check shows in the journal just like a
    // passing one.
    note("verify_session");
    if (session_check_failure_) co_return *session_check_failure_;
    co_return core::CoreResult<void>{};
  }
  // Needs a signed-in session, because the snapshot is dereferenced without a check.
  std::string account() const { return auth_->session_snapshot()->user.id.to_string(); }

  std::string project_path() const { return "/api/v1/projects/" + std::string(kProject); }
  // The path is compared without the query string, which the fake keeps in a field of its own.
  std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) {
    std::vector<FakeRequest> out;
    for (auto& r : fake_.rest().requests())
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
  }
  std::size_t count(std::string_view method, std::string_view path) { return requests_to(method, path).size(); }
  std::vector<events::AppEvent> tree_events() { return take_events(events::EventKind::project_tree); }
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    // A non-fatal check, so the caller goes on. A rejection that is a plain string, as argument
    // errors are, becomes an empty object here, and the caller's at() then throws and fails the
    // test.
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().is_object() ? reply.value().as_object() : boost::json::object{};
  }

  std::vector<std::string> journal_;
  // Empty means that the session check succeeds; a test sets it to make the next checks fail.
  std::optional<core::CoreError> session_check_failure_;
};

// The control plane as the fake keeps it: each write raises the revision and the tree follows.
class ControlPlaneFollowUpTest : public ControlPlaneCommandsTest {
 protected:
  void SetUp() override {
    ControlPlaneCommandsTest::SetUp();
    // Starts at revision 7, the same as the tree answer of the base fixture, so the first write of
    // a test has to expect 7.
    projects_.emplace(fake_, *session_, 7);
  }
  // Optional because it is built in SetUp, once the fake and the session can be handed to it.
  std::optional<vuru::test::FakeProjects> projects_;
};

TEST_F(ControlPlaneCommandsTest, ProjectUpdateSendsOnlySetMembersRevisionFirstInBothForms) {
  go_online();
  fake_.rest().answer({"PATCH", project_path()}, FakeAnswer::json(project_json("New")));
  // The identifier is sent in upper case while both PATCH requests are looked up under the
  // lower-case path, so the command has to write the parsed UUID and not the caller's text.
  std::string upper_id = std::string(kProject);
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Each optional member has three states: unset leaves it out of the body, null sends null, and
  // value sends the value. The tagged pair ["value",0] is accepted next to the object spelling
  // within one request, and an unknown member is dropped.
  const auto object_form = call("project_update", R"({"projectId":")" + upper_id + R"(","request":{
      "name":{"state":"value","value":"New"},"group_id":{"state":"null"},"enabled":{"state":"unset"},
      "sort_order":["value",0],"expected_config_revision":7,"ignored":true}})");
  ASSERT_TRUE(object_form.resolved) << object_form.json;
  const auto reply = object_form.value().as_object();
  EXPECT_EQ(reply.at("value").at("name"), "New");
  // The reply joins two results: the service's answer to the write, and the outcome of the tree
  // read that follows it.
  EXPECT_EQ(reply.at("project_tree_sync").at("status"), "synchronized");
  EXPECT_EQ(reply.at("project_tree_sync").at("project_tree").at("config_revision"), 7);
  EXPECT_TRUE(reply.at("project_tree_sync").at("message").is_null());
  EXPECT_EQ(tree_events().size(), 1u);

  // In the array form the position names the member: revision, group_id, name, enabled,
  // sort_order. Here the fourth entry alone carries a value, so the body holds enabled and the
  // revision.
  const auto array_form = call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                     R"(","request":[8,["unset",null],["unset",null],["value",false],["unset",null]]})");
  ASSERT_TRUE(array_form.resolved) << array_form.json;

  const auto patches = requests_to("PATCH", project_path());
  ASSERT_EQ(patches.size(), 2u);
  // The order of the body does not follow the request, which gave name before group_id and the
  // revision after sort_order. A value of 0 is sent, so zero is not mistaken for unset.
  EXPECT_EQ(patches[0].body, R"({"expected_config_revision":7,"group_id":null,"name":"New","sort_order":0})");
  EXPECT_EQ(patches[1].body, R"({"expected_config_revision":8,"enabled":false})");
  EXPECT_EQ(patches[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);
  expect_clean_audit();
}

TEST_F(ControlPlaneCommandsTest, ARejectedTokenIsRefreshedOnceAndTheWriteRepeatedOnce) {
  go_online();
  // The enqueued 401 is used up by the first PATCH; the repeat then falls through to the standing
  // answer below.
  fake_.rest().enqueue({"PATCH", project_path()},
                       FakeAnswer::json(R"({"code":"ACCESS_TOKEN_EXPIRED","message":"expired"})", 401));
  fake_.rest().answer({"PATCH", project_path()}, FakeAnswer::json(project_json("After")));
  session_->arm_refresh();
  const auto refreshes_before = session_->refresh_requests().size();
  const auto replied = call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                  R"(","request":[3,["unset",null],["value","After"],["unset",null],["unset",null]]})");
  ASSERT_TRUE(replied.resolved) << replied.json;
  const auto patches = requests_to("PATCH", project_path());
  ASSERT_EQ(patches.size(), 2u);
  // The repeat carries the same body under a new token, so the revision expected by the caller is
  // not altered on the way.
  EXPECT_EQ(patches[0].body, patches[1].body);
  EXPECT_NE(patches[0].header("authorization"), patches[1].header("authorization"));
  EXPECT_EQ(session_->refresh_requests().size(), refreshes_before + 1);

  // A second rejection is the command's error; no third request.
  fake_.rest().enqueue({"PATCH", project_path()}, FakeAnswer::json(R"({"code":"SESSION_REVOKED","message":"gone"})", 401));
  // Two rejections are queued because the standing answer would let the repeat succeed.
  fake_.rest().enqueue({"PATCH", project_path()}, FakeAnswer::json(R"({"code":"SESSION_REVOKED","message":"gone"})", 401));
  session_->arm_refresh();
  const auto refused = call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                  R"(","request":[3,["unset",null],["value","x"],["unset",null],["unset",null]]})");
  EXPECT_EQ(error_of(refused).at("code"), "SESSION_REVOKED");
  // Two requests from the first half, plus one attempt and one repeat. A further repeat would make
  // it five, and would also meet the standing answer and succeed.
  EXPECT_EQ(requests_to("PATCH", project_path()).size(), 4u);
  expect_clean_audit();
}

TEST_F(ControlPlaneCommandsTest, ConflictAndRefreshFailureAndOlderTrees) {
  go_online();
  fake_.rest().enqueue({"PATCH", project_path()},
                       FakeAnswer::json(R"({"code":"CONFIG_REVISION_CONFLICT","message":"配置已变化","details":{"current":9}})", 409));
  // Begins right after the project identifier, so the calls below add the closing quote
  // themselves.
  const std::string request = R"(,"request":[3,["unset",null],["value","x"],["unset",null],["unset",null]]})";
  const auto conflict = error_of(call("project_update", R"({"projectId":")" + std::string(kProject) + "\"" + request));
  // The service's code, status and details reach the caller unchanged, with a category added that
  // the service did not send. The front end can read the current revision, 9, from the details.
  EXPECT_EQ(conflict.at("code"), "CONFIG_REVISION_CONFLICT");
  EXPECT_EQ(conflict.at("category"), "REVISION_CONFLICT");
  EXPECT_EQ(conflict.at("status"), 409);
  EXPECT_EQ(conflict.at("details").at("current"), 9);
  // A refused write triggers no tree read and no event.
  EXPECT_EQ(count("GET", "/api/v1/project-tree"), 1u);  // only the sign-in's
  EXPECT_TRUE(tree_events().empty());

  // The write stands when the refresh after it fails.
  fake_.rest().answer({"PATCH", project_path()}, FakeAnswer::json(project_json("x")));
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"}, FakeAnswer::json(R"({"code":"BOOM","message":"down"})", 500));
  const auto written = call("project_update", R"({"projectId":")" + std::string(kProject) + "\"" + request);
  ASSERT_TRUE(written.resolved) << written.json;
  // The command still resolves: an error here would invite the caller to repeat a write that has
  // already been made. The failure is reported in the sync part, with a null tree and a message.
  const auto sync = written.value().at("project_tree_sync").as_object();
  EXPECT_EQ(sync.at("status"), "failed");
  EXPECT_TRUE(sync.at("project_tree").is_null());
  EXPECT_EQ(std::string(sync.at("message").as_string()).rfind("操作已经成功，但刷新本地项目树失败：", 0), 0u);
  EXPECT_TRUE(tree_events().empty());

  // A late, older tree does not replace the cached one: the reply and the event carry revision 7.
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"},
                       FakeAnswer::json(project_tree_json(3, session_->device_id(), session_->installation_id())));
  const auto older = call("project_update", R"({"projectId":")" + std::string(kProject) + "\"" + request);
  ASSERT_TRUE(older.resolved) << older.json;
  // The service answers 3 and the cache holds 7, so the higher revision is kept and is what the
  // caller sees.
  EXPECT_EQ(older.value().at("project_tree_sync").at("project_tree").at("config_revision"), 7);
  const auto events = tree_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("config_revision"), 7);
}

TEST_F(ControlPlaneCommandsTest, GroupDeleteCarriesTheRevisionAsQuery) {
  go_online();
  const std::string path = "/api/v1/project-groups/" + std::string(kGroup);
  // The content of the answer to a delete is ignored; the reply's value is null whatever the
  // service returns.
  fake_.rest().answer({"DELETE", path}, FakeAnswer::json(R"({"anything":1})"));
  // The largest unsigned 64-bit number. It would overflow a signed integer and lose digits in a
  // double, so the exact query below shows that it stays an unsigned integer throughout.
  const auto deleted = call("group_delete", R"({"groupId":")" + std::string(kGroup) +
                                                R"(","expectedConfigRevision":18446744073709551615})");
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_TRUE(deleted.value().at("value").is_null());
  EXPECT_EQ(deleted.value().at("project_tree_sync").at("status"), "synchronized");
  const auto sent = requests_to("DELETE", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "expected_config_revision=18446744073709551615");
  EXPECT_TRUE(sent[0].body.empty());

  for (const char* bad : {"-1", "1.5", "\"3\"", "null"}) {
    const auto refused = call("group_delete", R"({"groupId":")" + std::string(kGroup) + R"(","expectedConfigRevision":)" + bad + "}");
    EXPECT_FALSE(refused.resolved);
    // A string marks an argument refusal, made before the command body runs; errors from the body
    // are objects with a code.
    EXPECT_TRUE(refused.value().is_string()) << refused.json;
  }
  EXPECT_EQ(requests_to("DELETE", path).size(), 1u);

  fake_.rest().answer({"PATCH", path}, FakeAnswer::json(group_json()));
  const auto updated = call("group_update", R"({"groupId":")" + std::string(kGroup) +
                                                R"(","request":{"expected_config_revision":2,"parent_id":{"state":"null"},"name":{"state":"unset"},"sort_order":{"state":"unset"}}})");
  ASSERT_TRUE(updated.resolved) << updated.json;
  // The null parent is sent, while the two unset members leave no trace in the body.
  EXPECT_EQ(requests_to("PATCH", path).back().body, R"({"expected_config_revision":2,"parent_id":null})");
}

TEST_F(ControlPlaneCommandsTest, ArgumentsAndIdentifiersAreRefusedBeforeAnyRequest) {
  go_online();
  // Counted after go_online(), whose own requests must not be mistaken for those of the refused
  // calls.
  const auto before = fake_.rest().requests().size();
  const auto missing = call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                  R"(","request":{"expected_config_revision":1}})");
  // Leaving a three-state member out is an error, not another way to say unset. The revision is
  // present, so group_id is the first member found missing.
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value(), boost::json::value("invalid args `request` for command `project_update`: missing field `group_id`"));

  // The nil UUID has the right shape and is refused all the same. The message uses the name
  // project_id, although the argument is called projectId.
  const auto nil = error_of(call("project_get", R"({"projectId":"00000000-0000-0000-0000-000000000000"})"));
  EXPECT_EQ(nil.at("code"), "INVALID_UUID");
  EXPECT_EQ(nil.at("category"), "VALIDATION");
  EXPECT_EQ(nil.at("message"), "project_id 不是有效的 UUID");
  // Identifiers are not trimmed: one leading space is enough for a refusal.
  const auto spaced = error_of(call("domain_list", R"({"projectId":" )" + std::string(kProject) + R"("})"));
  EXPECT_EQ(spaced.at("code"), "INVALID_UUID");

  // The three-state pair itself is well formed, so reading the arguments succeeds and the refusal
  // is an error object about the value inside it.
  const auto bad_group = error_of(call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                              R"(","request":[1,["value","x"],["null",null],["unset",null],["unset",null]]})"));
  EXPECT_EQ(bad_group.at("message"), "group_id 不是有效的 UUID");
  // A well-formed request in which every member is unset would change nothing, so it is refused
  // here without asking the service.
  const auto nothing = error_of(call("project_update", R"({"projectId":")" + std::string(kProject) +
                                                            R"(","request":[1,["unset",null],["unset",null],["unset",null],["unset",null]]})"));
  EXPECT_EQ(nothing.at("message"), "项目修改请求至少需要提供一个修改字段");
  EXPECT_EQ(fake_.rest().requests().size(), before);
}

TEST_F(ControlPlaneCommandsTest, ReadsReturnTheServiceAnswerAndPublishNothing) {
  go_online();
  fake_.rest().answer({"GET", project_path()}, FakeAnswer::json(project_json("remote")));
  // The revision here, 2, is lower than the cached tree's 7, and the reply still carries it: reads
  // hand back the service's answer without comparing revisions.
  fake_.rest().answer({"GET", project_path() + "/domains"}, FakeAnswer::json(R"({"config_revision":2,"domains":[]})"));
  session_->answer_device_list({FakeSession::device_json(session_->device_id(), "dev", true)}, 4);
  const auto project = call("project_get", R"({"projectId":")" + std::string(kProject) + R"("})");
  ASSERT_TRUE(project.resolved) << project.json;
  EXPECT_EQ(project.value().at("name"), "remote");
  const auto domains = call("domain_list", R"({"projectId":")" + std::string(kProject) + R"("})");
  ASSERT_TRUE(domains.resolved) << domains.json;
  EXPECT_EQ(domains.json, R"({"config_revision":2,"domains":[]})");
  const auto devices = call("device_list");
  ASSERT_TRUE(devices.resolved) << devices.json;
  EXPECT_EQ(devices.value().at("config_revision"), 4);
  EXPECT_TRUE(requests_to("GET", "/api/v1/devices").back().query.empty());
  EXPECT_TRUE(tree_events().empty());
}

TEST_F(ControlPlaneCommandsTest, WithoutASessionTheCommandsFailAtTheToken) {
  // go_online() is left out, so there is no token to send. The error has the same shape as a
  // service rejection, with status 401.
  const auto refused = error_of(call("device_list"));
  EXPECT_EQ(refused.at("code"), "AUTHENTICATION_FAILED");
  EXPECT_EQ(refused.at("status"), 401);
}

// Renaming this device asks for the session check once, after the tree event, and its failure
// only warns; renaming another device asks for none.
TEST_F(ControlPlaneCommandsTest, RenamingThisDeviceAsksForTheSessionCheckAfterTheEvent) {
  go_online();
  const std::string own = session_->device_id();
  session_->answer_rename(own, "新名字");
  session_->answer_rename(std::string(kOtherDevice), "other");

  const auto other = call("device_rename", R"({"deviceId":")" + std::string(kOtherDevice) + R"(","request":{"name":"other"}})");
  ASSERT_TRUE(other.resolved) << other.json;
  // The journal is empty because nothing called note(), not because no event was published. The
  // restart below drains that event, which would otherwise appear as a second "tree event" in the
  // next comparison.
  EXPECT_TRUE(journal_.empty());
  restart_journal();

  const auto renamed = call("device_rename", R"({"deviceId":")" + own + R"(","request":[" 新名字 "]})");
  ASSERT_TRUE(renamed.resolved) << renamed.json;
  EXPECT_EQ(journal_, (std::vector<std::string>{"tree event", "verify_session"}));

  restart_journal();
  session_check_failure_ = core::CoreError::authentication("down");
  const auto unchecked = call("device_rename", R"({"deviceId":")" + own + R"(","request":{"name":"新名字"}})");
  // The rename has already been made at the service, so a failing session check must not turn the
  // reply into an error.
  ASSERT_TRUE(unchecked.resolved) << unchecked.json;
  EXPECT_EQ(journal_, (std::vector<std::string>{"tree event", "verify_session"}));
}

TEST_F(ControlPlaneFollowUpTest, FollowUpsRunAfterTheBroadcastForTheAccountSignedInBeforeTheWrite) {
  go_online();
  const auto created = call("project_create", R"({"request":{"expected_config_revision":7,"name":"n","slug":"shop","enabled":true,"sort_order":0}})");
  ASSERT_TRUE(created.resolved) << created.json;
  // The identifier comes from the fake's answer, so the later steps act on the project that was
  // really created.
  const std::string project_id(created.value().at("value").at("id").as_string());
  EXPECT_EQ(journal_, (std::vector<std::string>{"tree event", "prepare " + project_id}));

  // account() is read here, before the writes, and gives the value each follow-up must carry. An
  // empty text means that no follow-up is expected, as for project_activate.
  const std::pair<std::string_view, std::string> writes[] = {
      {"project_stop", "evict " + account() + " " + project_id},
      {"project_activate", ""},
      {"project_delete", "purge " + account() + " " + project_id},
  };
  for (const auto& [name, follow_up] : writes) {
    restart_journal();
    // The revision is read anew for each write, because the write before it has raised it and a
    // fixed number would be refused as a conflict.
    const auto written = call(name, R"({"projectId":")" + project_id + R"(","expectedConfigRevision":)" +
                                        std::to_string(projects_->config_revision()) + "}");
    ASSERT_TRUE(written.resolved) << name << " " << written.json;
    // The journal holds the event only when a follow-up came after it.
    const auto expected = follow_up.empty() ? std::vector<std::string>{} : std::vector<std::string>{"tree event", follow_up};
    EXPECT_EQ(journal_, expected) << name;
  }

  // A stale write runs no follow-up.
  restart_journal();
  EXPECT_FALSE(call("project_delete", R"({"projectId":")" + project_id + R"(","expectedConfigRevision":1})").resolved);
  EXPECT_TRUE(journal_.empty());

  // A loaded tree is reconciled for the signed-in account before it is broadcast.
  const auto tree = call("project_tree_get", R"({"refresh":true})");
  ASSERT_TRUE(tree.resolved) << tree.json;
  // No "tree event" stands before the reconcile step, and one event is found in the queue
  // afterwards, so the broadcast came second.
  EXPECT_EQ(journal_, std::vector<std::string>{"reconcile " + account() + " " + std::to_string(projects_->config_revision())});
  EXPECT_EQ(tree_events().size(), 1u);
}

}  // namespace control_plane_cases
}  // namespace vuru::desktop::test
