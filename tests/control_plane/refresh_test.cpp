// Fetching the tree from the loopback fake service and keeping it in the cache by revision; the
// sync report after a write.
#include "core/control_plane/control_plane.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/api/api_client.hpp"
#include "core/log/log.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::control_plane {
namespace {

using project_tree::ProjectTree;
using project_tree::ProjectTreeCache;
using project_tree::test::valid_tree;

// Drives the project tree refresh end to end. Tests queue answers on a loopback fake service, run
// a refresh coroutine to completion, then check both the returned result and what the cache holds
// afterwards. The fixture keeps one client and one cache for a whole test, so a second refresh
// meets the tree the first one stored. An answer has to be queued before the refresh that fetches
// it. The helper run turns a coroutine into a plain call by giving it a fresh io_context and
// returning its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  // The lambda refers to the local task and out, which works because io.run() below does not
  // return while the coroutine still has work.
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr error) {
        // Rethrowing here carries the exception out of io.run() and into the test, so the empty
        // out is never dereferenced after a throw.
        if (error) std::rethrow_exception(error);
      });
  io.run();
  return std::move(*out);
}

// The client is taken by value: the coroutine frame then owns a share of it across the suspension
// at co_await.
boost::asio::awaitable<CoreResult<ProjectTree>> fetch_over_rest(std::shared_ptr<const api::ApiClient> client) {
  // A named request: g++ 12 mishandles a braced temporary passed by value inside co_await.
  api::ApiRequest request{"GET", "api/v1/project-tree", "token-1", {}, {}, std::nullopt};
  co_return co_await client->send_json<ProjectTree>(std::move(request));
}

boost::asio::awaitable<CoreResult<ProjectTree>> fail_with(CoreError error) { co_return error; }

// Gives a protocol error's bare message, without the prefix that display() puts before it. Any
// other kind falls back to display(), so a mismatch still shows readable text.
std::string message_of(const CoreError& error) {
  const auto* protocol = error.get_if<errors::Protocol>();
  return protocol ? protocol->message : error.display();
}

class TreeRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = fake_.http().origin();
    api::ProductProfile profile = api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin_;
    // Only the REST origin leads to the fake service. The other endpoints are overridden with
    // loopback port 1 so that the profile keeps none of its production addresses for them.
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:1";
    profile.network.realtime_url = "ws://127.0.0.1:1/v1/connect";
    auto environment = api::ClientEnvironment::resolve(profile);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // client_.
    ASSERT_TRUE(environment) << environment.error().display();
    auto client = api::ApiClient::create(std::move(environment).value());
    ASSERT_TRUE(client) << client.error().display();
    client_ = std::make_shared<const api::ApiClient>(std::move(client).value());
  }

  void serve(const ProjectTree& tree) { serve_text(json::to_text(tree).value()); }
  // Takes the body as raw text, which lets a test answer with JSON that does not form a tree.
  void serve_text(std::string body) {
    fake_.rest().enqueue({"GET", "/api/v1/project-tree"}, test::FakeAnswer::json(std::move(body)));
  }

  ProjectTreeHandles handles() {
    // The closure holds its own copy of the shared client pointer, while cache_ is the same cache
    // in every call.
    return {[client = client_] { return fetch_over_rest(client); }, cache_};
  }

  std::optional<std::uint64_t> cached_revision() {
    auto cached = project_tree::cached_tree(*cache_);
    // A failed lookup and an empty cache both become nullopt, so comparing with a number fails in
    // either case.
    if (!cached || !*cached) return std::nullopt;
    return (**cached)->config_revision();
  }

  // Declared first and therefore destroyed last: the service outlives the client that talks to it.
  test::FakeService fake_;
  std::string origin_;
  std::shared_ptr<const api::ApiClient> client_;
  std::shared_ptr<ProjectTreeCache> cache_ = std::make_shared<ProjectTreeCache>();
};

TEST_F(TreeRefreshTest, FetchedTreeIsCheckedAndCachedWithItsRevision) {
  const ProjectTree tree = valid_tree(5);
  serve(tree);
  auto refreshed = run(refresh_project_tree(handles()));
  ASSERT_TRUE(refreshed) << refreshed.error().display();
  EXPECT_EQ(*refreshed, tree);
  EXPECT_EQ(cached_revision(), 5u);

  auto requests = fake_.rest().requests();
  // Exactly one request shows that a successful refresh fetches once, with no second read to fill
  // the cache.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");

  // A found domain leads to its project through the cached index.
  auto cached = project_tree::cached_tree(*cache_).value();
  auto found = (*cached)->project_for_domain(project_tree::test::domain_b1());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->project.id, project_tree::test::beta());
}

TEST_F(TreeRefreshTest, TreeBreakingARuleIsRefusedAndThePreviousOneKept) {
  serve(valid_tree(5));
  ASSERT_TRUE(run(refresh_project_tree(handles())));

  // Revisions 6 and 7 are both newer than the cached 5, so only the rule check can be the reason
  // for refusing these trees, not their age.
  ProjectTree broken = valid_tree(6);
  broken.projects[0].device_config->target_host = "203.0.113.7";
  serve(broken);
  auto refused = run(refresh_project_tree(handles()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Protocol);
  EXPECT_EQ(message_of(refused.error()), "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围");
  EXPECT_EQ(cached_revision(), 5u);

  ProjectTree injected = valid_tree(7);
  injected.projects[1].domains[0].upstream_host_mode = project_tree::kHostModeCustom;
  // CR LF inside a Host value would end the header line and start another. The expected message
  // names the domain and leaves the value out.
  injected.projects[1].domains[0].upstream_host_value = "api.internal\r\nX-Forwarded-For: 1.2.3.4";
  serve(injected);
  refused = run(refresh_project_tree(handles()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "域名“beta.vuru.example”的自定义Host无效");
  EXPECT_EQ(cached_revision(), 5u);
}

TEST_F(TreeRefreshTest, LateOlderTreeAnswersWithTheCachedNewerOne) {
  ProjectTree newer = valid_tree(9);
  // The changed name proves that the second refresh returns the cached tree itself and not the
  // served one with a corrected revision: 4 arrives after 9, the call still succeeds, and the
  // caller gets 9 with this name.
  newer.projects[0].name = "newer";
  serve(newer);
  ASSERT_TRUE(run(refresh_project_tree(handles())));
  serve(valid_tree(4));
  auto refreshed = run(refresh_project_tree(handles()));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->config_revision, 9u);
  EXPECT_EQ(refreshed->projects[0].name, "newer");
}

TEST_F(TreeRefreshTest, BodyThatIsNotATreeLeavesTheCacheAlone) {
  serve(valid_tree(5));
  ASSERT_TRUE(run(refresh_project_tree(handles())));
  // The text is 84 characters long, so column 84 is the closing brace: a missing field is only
  // known once the object ends. Revision 8 is above 5, which rules out age as the reason the cache
  // stays as it is.
  serve_text(R"({"config_revision":8,"project_host_suffix":"vuru.example","groups":[],"projects":[]})");
  auto refused = run(refresh_project_tree(handles()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "服务端成功响应不是预期的JSON结构：missing field `devices` at line 1 column 84");
  EXPECT_EQ(cached_revision(), 5u);
}

TEST_F(TreeRefreshTest, SyncReportAfterAWrite) {
  serve(valid_tree(3));
  ProjectTreeSync synced = run(refresh_tree_after_write(handles()));
  EXPECT_EQ(synced.status, ProjectTreeSyncStatus::synchronized);
  ASSERT_TRUE(synced.project_tree);
  EXPECT_EQ(synced.project_tree->config_revision, 3u);
  EXPECT_FALSE(synced.message);
  const std::string written = json::to_text(synced).value();
  // rfind with position 0 can only match at the start, so 0 means the text begins with this
  // prefix. It fixes the key order and the revision but leaves the rest of the tree unchecked.
  EXPECT_EQ(written.rfind(R"({"status":"synchronized","project_tree":{"config_revision":3,)", 0), 0u) << written;
  // The absent message must be written as an explicit null, not left out.
  const std::string_view tail = R"(,"message":null})";
  EXPECT_EQ(written.substr(written.size() - tail.size()), tail);

  std::vector<std::string> lines;
  // Capturing starts after the successful refresh, so the single line expected below belongs to
  // the failed one.
  log::capture_for_test(&lines, log::Filter::default_filter());
  // The write itself has already succeeded at this point, so a failing fetch comes back as a
  // report with status failed and no tree, not as an error. It shares cache_, whose revision 3
  // must survive.
  ProjectTreeHandles failing{[] { return fail_with(CoreError::protocol("坏了")); }, cache_};
  ProjectTreeSync failed = run(refresh_tree_after_write(failing));
  EXPECT_EQ(failed.status, ProjectTreeSyncStatus::failed);
  EXPECT_FALSE(failed.project_tree);
  EXPECT_EQ(failed.message, "操作已经成功，但刷新本地项目树失败：服务端协议错误：坏了");
  EXPECT_EQ(json::to_text(failed).value(),
            R"({"status":"failed","project_tree":null,"message":"操作已经成功，但刷新本地项目树失败：服务端协议错误：坏了"})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vexlin_vuru_core: Server写操作成功，但刷新本地项目树失败 error=\"服务端协议错误：坏了\"");
  // The capture target stays installed after this test returns. A static vector outlives it, while
  // the local lines would be left dangling.
  static std::vector<std::string> discarded;
  log::capture_for_test(&discarded, *log::Filter::parse("off"));
  EXPECT_EQ(cached_revision(), 3u);
}

}  // namespace
}  // namespace vuru::core::control_plane
