/*
 * Calls the project REST endpoints through a real ApiClient whose API origin is a local fake
 * service. A test first registers answers by method and path, then runs the call to completion,
 * and finally inspects both the returned result and the request the service logged. Answers
 * therefore have to be in place before the call that needs them.
 */
#include "core/control_plane/project_endpoints.hpp"

#include <gtest/gtest.h>

#include "core/error/command_error.hpp"
#include "tests/common/async.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::control_plane::rest {
namespace {

using api::ClientEnvironment;
using api::PRODUCTION_PROFILE;
using api::ProductProfile;

using test::FakeAnswer;
using test::FakeService;
using test::run_to_completion;

// Written in upper case while the expected paths are in lower case, so the tests also fix how an
// id appears in a URL.
const Uuid kProject = *Uuid::parse("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
const Uuid kGroup = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kDomain = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

class ProjectEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProductProfile profile = PRODUCTION_PROFILE;
    origin_ = fake_.http().origin();  // the profile holds views
    profile.network.api_origin = origin_;
    // The remaining endpoints are replaced as well, so none of the production profile's values for
    // them stay in the client's environment.
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto client = ApiClient::create(*ClientEnvironment::resolve(profile));
    ASSERT_TRUE(client) << client.error().display();
    // The client is held in an optional because it can be created only once the fake service's
    // origin is known, and creation may fail.
    client_.emplace(std::move(client).value());
  }

  // Returns an empty request when nothing was logged, because calling back() on an empty log is
  // undefined; the count check has already recorded the failure.
  test::FakeRequest last_request(std::size_t expected_count) {
    auto log = fake_.rest().requests();
    EXPECT_EQ(log.size(), expected_count);
    return log.empty() ? test::FakeRequest{} : log.back();
  }

  // Members are destroyed in reverse order, so the client goes first, then the origin text its
  // profile viewed, then the service it talks to.
  FakeService fake_;
  std::string origin_;
  std::optional<ApiClient> client_;
};

TEST_F(ProjectEndpointsTest, DeletesCarryTheRevisionQueryAndNoBody) {
  struct Case {
    // The endpoints take different arguments; wrapping each in a function of the client alone lets
    // one loop run them all.
    std::function<boost::asio::awaitable<CoreResult<void>>(const ApiClient&)> call;
    std::string path;
    std::string query;
  };
  // The first row uses revision 0, which must still appear in the query rather than be treated as
  // missing.
  std::vector<Case> cases = {
      {[](const ApiClient& c) { return delete_project(c, "t", kProject, 0); },
       "/api/v1/projects/0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "expected_config_revision=0"},
      {[](const ApiClient& c) { return delete_project_group(c, "t", kGroup, 7); },
       "/api/v1/project-groups/11111111-2222-4333-8444-555555555555", "expected_config_revision=7"},
      {[](const ApiClient& c) { return delete_project_domain(c, "t", kProject, kDomain, 7); },
       "/api/v1/projects/0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b/domains/aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "expected_config_revision=7"},
      {[](const ApiClient& c) { return delete_project_device_config(c, "t", kProject, 7); },
       "/api/v1/projects/0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b/device-config", "expected_config_revision=7"},
  };
  // Keeps growing across the rows although clear() runs in each: the second row expects two logged
  // requests, so clear() must leave the request log alone.
  std::size_t sent = 0;
  for (auto& c : cases) {
    fake_.rest().clear();
    // The answer is plain text, so a delete that tried to decode its response would fail here.
    fake_.rest().answer({"DELETE", c.path}, FakeAnswer::text("ignored body"));
    auto result = run_to_completion(c.call(*client_));
    // The message after the check is evaluated only on failure, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result) << c.path << ": " << result.error().display();
    auto r = last_request(++sent);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("authorization"), "Bearer t");
  }
}

TEST_F(ProjectEndpointsTest, BodiesAreWrittenInMemberOrderWithPatchesBare) {
  control_plane::ProjectCreateBody create{3, std::nullopt, "名", "alpha", true, 2};
  // Name and enabled are not assigned, and their absence from the expected body shows that a patch
  // starts out unset.
  control_plane::ProjectUpdateBody update;
  update.expected_config_revision = 4;
  update.group_id = control_plane::PatchInput<Uuid>::null();
  update.sort_order = control_plane::PatchInput<std::uint32_t>::of(9);
  control_plane::ExpectedConfigRevisionBody revision{5};

  fake_.rest().answer({"POST", "/api/v1/projects"}, FakeAnswer::json("{}"));
  fake_.rest().answer({"PATCH", "/api/v1/projects/0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"}, FakeAnswer::json("{}"));
  fake_.rest().answer({"POST", "/api/v1/projects/0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b/activate"}, FakeAnswer::json("{}"));
  // The answers are not projects: the calls fail to decode, but the requests show what was sent.
  EXPECT_FALSE(run_to_completion(create_project(*client_, "t", create)));
  EXPECT_FALSE(run_to_completion(update_project(*client_, "t", kProject, update)));
  auto activated = run_to_completion(activate_project(*client_, "t", kProject, revision));
  ASSERT_FALSE(activated);
  // A successful answer that lacks the expected fields is reported as a protocol error.
  EXPECT_EQ(activated.error().kind(), CoreError::Kind::Protocol);
  // Each call finished before the next began, so the log order is the call order.
  auto log = fake_.rest().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body, R"({"expected_config_revision":3,"group_id":null,"name":"名","slug":"alpha","enabled":true,"sort_order":2})");
  EXPECT_EQ(log[1].body, R"({"expected_config_revision":4,"group_id":null,"sort_order":9})");
  EXPECT_EQ(log[2].body, R"({"expected_config_revision":5})");
  for (const auto& r : log) EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(ProjectEndpointsTest, TreeIsDecodedAndRevisionConflictsReachTheCaller) {
  auto tree = project_tree::test::valid_tree();
  // Two answers are queued for the same route and used in order: the first fetch gets the tree,
  // the second gets the 409.
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"}, FakeAnswer::json(*json::to_text(tree)));
  fake_.rest().enqueue({"GET", "/api/v1/project-tree"},
                       FakeAnswer::json(R"({"code":"CONFIG_REVISION_CONFLICT","message":"stale"})", 409));
  auto first = run_to_completion(get_project_tree(*client_, "t"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->config_revision, tree.config_revision);
  auto second = run_to_completion(get_project_tree(*client_, "t"));
  ASSERT_FALSE(second);
  // The service's code CONFIG_REVISION_CONFLICT becomes the category REVISION_CONFLICT, and the
  // HTTP status is kept with it. The error is moved out, so second must not be read after this.
  CommandError command = CommandError::from_core(std::move(second).error());
  EXPECT_EQ(command.category, "REVISION_CONFLICT");
  EXPECT_EQ(command.status, std::optional<std::uint16_t>(409));
}

}  // namespace
}  // namespace vuru::core::control_plane::rest
