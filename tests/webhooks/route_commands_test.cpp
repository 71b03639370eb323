/*
 * Drives the commands that list, create, update, switch and delete offline fallback routes against
 * a fake webhook service, checking both the reply and the request that went out. The fixture
 * creates an inbox whose ids fill a minimal valid request, and the tests change members of that
 * request. Refusals come in two forms: arguments that cannot be read reject with a plain string,
 * while broken rules give an object with a code and a message. To show that a refusal was local,
 * tests count the service's requests before and after. A route starts at revision 1 and rises by
 * one with each accepted change, so the order of commands within a test matters.
 */
#include "desktop/commands/webhook_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/common/base64.hpp"
#include "tests/webhooks/webhooks_fixture.hpp"

namespace vuru::desktop::test {
namespace {

namespace json = boost::json;

class FallbackRoutesTest : public WebhooksTest {
 protected:
  // The service is told which project's routes to serve before a test can create one. The domain
  // id is taken from the inbox so that the two ids in a route request belong together.
  void SetUp() override {
    WebhooksTest::SetUp();
    go_online();
    webhooks_->serve_routes_of(kProjectId);
    const auto inbox = create_inbox();
    inbox_id_ = std::string(inbox.at("inbox").at("id").as_string());
    domain_id_ = std::string(inbox.at("inbox").at("domain_id").as_string());
  }

  // Holds just what a valid creation needs. The provider code and the status, type and body of the
  // response are left out, so a test that adds or replaces one member knows which one caused the
  // result.
  json::object create_request(std::string_view path = "/hooks/pay") const {
    return json::object{{"domain_id", domain_id_},
                        {"inbox_id", inbox_id_},
                        {"name", "pay"},
                        {"normalized_path", path},
                        {"methods", json::array{"POST"}},
                        {"response_mode", 1}};
  }
  // Takes any JSON value, so a request that is not an object can be sent too. The outer names are
  // in camel case, those inside the request in snake case.
  vuru::testing::IpcReply create(const json::value& request) {
    return call("webhook_fallback_route_create",
                json::serialize(json::object{{"projectId", kProjectId}, {"request", request}}));
  }
  // Uses EXPECT because ASSERT needs a function returning void. After a failure it returns an
  // empty object, on which a caller's at("id") throws.
  json::object created_route(std::string_view path = "/hooks/pay") {
    auto reply = create(create_request(path));
    EXPECT_TRUE(reply.resolved) << reply.json;
    return reply.resolved ? reply.value().as_object() : json::object{};
  }
  // Builds on the creation request and adds the three members an update needs. The revision must
  // be the route's current one for the service to accept it.
  json::object update_request(std::uint64_t revision, std::string_view action) const {
    auto request = create_request();
    request["expected_revision"] = revision;
    request["enabled"] = true;
    request["response_body_action"] = action;
    return request;
  }
  vuru::testing::IpcReply update(const std::string& route_id, const json::value& request) {
    return call("webhook_fallback_route_update",
                json::serialize(json::object{{"projectId", kProjectId}, {"routeId", route_id}, {"request", request}}));
  }
  // Reads the newest request whatever it was, so call it right after a command that did send one.
  json::value last_body() { return json::parse(webhooks_->requests().back().body); }

  std::string inbox_id_;
  std::string domain_id_;
};

TEST_F(FallbackRoutesTest, RouteRulesRunThroughCreateAndNothingReachesTheServiceOnAFailure) {
  // One member to set in an otherwise valid request, and the exact message it must lead to.
  struct Case {
    std::string member;
    json::value value;
    std::string message;
  };
  // Several rows sit just past a limit: the long path has 1 + 1024 = 1025 bytes, the large body
  // 65537 bytes against 65536 allowed, and YWJ lacks the character that would complete its group
  // of four. Mode 3 fails because the base request has no status code.
  const std::vector<Case> cases = {
      {"normalized_path", "/_vexlin-doc/x", "Webhook 离线兜底 Path 不能占用平台保留路径"},
      {"normalized_path", "/", "Webhook 离线兜底 Path 不能占用平台保留路径"},
      {"normalized_path", "/a?b", "Webhook 离线兜底 Path 必须是以 / 开头且不含 Query 或 Fragment 的精确路径"},
      // Passes normalisation (at most 2048 bytes), fails the full check (at most 1024).
      {"normalized_path", json::string("/" + std::string(1024, 'p')),
       "Webhook 离线兜底 Path 必须是以 / 开头且不含 Query 或 Fragment 的精确路径"},
      {"methods", json::array{"GET"}, "Webhook 离线兜底当前只允许 POST、PUT 或 PATCH"},
      {"methods", json::array{}, "Webhook 离线兜底必须包含 1 到 16 个 HTTP Method"},
      {"provider_code", "a/b", "Webhook Provider 标识格式无效"},
      {"response_mode", 4, "Webhook 离线响应模式无效"},
      {"response_mode", 3, "自定义离线响应必须提供 HTTP 状态码"},
      {"response_body_base64", "YWJ", "Webhook 离线响应 Body 不是有效 Base64"},
      {"response_body_base64", json::string(core::base64_encode(std::string(65537, 'b'))),
       "Webhook 离线响应 Body 不能超过 64 KiB"},
  };
  // Taken after SetUp, whose own requests to the service must not count.
  const std::size_t before = webhook_requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " " + c.member);
    auto request = create_request();
    // Replaces the member if the base request has it and adds it otherwise, so optional members
    // such as provider_code work as well.
    request[c.member] = c.value;
    const auto reply = create(request);
    EXPECT_EQ(error_code(reply), "WEBHOOK_OPERATION_FAILED");
    EXPECT_EQ(error_message(reply), c.message);
    EXPECT_EQ(reply.value().at("category"), "WEBHOOK");
  }
  EXPECT_EQ(webhook_requests(), before);

  // The path is looked at before the methods, the methods before the provider code.
  auto both = create_request("/_vexlin-doc");
  // Both members are now invalid on their own, so the message shows which check ran first.
  both["methods"] = json::array{"GET"};
  EXPECT_EQ(error_message(create(both)), "Webhook 离线兜底 Path 不能占用平台保留路径");
  EXPECT_EQ(webhook_requests(), before);
}

TEST_F(FallbackRoutesTest, CreateSendsTheNormalisedRouteAndListsIt) {
  auto request = create_request("  /hooks/pay  ");
  // The methods are trimmed, put in upper case and stripped of repeats, so these three become POST
  // and PUT. A provider code of blanks only counts as absent and goes out as null.
  request["methods"] = json::array{" post", "POST", "put "};
  request["provider_code"] = "   ";
  request["response_body_base64"] = " YWJj ";
  // The creation request has no such member. It is skipped without a look at its type, so the text
  // value does no harm, and it is missing from the body sent.
  request["expected_revision"] = "ignored";
  const auto reply = create(request);
  ASSERT_TRUE(reply.resolved) << reply.json;
  // The text is compared, not the parsed value, which also fixes the member order and the nulls
  // written for absent members. Unlike the path, the Base64 text keeps its blanks.
  EXPECT_EQ(webhooks_->requests().back().body,
            R"({"domain_id":")" + domain_id_ + R"(","inbox_id":")" + inbox_id_ +
                R"(","name":"pay","normalized_path":"/hooks/pay","methods":["POST","PUT"],"provider_code":null,)"
                R"("response_mode":1,"response_status_code":null,"response_content_type":null,)"
                R"("response_body_base64":" YWJj "})");
  const auto route = reply.value().as_object();
  EXPECT_EQ(route.size(), 17u);
  EXPECT_TRUE(route.at("provider_code").is_null());
  EXPECT_TRUE(route.at("response_status_code").is_null());
  EXPECT_TRUE(route.at("response_content_type").is_null());
  EXPECT_EQ(route.at("response_body_configured"), true);
  EXPECT_EQ(route.at("created_at"), "2024-05-01T16:00:00.12+08:00");

  const auto listed = call("webhook_fallback_routes_list", R"({"projectId":")" + kProjectId + R"("})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  ASSERT_EQ(listed.value().at("items").as_array().size(), 1u);
  // The same route must read the same through both commands, member for member.
  EXPECT_EQ(listed.value().at("items").at(0), reply.value());

  // A route the client cannot read fails the whole list, naming the member.
  json::object broken = json::parse(*webhooks_->route_json(std::string(route.at("id").as_string()))).as_object();
  broken.erase("updated_at");
  // Replaces a single answer, so it must be set directly before the list call that is meant to
  // receive it.
  webhooks_->answer_next_malformed(json::serialize(json::object{{"items", json::array{broken}}}));
  const auto failed = call("webhook_fallback_routes_list", R"({"projectId":")" + kProjectId + R"("})");
  EXPECT_EQ(error_code(failed), "PROTOCOL_ERROR");
  EXPECT_NE(error_message(failed).find("missing field `updated_at`"), std::string::npos) << failed.json;

  // An array of nine elements is refused while the arguments are read.
  const auto short_array = call("webhook_fallback_route_create",
                                R"({"projectId":")" + kProjectId + R"(","request":[1,2,3,4,5,6,7,8,9]})");
  EXPECT_FALSE(short_array.resolved);
  EXPECT_TRUE(short_array.value().is_string()) << short_array.json;
}

TEST_F(FallbackRoutesTest, UpdateKeepsClearsOrReplacesTheStoredBody) {
  // The first body is stored on creation so that keep has something to keep. The three updates
  // then run at revisions 1, 2 and 3.
  auto first = create_request();
  first["response_body_base64"] = "YWJj";
  const auto created = create(first);
  ASSERT_TRUE(created.resolved) << created.json;
  const std::string route_id(created.value().at("id").as_string());

  // keep: the member is left out, even when the given text is not Base64.
  auto keep = update_request(1, "keep");
  keep["response_body_base64"] = "not base64!";
  keep["methods"] = json::array{"post", "PATCH", "post"};
  // A caller cannot set this flag: the reply still says true, because the stored body was kept.
  keep["response_body_configured"] = false;
  const auto kept = update(route_id, keep);
  ASSERT_TRUE(kept.resolved) << kept.json;
  const auto keep_body = last_body().as_object();
  EXPECT_FALSE(keep_body.contains("response_body_base64"));
  // An update is read from 13 members. The body is left out for keep, and the action only steers
  // the client, which leaves 11.
  EXPECT_EQ(keep_body.size(), 11u);
  // The repeated post is dropped and the rest is sorted, so PATCH comes first although it was
  // given second.
  EXPECT_EQ(keep_body.at("methods"), (json::array{"PATCH", "POST"}));
  EXPECT_EQ(kept.value().at("response_body_configured"), true);

  // clear: null, whatever was given.
  auto clear = update_request(2, "clear");
  clear["response_body_base64"] = "YWJj";
  const auto cleared = update(route_id, clear);
  ASSERT_TRUE(cleared.resolved) << cleared.json;
  // Null is different from leaving the member out: null removes the stored body, absence keeps it.
  EXPECT_TRUE(last_body().at("response_body_base64").is_null());
  EXPECT_EQ(cleared.value().at("response_body_configured"), false);

  // replace: the text as received, its blanks included.
  auto replace = update_request(3, "replace");
  replace["response_body_base64"] = " ZGVm ";
  const auto replaced = update(route_id, replace);
  ASSERT_TRUE(replaced.resolved) << replaced.json;
  EXPECT_EQ(last_body().at("response_body_base64"), " ZGVm ");
  EXPECT_EQ(replaced.value().at("response_body_configured"), true);
  // Creation gave revision 1 and three updates were accepted, so the route is now at 4, which the
  // refusals below use.
  EXPECT_EQ(replaced.value().at("revision"), 4);

  // Refusals made before anything is sent.
  const std::size_t before = webhook_requests();
  struct Refusal {
    json::object request;
    std::string code;
  };
  // Blanks and a newline are as good as no body, so the error is the same as for a missing one.
  auto blank_replace = update_request(4, "replace");
  blank_replace["response_body_base64"] = " \n ";
  // The response rules of a creation hold for updates too: mode 3 needs a status code, whatever
  // the body action is.
  auto no_status = update_request(4, "keep");
  no_status["response_mode"] = 3;
  // The action is matched exactly, with neither case nor blanks forgiven, unlike the methods,
  // which are trimmed and put in upper case.
  std::vector<Refusal> refusals = {
      {update_request(4, "Keep"), "WEBHOOK_RESPONSE_BODY_ACTION_INVALID"},
      {update_request(4, " keep"), "WEBHOOK_RESPONSE_BODY_ACTION_INVALID"},
      {update_request(4, "replace"), "WEBHOOK_RESPONSE_BODY_REQUIRED"},
      {blank_replace, "WEBHOOK_RESPONSE_BODY_REQUIRED"},
      {update_request(0, "keep"), "WEBHOOK_OPERATION_FAILED"},
      {no_status, "WEBHOOK_OPERATION_FAILED"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(json::serialize(r.request));
    EXPECT_EQ(error_code(update(route_id, r.request)), r.code);
  }
  EXPECT_EQ(error_message(update(route_id, update_request(0, "keep"))), "Webhook 离线兜底规则 Revision 必须大于 0");
  // The action is examined before the identifiers.
  EXPECT_EQ(error_code(update(kNilId, update_request(4, "KEEP"))), "WEBHOOK_RESPONSE_BODY_ACTION_INVALID");
  // With a valid action the check moves on to the identifiers. A nil UUID is well formed but has a
  // message of its own.
  EXPECT_EQ(error_message(update(kNilId, update_request(4, "keep"))), "route_id 不能是 Nil UUID");
  EXPECT_EQ(webhook_requests(), before);

  // A stale revision is the service's to refuse.
  const auto stale = update(route_id, update_request(1, "keep"));
  EXPECT_EQ(error_code(stale), "WEBHOOK_FALLBACK_ROUTE_REVISION_CONFLICT");
}

TEST_F(FallbackRoutesTest, SwitchAndDeleteGoOutUnderTheirRevision) {
  const auto route = created_route();
  const std::string route_id(route.at("id").as_string());
  // Both values are pasted in as raw JSON, so the cases below can send a quoted boolean, a
  // negative number or a fraction.
  const auto switch_args = [&](const std::string& revision, const std::string& enabled) {
    return R"({"projectId":")" + kProjectId + R"(","routeId":")" + route_id + R"(","expectedRevision":)" + revision +
           R"(,"enabled":)" + enabled + "}";
  };

  const std::size_t before = webhook_requests();
  // Zero is readable as a revision, so it gets past the reading of the arguments and is stopped by
  // the rule, with a message of its own. The values in the loop below do not get that far.
  const auto zero = call("webhook_fallback_route_set_enabled", switch_args("0", "false"));
  EXPECT_EQ(error_message(zero), "Webhook 离线兜底规则 Revision 必须大于 0");
  for (const auto& bad : {switch_args("1", "\"false\""), switch_args("1", "1"), switch_args("-1", "false"),
                          switch_args("1.5", "false")}) {
    const auto refused = call("webhook_fallback_route_set_enabled", bad);
    EXPECT_TRUE(refused.value().is_string()) << bad << " " << refused.json;
  }
  EXPECT_EQ(webhook_requests(), before);

  const auto switched = call("webhook_fallback_route_set_enabled", switch_args("1", "false"));
  ASSERT_TRUE(switched.resolved) << switched.json;
  EXPECT_EQ(webhooks_->requests().back().body, R"({"expected_revision":1,"enabled":false})");
  EXPECT_EQ(switched.value().at("enabled"), false);
  EXPECT_EQ(switched.value().at("normalized_path"), "/hooks/pay");

  const auto delete_args = [&](const std::string& revision) {
    return R"({"projectId":")" + kProjectId + R"(","routeId":")" + route_id + R"(","expectedRevision":)" + revision + "}";
  };
  // Revision 0 goes out as it stands; the service refuses it.
  const auto stale = call("webhook_fallback_route_delete", delete_args("0"));
  EXPECT_EQ(error_code(stale), "WEBHOOK_FALLBACK_ROUTE_REVISION_CONFLICT");
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=0");
  // The switch raised the revision from 1 to 2, so the delete must name 2. The refused attempt
  // with 0 changed nothing.
  const auto deleted = call("webhook_fallback_route_delete", delete_args("2"));
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(call("webhook_fallback_routes_list", R"({"projectId":")" + kProjectId + R"("})").json, R"({"items":[]})");

  // A bad project id is reported before a bad route id.
  const auto both_bad = call("webhook_fallback_route_delete",
                             R"({"projectId":"x","routeId":"y","expectedRevision":18446744073709551615})");
  EXPECT_EQ(error_message(both_bad), "project_id 不是有效 UUID");
}

TEST_F(FallbackRoutesTest, ARejectedTokenIsRefreshedOnceAndTheCommandIsResent) {
  const std::size_t sent = webhook_requests();
  const std::size_t refreshes = session_->refresh_requests().size();
  // The new token must be available before the service rejects the old one, since the refresh
  // happens inside the create command.
  session_->arm_refresh();
  webhooks_->reject_next_session();
  const auto created = create(create_request());
  ASSERT_TRUE(created.resolved) << created.json;
  // Two requests are expected: the rejected one at index sent and its repeat after it. Their
  // bodies must be equal, so the refresh does not alter the command.
  EXPECT_EQ(webhook_requests(), sent + 2);
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 1);
  EXPECT_EQ(webhooks_->requests().back().body, webhooks_->requests()[sent].body);
}



TEST_F(FallbackRoutesTest, RequestsAreReadInKeyOrderAndReportTheFirstMissingField) {
  // Wraps the request in one set of outer arguments for all three commands. If the reply is not a
  // string it returns the raw JSON, so the comparison that follows fails without a throw from
  // as_string().
  const auto text_of = [&](std::string_view command, const json::value& request) {
    const auto reply = call(command, json::serialize(json::object{
                                         {"projectId", kProjectId}, {"routeId", kProjectId}, {"request", request}}));
    EXPECT_TRUE(reply.value().is_string()) << reply.json;
    return reply.value().is_string() ? std::string(reply.value().as_string()) : reply.json;
  };
  const auto contains = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  const std::size_t before = webhook_requests();

  // Two required members are missing, and the error names domain_id, the one that comes first in
  // the request's own order.
  auto no_domain_no_methods = create_request();
  no_domain_no_methods.erase("domain_id");
  no_domain_no_methods.erase("methods");
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_create", no_domain_no_methods), "missing field `domain_id`"));
  auto no_mode = create_request();
  no_mode.erase("response_mode");
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_create", no_mode), "missing field `response_mode`"));
  // `methods` sorts before `name`: its error is the one reported.
  auto both_numbers = create_request();
  // The wrong values differ, 1 and 2, so the two errors can be told apart. Equal texts then mean
  // that the name was never reached.
  both_numbers["name"] = 1;
  both_numbers["methods"] = 2;
  auto methods_number = create_request();
  methods_number["methods"] = 2;
  EXPECT_EQ(text_of("webhook_fallback_route_create", both_numbers),
            text_of("webhook_fallback_route_create", methods_number));
  // A request may also be given as an array, with its values matched by position. Then none may be
  // left out: five are given and ten are needed, which the error states.
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_create", json::array{"d", "i", "n", "/p", json::array{"POST"}}),
                       "struct WebhookFallbackRouteCreateCommandRequest with 10 elements"));

  // Each use removes one member from an update that is otherwise complete, so the missing field is
  // the only possible complaint.
  auto update_request_without = [&](const char* key) {
    auto request = update_request(1, "keep");
    request.erase(key);
    return request;
  };
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_update", update_request_without("response_body_action")),
                       "missing field `response_body_action`"));
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_update", update_request_without("enabled")),
                       "missing field `enabled`"));
  auto negative = update_request(1, "keep");
  // The revision is unsigned, so -1 already fails while the request is read, before the rule that
  // it must be above 0.
  negative["expected_revision"] = -1;
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_update", negative), "invalid value"));
  // One value short of the 13, although the first twelve have plausible types.
  const json::array twelve{1, "d", "i", "n", "/p", json::array{"POST"}, nullptr, true, 1, nullptr, nullptr, "keep"};
  EXPECT_TRUE(contains(text_of("webhook_fallback_route_update", twelve),
                       "struct WebhookFallbackRouteUpdateCommandRequest with 13 elements"));

  // Any well-formed UUID will do for the ids, because reading fails before they are looked up.
  json::object replay{{"inbox_id", kProjectId}, {"item_id", kProjectId}, {"project_id", kProjectId},
                      {"domain_id", kProjectId}, {"route", "local"}};
  EXPECT_TRUE(contains(text_of("webhook_replay", replay), "missing field `target_path_and_query`"));
  replay["target_path_and_query"] = "/";
  replay["route"] = "elsewhere";
  // The word "elsewhere" does not contain "local", so a match shows that the error lists the
  // accepted routes.
  EXPECT_TRUE(contains(text_of("webhook_replay", replay), "local"));
  // Six of seven values. The object form above gets by without idempotency_key, but in an array
  // its place has to be filled.
  EXPECT_TRUE(contains(text_of("webhook_replay", json::array{"a", "b", "c", "d", "/", "local"}),
                       "struct WebhookReplayCommandRequest with 7 elements"));
  EXPECT_EQ(webhook_requests(), before);
}

}  // namespace
}  // namespace vuru::desktop::test
