/*
 * Calls the client_releases_list command through a desktop driver and checks both sides of it: the
 * request that reaches a local fake service and the reply the caller gets. SetUp connects the two
 * by building an API client for the fake's address and handing it to the command's context. A call
 * then runs from the JSON payload through the paging check to the service, and the answer is
 * validated before it is returned. A test prepares the fake's answer before calling, except where
 * nothing may be sent.
 */
#include "core/client_release/client_release.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/api/client_environment.hpp"
#include "desktop/commands/client_release_commands.hpp"
#include "desktop/commands/command_contexts.hpp"
#include "platform/os_info.hpp"
#include "tests/common/desktop_driver.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::core::client_release {
namespace {

using vuru::test::FakeAnswer;
using vuru::test::FakeRoute;

// One release item as the service writes it; `patch` replaces or adds members.
boost::json::object release_item(const boost::json::object& patch = {}) {
  // The two timestamps with an unusual form, one with a +08:00 offset and one with half a second,
  // are there to show that the text is passed on unchanged.
  boost::json::object item{
      {"id", "0190d5b2-7f0a-7c3e-9a41-2b1c0d9e8f71"},
      {"channel", "stable"},
      {"version", "1.0.5"},
      {"title", "1.0.5"},
      {"summary", nullptr},
      {"notes_markdown", "- 修复若干问题"},
      {"status", "published"},
      {"recommended", true},
      {"forced", false},
      {"minimum_supported_version", nullptr},
      {"published_at", "2026-12-01T08:00:00+08:00"},
      {"created_at", "2026-11-30T10:00:00Z"},
      {"updated_at", "2026-11-30T10:00:00.5Z"},
  };
  // A patch can set a member, even to null, but cannot remove one; a test that needs a missing key
  // erases it from the result.
  for (const auto& member : patch) item[member.key()] = member.value();
  return item;
}

std::string page_json(std::vector<boost::json::object> items, std::uint64_t total = 1, std::uint64_t limit = 20,
                      std::uint64_t offset = 0) {
  // The totals are written as given and not derived from the items, so a page such as 57 in total
  // with no items can be built.
  boost::json::array array;
  for (auto& item : items) array.push_back(std::move(item));
  return boost::json::serialize(
      boost::json::object{{"total", total}, {"limit", limit}, {"offset", offset}, {"items", std::move(array)}});
}

// The command over a context of its own: the state's kind of REST client against the fake, and
// no application state.
struct ClientReleasesTest : ::testing::Test {
  // Declared first because origin is initialised from it. Members are destroyed in reverse order,
  // so the driver and its client go before the service they talk to.
  vuru::test::FakeService fake;
  testing::DesktopDriver desktop;
  std::string origin = fake.http().origin();  // the profile holds a view of it

  void SetUp() override {
    // Works on a copy of the production profile and replaces its REST, gRPC, webhook and realtime
    // addresses with loopback ones, so the tests do not depend on a real service. Only the REST
    // address leads to the fake; a new address in the profile would need replacing here too.
    api::ProductProfile profile = api::PRODUCTION_PROFILE;
    profile.network.api_origin = origin;
    profile.network.grpc_endpoint = "http://127.0.0.1:1";
    profile.network.webhook_origin = "http://127.0.0.1:2";
    profile.network.realtime_url = "ws://127.0.0.1:3/v1/connect";
    auto environment = api::ClientEnvironment::resolve(profile);
    ASSERT_TRUE(environment) << environment.error().display();
    auto client = api::ApiClient::new_for_app_state(std::move(environment).value());
    ASSERT_TRUE(client) << client.error().display();
    auto contexts = std::make_shared<desktop::commands::CommandContexts>();
    // The client is the only context member set, which suffices as long as the command uses
    // nothing else.
    contexts->client_release.api_client = std::make_shared<const api::ApiClient>(std::move(client).value());
    desktop.manage_command_contexts(std::move(contexts));
  }

  // Keeps only requests for the release path, so other traffic to the fake cannot disturb the
  // counts. The order of the fake's list is kept, and the tests take back() as the latest.
  std::vector<vuru::test::FakeRequest> release_requests() {
    std::vector<vuru::test::FakeRequest> found;
    for (auto& request : fake.rest().requests()) {
      if (request.path == "/api/v1/client-releases") found.push_back(request);
    }
    return found;
  }
};

TEST_F(ClientReleasesTest, SendsTheExactQueryWithoutATokenAndReturnsThePage) {
  fake.rest().answer(FakeRoute{"GET", "/api/v1/client-releases"},
                     FakeAnswer::json(page_json({release_item({{"extra", "ignored"}})})));
  auto reply = desktop.call("client_releases_list");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto requests = release_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The full string is compared, so the order of the parameters matters. Without a payload the
  // command fills in limit 20 and offset 0.
  EXPECT_EQ(requests[0].query, "channel=stable&platform=linux&architecture=" +
                                   std::string(platform::build_architecture()) + "&limit=20&offset=0");
  EXPECT_FALSE(requests[0].header("Authorization"));
  const auto page = reply.value();
  const auto& item = page.at("items").at(0).as_object();
  // An unknown member is dropped on the way through, while a null summary stays in the reply as
  // null.
  EXPECT_FALSE(item.contains("extra"));
  EXPECT_EQ(item.at("published_at"), "2026-12-01T08:00:00+08:00");
  EXPECT_EQ(item.at("updated_at"), "2026-11-30T10:00:00.5Z");
  EXPECT_TRUE(item.at("summary").is_null());

  // 100 and 1000000 are the largest values accepted. The answer set above serves this second call
  // as well.
  reply = desktop.call("client_releases_list", R"({"limit":100,"offset":1000000})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(release_requests().back().query.substr(release_requests().back().query.find("&limit")),
            "&limit=100&offset=1000000");
}

TEST_F(ClientReleasesTest, OutOfRangePagingSendsNothing) {
  struct Case {
    std::string payload;
    std::string code;
  };
  // The last payload breaks both rules and gets the offset's code, so the offset is checked before
  // the limit.
  const std::vector<Case> cases = {
      {R"({"limit":0})", "CLIENT_RELEASE_LIMIT_INVALID"},
      {R"({"limit":101})", "CLIENT_RELEASE_LIMIT_INVALID"},
      {R"({"offset":1000001})", "CLIENT_RELEASE_OFFSET_INVALID"},
      {R"({"offset":2000000,"limit":0})", "CLIENT_RELEASE_OFFSET_INVALID"},
  };
  for (const auto& c : cases) {
    auto reply = desktop.call("client_releases_list", c.payload);
    ASSERT_FALSE(reply.resolved) << c.payload;
    EXPECT_EQ(reply.value().at("code").as_string(), c.code) << c.payload;
    EXPECT_EQ(reply.value().at("category"), "VALIDATION");
    EXPECT_EQ(reply.value().at("retryable"), false);
  }
  // A value of the wrong type is the shell's argument error.
  auto reply = desktop.call("client_releases_list", R"({"limit":-1})");
  EXPECT_FALSE(reply.resolved);
  // One check after the loop covers the refused payloads together: none of them led to a request.
  EXPECT_TRUE(release_requests().empty());
}

TEST_F(ClientReleasesTest, OneItemThatIsNotAFormalReleaseFailsThePage) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  const std::string not_formal = std::string(kItemNotFormalMessage);
  // One unfit item fails the whole page, even next to a good one, as in the beta case. Notes count
  // as blank when they hold only white space, including the wide space U+3000. An empty message
  // means that only the error code is compared.
  const std::vector<Case> cases = {
      {"beta channel", page_json({release_item(), release_item({{"channel", "beta"}})}, 2), not_formal},
      {"draft", page_json({release_item({{"status", "draft"}})}), not_formal},
      {"blank notes", page_json({release_item({{"notes_markdown", " \n\u3000"}})}), not_formal},
      {"page limit above 100", page_json({}, 0, 150), std::string(kPageInvalidMessage)},
      {"no published_at key", [] {
         auto item = release_item();
         item.erase("published_at");
         return page_json({item});
       }(),
       ""},
  };
  for (const auto& c : cases) {
    // Queues one answer per case, so each call meets its own body.
    fake.rest().enqueue(FakeRoute{"GET", "/api/v1/client-releases"}, FakeAnswer::json(c.body));
    auto reply = desktop.call("client_releases_list");
    ASSERT_FALSE(reply.resolved) << c.name;
    EXPECT_EQ(reply.value().at("code"), "PROTOCOL_ERROR") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.value().at("message").as_string(), c.message) << c.name;
    }
  }

  // An empty page with limit 0 comes back as it is.
  fake.rest().enqueue(FakeRoute{"GET", "/api/v1/client-releases"}, FakeAnswer::json(page_json({}, 57, 0)));
  auto reply = desktop.call("client_releases_list");
  ASSERT_TRUE(reply.resolved) << reply.json;
  // The exact text also fixes the order of the members: total, limit, offset, items.
  EXPECT_EQ(boost::json::serialize(reply.value()), R"({"total":57,"limit":0,"offset":0,"items":[]})");
}

}  // namespace
}  // namespace vuru::core::client_release
