/*
 * Calls the webhook commands by name with raw JSON argument text, then checks both the reply and
 * the HTTP request that reached the fake service. The fixture holds the state the steps share: the
 * session, the fake server and its list of recorded requests. Unless a test is about being
 * offline, go_online() comes first, because the commands are refused without it. Many checks read
 * requests().back(), so they have to follow their call directly, before another one sends
 * something. Tables of cases cover refusals, limits and error mapping, while the lifecycle test
 * walks one inbox from creation to deletion.
 */
#include "desktop/commands/webhook_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "tests/webhooks/webhooks_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// One call and the answer it should get. The offline table leaves expected empty because its rows
// share one answer, which the loop checks itself.
struct CommandCase {
  std::string name;
  std::string args;
  std::string expected;  // the rejection text or the CommandError message
};

// Counts units, not bytes: 128 times a three-byte character gives 128 characters in 384 bytes.
// Zero times gives an empty string.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Pastes members as raw JSON text behind the project id and a comma. It must therefore hold at
// least one member, with no leading comma and no outer braces, and whatever needs escaping must
// come escaped already.
std::string create_args(const std::string& members) {
  return R"({"request":{"project_id":")" + kProjectId + R"(",)" + members + "}}";
}

// Never calls go_online(), so the guard is what has to answer.
TEST_F(WebhooksTest, EveryCommandMeetsTheOnlineGuardFirstAndSendsNothing) {
  // Apart from the plain list, the rows carry ids, revisions or modes that are wrong on purpose.
  // If a local check ran before the guard, its message would replace the authentication error and
  // the row would fail.
  const std::vector<CommandCase> cases = {
      {"webhook_inboxes_list", "{}", ""},
      {"webhook_inbox_get", R"({"inboxId":"bad"})", ""},
      {"webhook_inbox_delete", R"({"inboxId":"bad","expectedRevision":1})", ""},
      {"webhook_inbox_create", create_args(R"("name":"","auth_mode":9,"response_mode":9)"), ""},
      {"webhook_inbox_update", R"({"inboxId":"bad","request":{"expected_revision":0}})", ""},
      {"webhook_secret_rotate", R"({"inboxId":"bad","expectedRevision":0,"authMode":3})", ""},
      {"webhook_items_list", R"({"inboxId":"bad"})", ""},
      {"webhook_item_get", R"({"inboxId":"bad","itemId":"bad"})", ""},
      {"webhook_item_delete", R"({"inboxId":"bad","itemId":"bad"})", ""},
      {"webhook_items_batch_delete", R"({"inboxId":"bad","itemIds":["bad"]})", ""},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_EQ(error_code(reply), "ONLINE_AUTHENTICATION_REQUIRED") << c.name;
    const auto error = reply.value().as_object();
    EXPECT_EQ(error.at("message"), "Webhook Inbox 需要连接 Server");
    EXPECT_EQ(error.at("category"), "AUTHENTICATION");
    EXPECT_EQ(error.at("retryable"), true);
    // at() throws on a missing key, so the status member has to be present and null, not just left
    // out.
    EXPECT_TRUE(error.at("status").is_null());
  }
  // Arguments are read before the guard: an unreadable one is the framework's text, even offline.
  auto negative = call("webhook_inbox_delete", R"({"inboxId":")" + kProjectId + R"(","expectedRevision":-1})");
  // The whole reply is a bare JSON string here, not an error object with a code, so it is compared
  // as a value and not through error_code.
  EXPECT_EQ(negative.value(), boost::json::value("invalid args `expectedRevision` for command `webhook_inbox_delete`: "
                                                 "invalid value: integer `-1`, expected u64"));
  // Covers the table and the unreadable argument together: none of these calls may have reached
  // the server.
  EXPECT_TRUE(fake_.rest().requests().empty());
}

// The steps depend on each other through the revision: creation leaves 1, the update 2, the first
// rotation 3, and the last delete has to name 3. The refused calls in between must not move it.
TEST_F(WebhooksTest, InboxLifecycleSendsTheRequestsTheServiceExpects) {
  go_online();
  auto created = call("webhook_inbox_create", create_args(R"("name":"orders","auth_mode":1,"response_mode":1)"));
  ASSERT_TRUE(created.resolved) << created.json;
  // The reply's members, in order; the fake sent them in another order with more members.
  const auto reply = boost::json::parse(created.json).as_object();
  // A parsed Boost.JSON object iterates in the order of its text, so comparing the key list checks
  // the order of the members as well as their names.
  std::vector<std::string> keys;
  for (const auto& member : reply) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"inbox", "ingest_secret", "secret_header", "ingest_url"}));
  EXPECT_EQ(reply.at("secret_header"), "X-Vexlin-Webhook-Secret");
  // The exact count catches any extra member that slips through, not just the one named on the
  // next line.
  EXPECT_EQ(reply.at("inbox").as_object().size(), 20u);
  EXPECT_FALSE(reply.at("inbox").as_object().contains("internal_shard"));
  // The expected text has a +08:00 offset and a two-digit fraction, so a reply that rewrites the
  // time in UTC or pads the fraction fails here.
  EXPECT_EQ(reply.at("inbox").at("created_at"), "2024-05-01T16:00:00.12+08:00");
  const std::string id(reply.at("inbox").at("id").as_string());

  // The create body holds all ten members, unset ones as null.
  const auto create_request = webhooks_->requests().back();
  // Compared as text, not as parsed JSON, so the order of the members and the explicit nulls are
  // part of what is checked.
  EXPECT_EQ(create_request.body,
            R"({"project_id":")" + kProjectId + R"(","domain_id":null,"name":"orders","auth_mode":1,)"
            R"("retention_hours":null,"max_item_bytes":null,"response_mode":1,"response_status_code":null,)"
            R"("response_content_type":null,"response_body_base64":null})");
  EXPECT_EQ(create_request.header("Content-Type"), "application/json");

  // An argument the command does not know is tolerated, and the empty query below shows that it is
  // not passed on.
  auto listed = call("webhook_inboxes_list", R"({"ignored":true})");
  ASSERT_TRUE(listed.resolved) << listed.json;
  ASSERT_EQ(listed.value().at("items").as_array().size(), 1u);
  EXPECT_EQ(webhooks_->requests().back().query, "");

  std::string upper = id;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id goes in upper case and inside braces. The path must carry the plain lower-case form, so
  // the command has to normalise the id and not just check it.
  auto got = call("webhook_inbox_get", R"({"inboxId":"{)" + upper + R"(}"})");
  ASSERT_TRUE(got.resolved) << got.json;
  EXPECT_EQ(webhooks_->requests().back().path, "/api/v1/webhook-inboxes/" + id);
  EXPECT_TRUE(got.value().at("last_received_at").is_null());

  // Only the revision is given. The service still counts this as an update, which is why the
  // revision becomes 2 although no setting changed.
  auto updated = call("webhook_inbox_update", R"({"inboxId":")" + upper + R"(","request":{"expected_revision":1}})");
  ASSERT_TRUE(updated.resolved) << updated.json;
  EXPECT_EQ(webhooks_->requests().back().method, "PATCH");
  // Nine members, again with null for what was not given. The project, the domain and the auth
  // mode are not among them; the auth mode is changed by the rotation instead.
  EXPECT_EQ(webhooks_->requests().back().body,
            R"({"expected_revision":1,"name":null,"status":null,"retention_hours":null,"max_item_bytes":null,)"
            R"("response_mode":null,"response_status_code":null,"response_content_type":null,"response_body_base64":null})");
  EXPECT_EQ(updated.value().at("revision"), 2);

  // Rotations: the query pairs in order, the mode only when given; the second is stale (409).
  auto rotated = call("webhook_secret_rotate", R"({"inboxId":")" + id + R"(","expectedRevision":2,"authMode":2})");
  ASSERT_TRUE(rotated.resolved) << rotated.json;
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=2&auth_mode=2");
  // The secret in the reply has to be the one the service now holds for the inbox, not the one
  // from creation.
  EXPECT_EQ(rotated.value().at("ingest_secret").as_string(), webhooks_->inbox_secret(id).value());
  // A rotation puts its parameters in the query alone, so there is neither a body nor a
  // Content-Type to describe one.
  EXPECT_TRUE(webhooks_->requests().back().body.empty());
  EXPECT_FALSE(webhooks_->requests().back().header("Content-Type"));
  // An explicit null for authMode counts as absent: the query ends after the revision.
  auto stale = call("webhook_secret_rotate", R"({"inboxId":")" + id + R"(","expectedRevision":12,"authMode":null})");
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=12");
  EXPECT_EQ(error_code(stale), "WEBHOOK_INBOX_REVISION_CONFLICT");
  EXPECT_EQ(stale.value().at("category"), "SERVER");
  EXPECT_EQ(stale.value().at("status"), 409);
  // Just as stale as the call before, so the reply is not looked at; the call is there for the
  // order of the two query pairs.
  call("webhook_secret_rotate", R"({"inboxId":")" + id + R"(","expectedRevision":12,"authMode":2})");
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=12&auth_mode=2");

  // Revision 0 is the service's to refuse on delete; the largest revision goes out in full.
  auto zero = call("webhook_inbox_delete", R"({"inboxId":")" + id + R"(","expectedRevision":0})");
  // Update and rotation refuse revision 0 locally, but for a delete it has to show up in the
  // query.
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=0");
  EXPECT_EQ(error_code(zero), "WEBHOOK_INBOX_REVISION_CONFLICT");
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly. A
  // detour through either type would change the digits in the query.
  call("webhook_inbox_delete", R"({"inboxId":")" + id + R"(","expectedRevision":18446744073709551615})");
  EXPECT_EQ(webhooks_->requests().back().query, "expected_revision=18446744073709551615");
  auto deleted = call("webhook_inbox_delete", R"({"inboxId":")" + id + R"(","expectedRevision":3})");
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_TRUE(webhooks_->inbox_ids().empty());
  auto empty = call("webhook_inboxes_list");
  // An empty list keeps its items member as an empty array, not null.
  EXPECT_EQ(empty.json, R"({"items":[]})");
  expect_clean_audit();
}

// Each refusal must come from the local checks alone, so the messages are compared exactly and the
// number of requests must not grow.
TEST_F(WebhooksTest, LocalChecksRefuseBeforeAnythingIsSent) {
  go_online();
  // A project id stands in as a well-formed inbox id. No inbox with that id is needed, since these
  // calls must stop before the service is asked.
  const std::string inbox = kProjectId;
  // One id more than the batch limit of 100, and the same id each time. The refusal shows that
  // duplicates count towards the limit.
  const std::string ids_101 = [] {
    std::string out = "[";
    for (int i = 0; i < 101; ++i) out += std::string(i ? "," : "") + "\"" + kProjectId + "\"";
    return out + "]";
  }();
  // Several rows break two rules at once to pin the order of the checks. An empty name wins over
  // response mode 9, revision 0 over auth mode 5, and a bad inboxId over a bad beforeId. In a
  // batch the item ids come before the inbox id, and the first bad one is reported: "x" ahead of
  // the Nil id. The name is measured untrimmed: 127 letters with a blank at each end make 129 and
  // are refused, yet a name of nothing but blanks is refused too.
  const std::vector<CommandCase> cases = {
      {"webhook_inbox_get", R"({"inboxId":")" + kNilId + R"("})", "inbox_id 不能是 Nil UUID"},
      {"webhook_inbox_get", R"({"inboxId":""})", "inbox_id 不是有效 UUID"},
      {"webhook_inbox_get", R"({"inboxId":")" + inbox + R"( "})", "inbox_id 不是有效 UUID"},
      {"webhook_inbox_get", "{}",
       "invalid args `inboxId` for command `webhook_inbox_get`: command webhook_inbox_get missing required key inboxId"},
      {"webhook_inbox_create", create_args(R"("name":")" + repeated("a", 129) + R"(","auth_mode":1,"response_mode":1)"),
       "Webhook Inbox 名称长度无效"},
      {"webhook_inbox_create", create_args(R"("name":" )" + repeated("a", 127) + R"( ","auth_mode":1,"response_mode":1)"),
       "Webhook Inbox 名称长度无效"},
      {"webhook_inbox_create", create_args(R"("name":" \t　","auth_mode":1,"response_mode":1)"), "Webhook Inbox 名称长度无效"},
      {"webhook_inbox_create", create_args(R"("name":"","auth_mode":1,"response_mode":9)"), "Webhook Inbox 名称长度无效"},
      {"webhook_inbox_create", create_args(R"("name":"n","auth_mode":1,"response_mode":0)"), "Webhook 响应模式无效"},
      {"webhook_inbox_create", create_args(R"("name":"n","auth_mode":1,"response_mode":4)"), "Webhook 响应模式无效"},
      {"webhook_inbox_create", create_args(R"("name":"n","auth_mode":1,"response_mode":3,"response_status_code":null)"),
       "自定义响应模式必须设置状态码"},
      {"webhook_inbox_create", create_args(R"("name":"n","auth_mode":1,"response_mode":1,"domain_id":"")"),
       "domain_id 不是有效 UUID"},
      {"webhook_inbox_create", R"({"request":{"project_id":")" + kNilId + R"(","name":"n","auth_mode":1,"response_mode":1}})",
       "project_id 不能是 Nil UUID"},
      {"webhook_inbox_create", R"({"request":{"project_id":"p","auth_mode":1,"response_mode":1}})",
       "invalid args `request` for command `webhook_inbox_create`: missing field `name`"},
      {"webhook_inbox_update", R"({"inboxId":")" + inbox + R"(","request":{"expected_revision":0}})",
       "Webhook Inbox Revision 必须大于 0"},
      {"webhook_secret_rotate", R"({"inboxId":")" + inbox + R"(","expectedRevision":0,"authMode":5})",
       "Webhook Inbox Revision 必须大于 0"},
      {"webhook_secret_rotate", R"({"inboxId":")" + inbox + R"(","expectedRevision":12,"authMode":3})",
       "Webhook Inbox 认证模式无效"},
      {"webhook_secret_rotate", R"({"inboxId":")" + inbox + R"(","expectedRevision":12,"authMode":0})",
       "Webhook Inbox 认证模式无效"},
      {"webhook_secret_rotate", R"({"inboxId":")" + inbox + R"(","expectedRevision":12,"authMode":"1"})",
       "invalid args `authMode` for command `webhook_secret_rotate`: invalid type: string \"1\", expected u32"},
      {"webhook_items_list", R"({"inboxId":"x","beforeId":"y"})", "inbox_id 不是有效 UUID"},
      {"webhook_items_list", R"({"inboxId":")" + inbox + R"(","beforeId":""})", "before_id 不是有效 UUID"},
      {"webhook_items_list", R"({"inboxId":")" + inbox + R"(","limit":4294967296})",
       "invalid args `limit` for command `webhook_items_list`: invalid value: integer `4294967296`, expected u32"},
      {"webhook_item_get", R"({"inboxId":")" + inbox + R"(","itemId":")" + kNilId + R"("})", "item_id 不能是 Nil UUID"},
      {"webhook_item_delete", R"({"inboxId":")" + inbox + R"(","itemId":"x"})", "item_id 不是有效 UUID"},
      {"webhook_items_batch_delete", R"({"inboxId":")" + inbox + R"(","itemIds":)" + ids_101 + "}",
       "批量删除必须包含 1 到 100 条收件"},
      {"webhook_items_batch_delete", R"({"inboxId":")" + inbox + R"(","itemIds":[]})", "批量删除必须包含 1 到 100 条收件"},
      {"webhook_items_batch_delete", R"({"inboxId":"","itemIds":[")" + inbox + R"(","x",")" + kNilId + R"("]})",
       "item_id 不是有效 UUID"},
      {"webhook_items_batch_delete", R"({"inboxId":")" + inbox + R"(","itemIds":[")" + kNilId + R"("]})",
       "item_id 不能是 Nil UUID"},
      {"webhook_items_batch_delete", R"({"inboxId":"","itemIds":[")" + inbox + R"("]})", "inbox_id 不是有效 UUID"},
  };
  // Taken after go_online(), so that requests made while connecting do not count against the
  // commands.
  const std::size_t sent_before = fake_.rest().requests().size();
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    EXPECT_EQ(error_message(reply), c.expected) << c.name << " " << c.args;
    const auto v = reply.value();
    // Unreadable arguments come back as a bare string without members, so the object check has to
    // come before at().
    if (v.is_object() && v.at("code") == "WEBHOOK_OPERATION_FAILED") {
      EXPECT_EQ(v.at("category"), "WEBHOOK");
      EXPECT_EQ(v.at("retryable"), false);
    }
    if (v.is_object() && v.at("code") == "INVALID_UUID") {
      EXPECT_EQ(v.at("category"), "VALIDATION");
    }
  }
  EXPECT_EQ(fake_.rest().requests().size(), sent_before);

  // What the creation rules let through is sent as given: 128 three-byte characters, a name with
  // blanks at both ends, mode 3 with status 0, an auth mode the rules do not look at.
  for (const auto& members : std::vector<std::string>{
           R"("name":")" + repeated("中", 128) + R"(","auth_mode":1,"response_mode":1)",
           R"("name":" n ","auth_mode":7,"response_mode":3,"response_status_code":0)"}) {
    auto reply = call("webhook_inbox_create", create_args(members));
    // The first name takes 384 bytes, so its acceptance shows that the limit of 128 is on
    // characters.
    EXPECT_TRUE(reply.resolved) << reply.json;
  }
  // back() is the request of the second row. Its name still has both blanks and its auth mode is
  // still 7, so nothing was trimmed or corrected on the way.
  EXPECT_NE(webhooks_->requests().back().body.find(R"("name":" n ","auth_mode":7)"), std::string::npos);
}

// The client settles the limit before sending: absent or null becomes 50, and other values are
// brought into the range 1 to 100.
TEST_F(WebhooksTest, ItemPagesSendTheEffectiveLimit) {
  go_online();
  const auto inbox = create_inbox();
  const std::string id(inbox.at("inbox").at("id").as_string());
  // The object is left open on purpose. Each limit text starts with its own comma or is empty, and
  // the call adds the closing brace.
  const std::string base = R"({"inboxId":")" + id + R"(")";
  // 4294967295 is the largest value the u32 argument takes and is cut to 100. One more is no
  // longer readable and is refused as an invalid argument.
  for (const auto& [limit, query] : std::vector<std::pair<std::string, std::string>>{
           {"", "limit=50"},        {R"(,"limit":null)", "limit=50"}, {R"(,"limit":0)", "limit=1"},
           {R"(,"limit":37)", "limit=37"}, {R"(,"limit":100)", "limit=100"}, {R"(,"limit":101)", "limit=100"},
           {R"(,"limit":4294967295)", "limit=100"}}) {
    auto reply = call("webhook_items_list", base + limit + "}");
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(webhooks_->requests().back().query, query) << limit;
    EXPECT_EQ(reply.json, R"({"items":[],"next_before_id":null})");
  }
  // Only the query matters here: the cursor id is given in upper case and must go out in lower
  // case, after the limit.
  std::string upper = kProjectId;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  call("webhook_items_list", base + R"(,"beforeId":")" + upper + R"(","limit":5})");
  EXPECT_EQ(webhooks_->requests().back().query, "limit=5&before_id=" + kProjectId);
}

// Follows a refused session through refresh and resend, then checks how service errors and
// unusable success answers turn into command errors.
TEST_F(WebhooksTest, AuthorisedRequestsRefreshOnceAndMapServiceAnswers) {
  go_online();
  const auto inbox = create_inbox();
  const std::string id(inbox.at("inbox").at("id").as_string());
  const std::string get_args = R"({"inboxId":")" + id + R"("})";

  // A rejected session: one refresh, one resend, success.
  const std::size_t refreshes = session_->refresh_requests().size();
  const std::size_t sent = webhook_requests();
  session_->arm_refresh();
  webhooks_->reject_next_session();
  auto after_refresh = call("webhook_inbox_get", get_args);
  ASSERT_TRUE(after_refresh.resolved) << after_refresh.json;
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 1);
  // Two requests for one command: the refused one and its resend.
  EXPECT_EQ(webhook_requests(), sent + 2);

  // A rejection of the resend is the answer; there is no third attempt.
  session_->arm_refresh();
  webhooks_->reject_next_session();
  // The two rejections are used up in turn, by the first attempt and by the resend. The second has
  // its own code, so the reply shows which of the two answers was passed on.
  webhooks_->reject_next_session("SESSION_REVOKED");
  auto rejected = call("webhook_inbox_delete", R"({"inboxId":")" + id + R"(","expectedRevision":1})");
  EXPECT_EQ(error_code(rejected), "SESSION_REVOKED");
  EXPECT_EQ(rejected.value().at("category"), "AUTHENTICATION");
  // Two requests from the first part and two from this one; a third attempt would make it five.
  EXPECT_EQ(webhook_requests(), sent + 4);
  EXPECT_EQ(session_->refresh_requests().size(), refreshes + 2);

  struct Case {
    // Run just before the call, because a prepared answer serves the next request only. Arming all
    // rows up front would mix them up.
    std::function<void()> arm;
    std::string code;
    std::string category;
    bool retryable;
    std::string message_part;
  };
  // A real inbox answer with one member removed, so nothing else in it can cause the failure. A
  // null last_received_at is accepted, as the lifecycle test shows; a missing one is not.
  boost::json::object without_last = boost::json::parse(*webhooks_->inbox_json(id)).as_object();
  without_last.erase("last_received_at");
  // A 503 is worth retrying and a 403 is not. The two malformed answers have no service error
  // code, so the client reports its own PROTOCOL_ERROR, which is retryable.
  const std::vector<Case> cases = {
      {[&] { webhooks_->fail_next(503, "WEBHOOK_STORE_BUSY", "Webhook 存储繁忙"); }, "WEBHOOK_STORE_BUSY", "SERVER", true,
       "Webhook 存储繁忙"},
      {[&] { webhooks_->fail_next(403, "FORBIDDEN", "无权访问"); }, "FORBIDDEN", "AUTHORIZATION", false, "无权访问"},
      {[&] { webhooks_->answer_next_malformed(""); }, "PROTOCOL_ERROR", "AGENT", true, "服务端成功响应不是预期的JSON结构："},
      {[&] { webhooks_->answer_next_malformed(boost::json::serialize(without_last)); }, "PROTOCOL_ERROR", "AGENT", true,
       "missing field `last_received_at`"},
  };
  for (const auto& c : cases) {
    c.arm();
    auto reply = call("webhook_inbox_get", get_args);
    EXPECT_EQ(error_code(reply), c.code);
    const auto v = reply.value();
    EXPECT_EQ(v.at("category"), c.category.c_str());
    EXPECT_EQ(v.at("retryable"), c.retryable);
    // Searched as a part of the message, since the parser's own detail may surround it.
    EXPECT_NE(std::string(v.at("message").as_string()).find(c.message_part), std::string::npos) << reply.json;
    if (c.code == "WEBHOOK_STORE_BUSY") {
      EXPECT_EQ(v.at("status"), 503);
    }
  }
  expect_clean_audit();
}

}  // namespace
}  // namespace vuru::desktop::test
