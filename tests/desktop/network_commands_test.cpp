// The domain access, rule and history commands and the target probe over a network context of
// their own (an agent lifecycle over a session service, no application state) against scripted
// answers of the fake service: the online guard before any identifier, the paths in canonical
// form, the bodies and queries sent, the page bounds, the rule checks before anything is sent,
// the answers passed on, and the probe without a session.

#include "desktop/commands/network_commands.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include "tests/common/lifecycle_context_fixture.hpp"

namespace vuru::desktop::test {

using vuru::test::FakeAnswer;
using vuru::test::FakeRequest;
namespace network_command_cases {

// Canonical form is lower case with hyphens and no braces. The ids contain hex letters, so upper()
// really changes them and a path built without normalising would not match.
constexpr std::string_view kNetProject = "0193a4b0-0000-7000-8000-0000000000a1";
constexpr std::string_view kNetDomain = "0193a4b0-0000-7000-8000-0000000000d1";
constexpr std::string_view kNetRule = "0193a4b0-0000-7000-8000-0000000000e1";

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The path is built from the canonical ids while the calls pass other spellings, so a scripted
// answer is found only if the command normalises them.
std::string domain_base() {
  return "/api/v1/projects/" + std::string(kNetProject) + "/domains/" + std::string(kNetDomain);
}

// The text differs on purpose from what the command returns: it lacks id, carries an unknown extra
// key and has a fraction with a trailing zero. The revision lets a test tell one scripted answer
// from another.
std::string policy_json(std::uint64_t revision) {
  return R"({"project_id":")" + std::string(kNetProject) + R"(","domain_id":")" + std::string(kNetDomain) +
         R"(","enabled":true,"ip_mode":7,"revision":)" + std::to_string(revision) +
         R"(,"created_at":null,"updated_at":"2024-01-02T03:04:05.120+08:00","extra":1})";
}

// A complete rule record that serves as the answer to both create and update; the tests there look
// at the request bodies, not at this content.
std::string rule_json() {
  return R"({"id":")" + std::string(kNetRule) + R"(","policy_id":")" + std::string(kNetDomain) +
         R"(","rule_type":1,"ip_version":4,"cidr":"10.0.0.0/8","enabled":true,"expires_at":null,)"
         R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})";
}

class NetworkCommandsTest : public LifecycleContextTest {
 protected:
  // The base SetUp runs first because the lambda reads lifecycle_ and is_online(), which come from
  // the base class. Only the network context is filled in here.
  void SetUp() override {
    LifecycleContextTest::SetUp();
    manage([&](commands::CommandContexts& contexts) {
      contexts.network.lifecycle = lifecycle_;
      contexts.network.is_online = is_online();
    });
  }

  // Domain errors arrive as objects, faults found by the argument reader as plain strings. For a
  // non-object the result is empty, so a following at() throws and fails the test instead of
  // reading something meaningless.
  static boost::json::object error_of(const vuru::testing::IpcReply& reply) {
    EXPECT_FALSE(reply.resolved) << reply.json;
    return reply.value().is_object() ? reply.value().as_object() : boost::json::object{};
  }
  // Matches the path alone, whatever the method, and keeps the recorded order, so back() is the
  // latest request. Call back() only after the command is known to have resolved, since it is
  // undefined on an empty vector.
  std::vector<FakeRequest> requests_to(std::string_view path) {
    std::vector<FakeRequest> out;
    for (auto& r : fake_.rest().requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
  // Returns members without the outer braces so that a caller can append its request. The project
  // id is in upper case and the domain id in braces, two accepted spellings that must both end up
  // canonical in the path.
  std::string ids(bool with_rule = false) const {
    std::string out = R"("projectId":")" + upper(kNetProject) + R"(","domainId":"{)" + std::string(kNetDomain) + R"(}")";
    if (with_rule) out += R"(,"ruleId":")" + std::string(kNetRule) + "\"";
    return out;
  }
};

TEST_F(NetworkCommandsTest, OfflineComesBeforeAnyIdentifier) {
  // The ids are malformed throughout, and some bodies are invalid too, such as ip_mode 9 or
  // rule_type 0. A check that ran before the online guard would therefore surface as a different
  // code.
  const std::pair<std::string_view, std::string> calls[] = {
      {"domain_access_get", R"({"projectId":"bad","domainId":"bad"})"},
      {"domain_access_update", R"({"projectId":"bad","domainId":"bad","request":{"expected_revision":1,"ip_mode":9}})"},
      {"domain_rules_list", R"({"projectId":"bad","domainId":"bad"})"},
      {"domain_rule_create", R"({"projectId":"bad","domainId":"bad","request":{"expected_policy_revision":1,"rule_type":0,"cidr":"x","enabled":true}})"},
      {"domain_rule_update", R"({"projectId":"bad","domainId":"bad","ruleId":"bad","request":{"expected_policy_revision":1,"cidr":"x","enabled":true}})"},
      {"domain_rule_delete", R"({"projectId":"bad","domainId":"bad","ruleId":"bad","expectedPolicyRevision":1})"},
      {"project_activation_events", R"({"projectId":"bad"})"},
      {"project_device_history", R"({"projectId":"bad"})"},
  };
  for (const auto& [name, payload] : calls) {
    const auto error = error_of(call(name, payload));
    EXPECT_EQ(error.at("code"), "ONLINE_AUTHENTICATION_REQUIRED") << name;
    EXPECT_EQ(error.at("category"), "OFFLINE_ACCESS");
    EXPECT_EQ(error.at("message"), "该Network操作需要连接Server");
    EXPECT_EQ(error.at("retryable"), true);
  }
  // The argument reader still goes first.
  EXPECT_TRUE(call("domain_access_get", R"({"projectId":1,"domainId":"bad"})").value().is_string());
  // Neither the guard nor the argument reader may let a request out.
  EXPECT_EQ(fake_.rest().requests().size(), 0u);
}

TEST_F(NetworkCommandsTest, PolicyReadAndChangeInCanonicalPaths) {
  go_online();
  // GET and PUT share one path but answer with revisions 11 and 12, so the results show which one
  // was used.
  fake_.rest().answer({"GET", domain_base() + "/access-policy"}, FakeAnswer::json(policy_json(11)));
  fake_.rest().answer({"PUT", domain_base() + "/access-policy"}, FakeAnswer::json(policy_json(12)));
  const auto read = call("domain_access_get", "{" + ids() + "}");
  ASSERT_TRUE(read.resolved) << read.json;
  // The whole text is compared: the missing id becomes null, extra is gone, and .120 is written as
  // .12 with its +08:00 offset kept. An ip_mode of 7 is passed on from an answer even though a
  // change is checked against a narrower range.
  EXPECT_EQ(read.json, R"({"id":null,"project_id":")" + std::string(kNetProject) + R"(","domain_id":")" +
                           std::string(kNetDomain) +
                           R"(","enabled":true,"ip_mode":7,"revision":11,"created_at":null,"updated_at":"2024-01-02T03:04:05.12+08:00"})");

  const auto changed = call("domain_access_update", "{" + ids() + R"(,"request":{"ip_mode":2,"expected_revision":7,"x":1}})");
  ASSERT_TRUE(changed.resolved) << changed.json;
  EXPECT_EQ(changed.value().at("revision"), 12);
  // The body is rebuilt from the parsed fields, not forwarded: expected_revision comes first
  // whatever the input order, and the unknown x is dropped.
  ASSERT_EQ(requests_to(domain_base() + "/access-policy").back().body, R"({"expected_revision":7,"ip_mode":2})");

  // Earlier calls have already sent requests, so the refusals below are measured against this
  // count, not against zero.
  const auto sent = fake_.rest().requests().size();
  // The request may also be an array in field order, here revision then mode. Both 0 and 4 are
  // well-formed integers, so they pass the argument reader and fail in the domain check with an
  // error object.
  for (std::string_view mode : {"0", "4"}) {
    const auto refused = error_of(call("domain_access_update", "{" + ids() + R"(,"request":[7,)" + std::string(mode) + "]}"));
    EXPECT_EQ(refused.at("code"), "INVALID_CONFIG");
    EXPECT_EQ(refused.at("message"), "域名 IP 策略模式无效");
  }
  // These fail on shape or type, one element too few or too many, a missing key, a negative
  // revision, a fractional mode, and so come back as a string from the argument reader.
  for (std::string_view bad : {"[7]", "[7,2,1]", R"({"expected_revision":7})", "[-1,2]", "[7,2.5]"})
    EXPECT_TRUE(call("domain_access_update", "{" + ids() + R"(,"request":)" + std::string(bad) + "}").value().is_string())
        << bad;
  EXPECT_EQ(fake_.rest().requests().size(), sent);

  // An answer without the created_at key is no policy.
  fake_.rest().answer({"GET", domain_base() + "/access-policy"},
                      FakeAnswer::json(R"({"project_id":")" + std::string(kNetProject) + R"(","domain_id":")" +
                                       std::string(kNetDomain) + R"(","enabled":true,"ip_mode":1,"revision":1,"updated_at":null})"));
  // A null created_at was accepted above, so what fails here is the absence of the key, not the
  // lack of a value.
  const auto broken = error_of(call("domain_access_get", "{" + ids() + "}"));
  EXPECT_EQ(broken.at("code"), "PROTOCOL_ERROR");
  // rfind with position 0 tests for a prefix; the parser's detail after it is left open.
  EXPECT_EQ(std::string(broken.at("message").as_string()).rfind("服务端成功响应不是预期的JSON结构：", 0), 0u);
}

TEST_F(NetworkCommandsTest, RuleBodiesCarryTheCheckedAddressAndTrimmedDescription) {
  go_online();
  const std::string rules = domain_base() + "/ip-rules";
  const std::string rule = rules + "/" + std::string(kNetRule);
  // The 201 status has to count as success just as the 200 answers do.
  fake_.rest().answer({"POST", rules}, FakeAnswer::json(rule_json(), 201));
  fake_.rest().answer({"PATCH", rule}, FakeAnswer::json(rule_json()));
  // The body of a successful delete is not used: the command must resolve to null whatever it
  // holds.
  fake_.rest().answer({"DELETE", rule}, FakeAnswer::json(R"({"ignored":true})"));
  fake_.rest().answer({"GET", rules}, FakeAnswer::json(R"({"policy":)" + policy_json(3) + R"(,"items":[]})"));

  const auto created = call("domain_rule_create", "{" + ids() + R"(,"request":{"expected_policy_revision":3,"rule_type":1,)"
                                                               R"("cidr":" 10.0.0.0/8 ","description":"  办公室 ","enabled":true,)"
                                                               R"("expires_at":"2025-01-01T00:00:00.500Z"}})");
  ASSERT_TRUE(created.resolved) << created.json;
  // Spaces around the address and the description are removed, and the .500 fraction is written as
  // .5.
  EXPECT_EQ(requests_to(rules).back().body,
            R"({"expected_policy_revision":3,"rule_type":1,"cidr":"10.0.0.0/8","description":"办公室","enabled":true,)"
            R"("expires_at":"2025-01-01T00:00:00.5Z"})");

  // An update has no rule type, so the 9 is ignored as an unknown key instead of being refused as
  // it would be on create.
  const auto updated = call("domain_rule_update", "{" + ids(true) + R"(,"request":{"expected_policy_revision":4,"rule_type":9,)"
                                                                   R"("cidr":"fd00::/8","description":"   ","enabled":false}})");
  ASSERT_TRUE(updated.resolved) << updated.json;
  // A description of blanks becomes null, and the omitted expires_at is sent as an explicit null.
  EXPECT_EQ(requests_to(rule).back().body,
            R"({"expected_policy_revision":4,"cidr":"fd00::/8","description":null,"enabled":false,"expires_at":null})");

  // This is 2^64 - 1, the largest unsigned 64-bit value. Going through a double would round it to
  // 18446744073709551616, so the query below proves that the revision stays an integer.
  const auto deleted = call("domain_rule_delete", "{" + ids(true) + R"(,"expectedPolicyRevision":18446744073709551615})");
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_TRUE(deleted.value().is_null());
  EXPECT_EQ(requests_to(rule).back().query, "expected_policy_revision=18446744073709551615");

  const auto listed = call("domain_rules_list", "{" + ids() + "}");
  ASSERT_TRUE(listed.resolved) << listed.json;
  EXPECT_TRUE(listed.value().at("items").as_array().empty());

  // The rule type is checked before the address; nothing is sent for either.
  const auto sent = fake_.rest().requests().size();
  // Both fields are wrong, so the message reveals which check ran first.
  const auto type_first = error_of(call("domain_rule_create", "{" + ids() + R"(,"request":{"expected_policy_revision":3,)"
                                                                         R"("rule_type":3,"cidr":"nonsense","enabled":true}})"));
  EXPECT_EQ(type_first.at("message"), "IP 规则类型无效");
  // An IPv4 prefix has at most 32 bits, so 33 is the first length out of range.
  const auto bad_cidr = error_of(call("domain_rule_update", "{" + ids(true) + R"(,"request":{"expected_policy_revision":3,)"
                                                                             R"("cidr":"10.0.0.0/33","enabled":true}})"));
  EXPECT_EQ(bad_cidr.at("message"), "CIDR 前缀长度超出范围");
  // The array has five of six elements. By name an optional field may be left out, but by position
  // even the last one has to be present.
  EXPECT_TRUE(call("domain_rule_create", "{" + ids() + R"(,"request":[3,1,"10.0.0.0/8",null,true]})").value().is_string());
  EXPECT_EQ(fake_.rest().requests().size(), sent);
  // No tree refresh, no event after the changes.
  EXPECT_TRUE(take_events(events::EventKind::project_tree).empty());
}

TEST_F(NetworkCommandsTest, HistoryPagesBoundTheLimitAndPassTheCursorEncoded) {
  go_online();
  const std::string events_path = "/api/v1/projects/" + std::string(kNetProject) + "/activation-events";
  const std::string history_path = "/api/v1/projects/" + std::string(kNetProject) + "/device-history";
  // This answer has no next_cursor and must yield null in the reply; the history answer has one,
  // which must be passed on.
  fake_.rest().answer({"GET", events_path}, FakeAnswer::json(R"({"items":[]})"));
  fake_.rest().answer({"GET", history_path}, FakeAnswer::json(R"({"items":[],"next_cursor":"n"})"));
  // A missing or null limit becomes 50, and others are clamped to 1 through 100: 0 gives 1 and
  // 4294967295 gives 100. An empty cursor is still sent because it was given, while an absent one
  // adds nothing. In the encoded cursor a space becomes + and & becomes %26, which would otherwise
  // start a new parameter.
  const std::pair<std::string, std::string> limits[] = {
      {"", "limit=50"}, {R"(,"limit":null)", "limit=50"}, {R"(,"limit":0)", "limit=1"}, {R"(,"limit":99)", "limit=99"},
      {R"(,"limit":100)", "limit=100"}, {R"(,"limit":4294967295)", "limit=100"},
      {R"(,"cursor":"")", "limit=50&cursor="}, {R"(,"cursor":"a b&c","limit":5)", "limit=5&cursor=a+b%26c"},
  };
  for (const auto& [args, query] : limits) {
    const auto page = call("project_activation_events", R"({"projectId":")" + upper(kNetProject) + "\"" + args + "}");
    ASSERT_TRUE(page.resolved) << page.json;
    EXPECT_EQ(page.json, R"({"items":[],"next_cursor":null})");
    EXPECT_EQ(requests_to(events_path).back().query, query) << args;
  }
  const auto sent = fake_.rest().requests().size();
  // Clamping applies only to values that fit an unsigned 32-bit integer: 4294967296 is 2^32, one
  // above the largest clamped value, and is refused by the reader.
  for (std::string_view bad : {"-1", "2.5", "4294967296", R"("10")"})
    EXPECT_TRUE(call("project_device_history", R"({"projectId":")" + std::string(kNetProject) + R"(","limit":)" +
                                                   std::string(bad) + "}")
                    .value()
                    .is_string())
        << bad;
  EXPECT_EQ(fake_.rest().requests().size(), sent);

  const auto history = call("project_device_history", R"({"projectId":")" + std::string(kNetProject) + R"("})");
  ASSERT_TRUE(history.resolved) << history.json;
  EXPECT_EQ(history.json, R"({"items":[],"next_cursor":"n"})");

  // One bad record fails the whole page.
  const std::string good_item =
      R"({"id":")" + std::string(kNetRule) + R"(","project_id":")" + std::string(kNetProject) +
      R"(","device_name":"dev","first_activated_at":"2024-01-02T03:04:05Z","last_activated_at":"2024-01-02T03:04:05Z",)"
      R"("activation_count":1,"takeover_in_count":0,"takeover_out_count":0,"stop_count":0,"last_generation":1,)"
      R"("device_state":1,"revoked_at":null,"purged_at":null})";
  std::string bad_item = good_item;
  // The 16 characters replaced are exactly "device_state":1, so the two records differ in this
  // field alone. 2^32 cut down to 32 bits would be 0, hence the range must be checked before
  // narrowing.
  bad_item.replace(bad_item.find(R"("device_state":1)"), 16, R"("device_state":4294967296)");
  // The new answer takes over from the earlier one for the same method and path. The good record
  // stands first, so the reader has already accepted one item when it meets the bad one.
  fake_.rest().answer({"GET", history_path}, FakeAnswer::json(R"({"items":[)" + good_item + "," + bad_item + "]}"));
  const auto broken = error_of(call("project_device_history", R"({"projectId":")" + std::string(kNetProject) + R"("})"));
  EXPECT_EQ(broken.at("code"), "PROTOCOL_ERROR");
}

TEST_F(NetworkCommandsTest, ProbeWorksSignedOut) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens once constructed, and the system
  // completes connections from its backlog, so neither accept nor running io is needed; it must
  // stay alive until the probe has finished.
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  const auto port = acceptor.local_endpoint().port();
  // The fourth field is omitted here by name, which is allowed; the array form below has to carry
  // it as null.
  const auto reached = call("target_probe", R"({"request":{"target_scheme":1,"target_host":"127.0.0.1","target_port":)" +
                                                std::to_string(port) + "}}");
  ASSERT_TRUE(reached.resolved) << reached.json;
  EXPECT_EQ(reached.value().at("reachable"), true);
  EXPECT_EQ(reached.value().at("message"), "目标端口可以建立 TCP 连接");

  // A link-local address lies outside the permitted ranges. The message names the configuration,
  // so this is a refused target and not a port found unreachable.
  const auto link_local = error_of(call("target_probe", R"({"request":[1,"169.254.1.1",80,null]})"));
  EXPECT_EQ(link_local.at("code"), "PROTOCOL_ERROR");
  EXPECT_EQ(link_local.at("message"), "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围");
  EXPECT_TRUE(call("target_probe", R"({"request":[1,"127.0.0.1",80]})").value().is_string());
  // Ports end at 65535, so 65536 already fails in the argument reader.
  EXPECT_TRUE(call("target_probe", R"({"request":[1,"127.0.0.1",65536,null]})").value().is_string());
  // The test did not go online, and the probe must leave the service untouched.
  EXPECT_EQ(fake_.rest().requests().size(), 0u);
}

}  // namespace network_command_cases
}  // namespace vuru::desktop::test
