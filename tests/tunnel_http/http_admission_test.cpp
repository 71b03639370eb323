/*
 * Runs tunnel requests through validate_request and checks either the exact error code and message
 * or the local URL and upstream Host of the admitted request. Each case starts from one valid
 * request and changes a few fields, so the outcome can be traced to that change. The first test
 * gives every case a fresh memo; the last drives one memo through a long sequence with changing
 * project trees, to show that nothing remembered from an earlier request alters a later verdict.
 */
#include "core/tunnel_http/admission.hpp"

#include <gtest/gtest.h>

#include "tests/tunnel_http/tunnel_fixture.hpp"

namespace vuru::test::tunnel {
namespace {

namespace common = core::tunnel_common;
using core::tunnel_http::validate_request;

// Where the admitted request goes: its target's origin, then the local path as received.
std::string local_url(const core::tunnel_http::ValidatedHttpRequest& admitted) {
  // Rebuilds the URL from the parts in the admitted request, so a wrong host, port, scheme or path
  // in any of them shows up in one string. Both value() calls expect success, so this is for
  // admitted requests only.
  const auto& protocol = core::tunnel_http::kHttpAdmission;
  const auto authority = common::local_target_authority(protocol, admitted.target_host, admitted.target_port).value();
  return common::build_local_url(protocol, admitted.secure, authority, admitted.local_path).value().serialization();
}

// Built once on first use and shared by const reference, so no case can change what the next one
// sees.
const pt::IndexedProjectTree& tree() {
  static const pt::IndexedProjectTree built = pt::IndexedProjectTree::build(tunnel_tree(3000, 3443)).value();
  return built;
}

// The baseline has to pass every check by itself, or a case would report a fault it did not
// introduce. The local and public paths differ on purpose, so that mixing them up would show in
// the URL. Received and dispatched times are equal, which is the earliest dispatch allowed: 1000
// passes, 999 does not.
pb::HttpRequest valid_request() {
  pb::HttpRequest r;
  r.set_request_id("0190f0e0-1234-7abc-8def-0123456789ab");
  r.set_project_id(web_project().to_string());
  r.set_domain_id(app_domain().to_string());
  r.set_method("GET");
  r.set_path_and_query("/local?x=1");
  r.set_public_path_and_query("/public?x=1");
  r.set_public_scheme("https");
  r.set_public_host("app.vuru.test");
  r.set_source_ip("203.0.113.9");
  r.set_server_received_at_ms(1000);
  r.set_server_dispatched_at_ms(1000);
  r.set_activation_generation(kGeneration);
  r.set_config_revision(kRevision);
  return r;
}

// A change edits the valid request in place. For admitted cases the code is an empty string and
// the message is not looked at.
struct Case {
  const char* name;
  std::function<void(pb::HttpRequest&)> change;
  const char* code;     // empty: admitted
  const char* message;
};

TEST(AdmissionTest, ChecksRunInOrderAndReportTheFirstFailure) {
  // The order of checks shows where one request has two faults: "revision before method" spoils
  // the revision and uses TRACE, and the revision is reported. The body limit passed below is 16
  // bytes, so 16 is admitted and 17 refused. A nil request id has an error of its own, whereas a
  // nil project id parses, even without hyphens, and fails only because the domain does not belong
  // to it.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, "", ""},
      {"bad request id", [](auto& r) { r.set_request_id("nope"); }, "LOCAL_REQUEST_FAILED", "request_id不是合法UUID"},
      {"nil request id", [](auto& r) { r.set_request_id("00000000-0000-0000-0000-000000000000"); },
       "LOCAL_REQUEST_FAILED", "request_id不能是Nil UUID"},
      {"braced project id", [](auto& r) { r.set_project_id("{" + web_project().to_string() + "}"); }, "", ""},
      {"nil project id", [](auto& r) { r.set_project_id("00000000000000000000000000000000"); },
       "PROJECT_NOT_ACTIVE_ON_DEVICE", "项目域名不属于当前项目"},
      {"newer revision", [](auto& r) { r.set_config_revision(kRevision + 1); }, "CONFIG_REVISION_MISMATCH",
       "客户端配置版本已变化"},
      {"revision before method", [](auto& r) { r.set_config_revision(kRevision - 1); r.set_method("TRACE"); },
       "CONFIG_REVISION_MISMATCH", "客户端配置版本已变化"},
      {"body at the limit", [](auto& r) { r.set_body(std::string(16, 'b')); }, "", ""},
      {"body over the limit", [](auto& r) { r.set_body(std::string(17, 'b')); }, "LOCAL_REQUEST_FAILED",
       "请求Body超过Worker注册限制"},
      {"PATCH", [](auto& r) { r.set_method("PATCH"); }, "", ""},
      {"lower-case get", [](auto& r) { r.set_method("get"); }, "LOCAL_REQUEST_FAILED", "当前版本不支持HTTP Method：get"},
      {"TRACE", [](auto& r) { r.set_method("TRACE"); }, "LOCAL_REQUEST_FAILED", "当前版本不支持HTTP Method：TRACE"},
      {"blank in method", [](auto& r) { r.set_method("GE T"); }, "LOCAL_REQUEST_FAILED", "HTTP Method格式无效"},
      {"public path", [](auto& r) { r.set_public_path_and_query("x"); }, "LOCAL_REQUEST_FAILED", "公网请求路径必须以/开头"},
      {"local path", [](auto& r) { r.set_path_and_query("/a b"); }, "LOCAL_REQUEST_FAILED", "本地转发路径格式无效"},
      {"upper-case scheme", [](auto& r) { r.set_public_scheme("HTTPS"); }, "LOCAL_REQUEST_FAILED",
       "公网请求协议必须是http或https"},
      {"host with blank", [](auto& r) { r.set_public_host(" app.vuru.test"); }, "LOCAL_REQUEST_FAILED", "公网Host格式无效"},
      {"host ending in a no-break space", [](auto& r) { r.set_public_host("app.vuru.test\xC2\xA0"); },
       "LOCAL_REQUEST_FAILED", "公网Host格式无效"},
      {"host starting with an ideographic space", [](auto& r) { r.set_public_host("\xE3\x80\x80" "app.vuru.test"); },
       "LOCAL_REQUEST_FAILED", "公网Host格式无效"},
      {"host with port", [](auto& r) { r.set_public_host("app.vuru.test:8443"); }, "LOCAL_REQUEST_FAILED",
       "公网Host与项目域名配置不一致"},
      {"host in other case", [](auto& r) { r.set_public_host("APP.Vuru.Test"); }, "", ""},
      {"source ip", [](auto& r) { r.set_source_ip("203.0.113"); }, "LOCAL_REQUEST_FAILED", "公网来源IP格式无效"},
      {"ipv6 source", [](auto& r) { r.set_source_ip("2001:db8::1"); }, "", ""},
      {"zero time", [](auto& r) { r.set_server_received_at_ms(0); }, "LOCAL_REQUEST_FAILED", "Server请求时间戳无效"},
      {"dispatched early", [](auto& r) { r.set_server_dispatched_at_ms(999); }, "LOCAL_REQUEST_FAILED",
       "Server派发时间早于请求接收时间"},
      {"unknown domain", [](auto& r) { r.set_domain_id(uuid(0x99).to_string()); }, "PROJECT_NOT_ACTIVE_ON_DEVICE",
       "项目域名不存在"},
      {"domain of another project", [](auto& r) { r.set_domain_id(tls_domain().to_string()); },
       "PROJECT_NOT_ACTIVE_ON_DEVICE", "项目域名不属于当前项目"},
      {"generation", [](auto& r) { r.set_activation_generation(kGeneration + 1); }, "ACTIVATION_GENERATION_MISMATCH",
       "项目运行权版本已经变化"},
      {"inactive project",
       [](auto& r) {
         // Project, domain and host move together, so that ownership and host match and the
         // inactive project is what gets reported.
         r.set_project_id(idle_project().to_string());
         r.set_domain_id(idle_domain().to_string());
         r.set_public_host("idle.vuru.test");
         r.set_activation_generation(0);
       },
       "PROJECT_NOT_ACTIVE_ON_DEVICE", "项目当前未激活在本设备"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = valid_request();
    c.change(request);
    // A new memo per case keeps the cases independent, so they can be reordered or removed freely.
    common::AdmissionMemo memo;
    auto admitted = validate_request(request, tree(), 16, memo);
    if (std::string_view(c.code).empty()) {
      EXPECT_TRUE(admitted) << admitted.error().message;
      // An admitted result has no error to read, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().code, c.code);
    EXPECT_EQ(admitted.error().message, c.message);
  }
}

TEST(AdmissionTest, AdmittedRequestCarriesTheLocalUrlAndTheUpstreamHost) {
  const auto request = valid_request();
  common::AdmissionMemo memo;
  auto admitted = validate_request(request, tree(), 16, memo);
  ASSERT_TRUE(admitted);
  // The URL takes its authority from the project's target and its path from the local path, not
  // from the public one. The upstream Host is the public name, as this domain's host mode asks.
  EXPECT_EQ(local_url(*admitted), "http://127.0.0.1:3000/local?x=1");
  EXPECT_EQ(admitted->upstream_host, "app.vuru.test");
  EXPECT_FALSE(admitted->secure);
}

// Requests in turn with one memo, as a worker session admits them: across trees whose target
// changes between requests, across domains of each host mode, and with ids, hosts, source
// addresses and paths that pass and fail by turns. Each request's outcome is its own, whatever
// came before it.
TEST(AdmissionTest, EachRequestInTurnIsJudgedByItsOwnTextsAndTree) {
  // The change has to be made before build(), which takes the tree over by move and indexes it. It
  // edits projects[0], which must stay the web project, since the steps below expect that
  // project's URL to move.
  const auto with_web_target = [](auto change) {
    auto t = tunnel_tree(3000, 3443);
    change(*t.projects[0].device_config);
    return pt::IndexedProjectTree::build(std::move(t)).value();
  };
  // Steps refer to these by position: 0 is the base, 1 has another port, 2 an IPv6 host, 3 an
  // HTTPS target and 4 a named host. Inserting a tree anywhere but at the end would shift the
  // steps onto the wrong one.
  const pt::IndexedProjectTree trees[] = {
      pt::IndexedProjectTree::build(tunnel_tree(3000, 3443)).value(),
      pt::IndexedProjectTree::build(tunnel_tree(3001, 3443)).value(),
      with_web_target([](pt::ProjectDeviceConfig& c) { c.target_host = "::1"; }),
      with_web_target([](pt::ProjectDeviceConfig& c) { c.target_scheme = pt::kSchemeHttps; }),
      with_web_target([](pt::ProjectDeviceConfig& c) { c.target_host = "localhost"; }),
  };
  // The returned function holds its own copies of the domain and host, because it is called long
  // after the arguments of to() are gone.
  const auto to = [](core::Uuid domain, std::string host) {
    return [domain, host](pb::HttpRequest& r) {
      r.set_domain_id(domain.to_string());
      r.set_public_host(host);
    };
  };
  struct Step {
    const char* name;
    int tree;
    std::function<void(pb::HttpRequest&)> change;
    const char* code;       // empty: admitted
    std::string outcome;    // the local URL and the upstream Host when admitted, else the message
  };
  const auto nothing = [](pb::HttpRequest&) {};
  // Neighbouring steps are chosen to differ in little, so a result carried over from the step
  // before would be wrong. The port moves from 3000 to 3001 under an unchanged request, for
  // example, and "back to the first" then has to give 3000 again. In target host mode the upstream
  // Host must move together with the URL, while in custom mode it stays fixed although the port
  // changes.
  const std::vector<Step> steps = {
      {"first target", 0, nothing, "", "http://127.0.0.1:3000/local?x=1 app.vuru.test"},
      {"port moved", 1, nothing, "", "http://127.0.0.1:3001/local?x=1 app.vuru.test"},
      {"IPv6 target", 2, nothing, "", "http://[::1]:3000/local?x=1 app.vuru.test"},
      {"back to the first", 0, nothing, "", "http://127.0.0.1:3000/local?x=1 app.vuru.test"},
      {"target over TLS", 3, nothing, "", "https://127.0.0.1:3000/local?x=1 app.vuru.test"},
      {"named target", 4, nothing, "", "http://localhost:3000/local?x=1 app.vuru.test"},
      {"other project's target", 0,
       [&](pb::HttpRequest& r) {
         // The project id and the domain have to change together, or the request would fail the
         // ownership check. Calling to() through a reference is fine here, as it outlives the
         // steps.
         r.set_project_id(secure_project().to_string());
         to(tls_domain(), "tls.vuru.test")(r);
       },
       "", "https://127.0.0.1:3443/local?x=1 tls.vuru.test"},
      {"target host mode", 0, to(target_domain(), "target.vuru.test"), "",
       "http://127.0.0.1:3000/local?x=1 127.0.0.1:3000"},
      {"target host mode, port moved", 1, to(target_domain(), "target.vuru.test"), "",
       "http://127.0.0.1:3001/local?x=1 127.0.0.1:3001"},
      {"target host mode, IPv6 target", 2, to(target_domain(), "target.vuru.test"), "",
       "http://[::1]:3000/local?x=1 [::1]:3000"},
      {"custom host mode", 1, to(custom_domain(), "custom.vuru.test"), "",
       "http://127.0.0.1:3001/local?x=1 backend.internal:9000"},
      {"project id in braces", 0, [](pb::HttpRequest& r) { r.set_project_id("{" + web_project().to_string() + "}"); },
       "", "http://127.0.0.1:3000/local?x=1 app.vuru.test"},
      {"project id cut short", 0,
       [](pb::HttpRequest& r) { r.set_project_id(web_project().to_string().substr(0, 35)); }, "LOCAL_REQUEST_FAILED",
       "project_id不是合法UUID"},
      {"id of another project, same length", 0,
       [](pb::HttpRequest& r) { r.set_project_id(secure_project().to_string()); }, "PROJECT_NOT_ACTIVE_ON_DEVICE",
       "项目域名不属于当前项目"},
      {"domain id with a bad digit", 0,
       [](pb::HttpRequest& r) {
         // Only the last digit is wrong and the length is unchanged, so comparing lengths with the
         // id seen before is not enough to catch it.
         std::string id = app_domain().to_string();
         id.back() = 'g';
         r.set_domain_id(id);
       },
       "LOCAL_REQUEST_FAILED", "domain_id不是合法UUID"},
      {"domain of another project, same length", 0, to(tls_domain(), "app.vuru.test"), "PROJECT_NOT_ACTIVE_ON_DEVICE",
       "项目域名不属于当前项目"},
      {"public host in other case", 0, to(app_domain(), "APP.vuru.test"), "",
       "http://127.0.0.1:3000/local?x=1 APP.vuru.test"},
      {"public host with a trailing blank", 0, to(app_domain(), "app.vuru.test "), "LOCAL_REQUEST_FAILED",
       "公网Host格式无效"},
      {"public host with a bad port", 0, to(app_domain(), "app.vuru.test:99999"), "LOCAL_REQUEST_FAILED",
       "公网Host不是合法HTTP Authority"},
      {"public host with a blank inside", 0, to(app_domain(), "app.vuru .test"), "LOCAL_REQUEST_FAILED",
       "公网Host不是合法HTTP Authority"},
      {"source address cut short", 0, [](pb::HttpRequest& r) { r.set_source_ip("203.0.113"); },
       "LOCAL_REQUEST_FAILED", "公网来源IP格式无效"},
      {"source address with a NUL", 0,
       [](pb::HttpRequest& r) { r.set_source_ip(std::string("203.0.113.9\0", 12)); }, "LOCAL_REQUEST_FAILED",
       "公网来源IP格式无效"},
      {"IPv6 source address", 0, [](pb::HttpRequest& r) { r.set_source_ip("2001:db8::1"); }, "",
       "http://127.0.0.1:3000/local?x=1 app.vuru.test"},
      {"same valid paths", 0,
       [](pb::HttpRequest& r) {
         // Equal paths are a case of their own: a verdict on one text could serve for both, and
         // has to be right for both when it passes and when it fails.
         r.set_path_and_query("/same?q");
         r.set_public_path_and_query("/same?q");
       },
       "", "http://127.0.0.1:3000/same?q app.vuru.test"},
      {"same invalid paths", 0,
       [](pb::HttpRequest& r) {
         // Both paths are bad in the same way, and the error names the public one, so that is the
         // path reported first.
         r.set_path_and_query("/a b");
         r.set_public_path_and_query("/a b");
       },
       "LOCAL_REQUEST_FAILED", "公网请求路径格式无效"},
      {"invalid local path only", 0,
       [](pb::HttpRequest& r) {
         // %zz is not a valid percent escape. The public path is sound, so the message has to name
         // the local path.
         r.set_path_and_query("/a%zz");
         r.set_public_path_and_query("/a");
       },
       "LOCAL_REQUEST_FAILED", "本地转发路径格式无效"},
      {"local path without its slash", 0,
       [](pb::HttpRequest& r) {
         // A missing leading slash has its own message, apart from the one for a malformed path.
         r.set_path_and_query("a");
         r.set_public_path_and_query("/a");
       },
       "LOCAL_REQUEST_FAILED", "本地转发路径必须以/开头"},
      {"invalid public path only", 0,
       [](pb::HttpRequest& r) {
         // A fragment mark is not part of a request path, so /a#b is refused although the local
         // path /a is sound.
         r.set_path_and_query("/a");
         r.set_public_path_and_query("/a#b");
       },
       "LOCAL_REQUEST_FAILED", "公网请求路径格式无效"},
  };
  // The memo is declared outside both loops because sharing it is the point of the test; one per
  // step would prove nothing about carried state.
  common::AdmissionMemo memo;
  // In the second round even the first step meets a memo that has been through every other step,
  // including the failures at the end of the list.
  for (int round = 0; round < 2; ++round) {
    for (const Step& step : steps) {
      // The round is part of the trace, since a step that passes in round 0 and fails in round 1
      // points to the memo and not to the request.
      SCOPED_TRACE(std::string(step.name) + ", round " + std::to_string(round));
      auto request = valid_request();
      step.change(request);
      auto admitted = validate_request(request, trees[step.tree], 16, memo);
      if (std::string_view(step.code).empty()) {
        // The result is dereferenced next, so a refusal here has to stop the test and not merely
        // be recorded.
        ASSERT_TRUE(admitted) << admitted.error().message;
        EXPECT_EQ(local_url(*admitted) + " " + admitted->upstream_host, step.outcome);
        EXPECT_EQ(admitted->secure, local_url(*admitted).starts_with("https:"));
      } else {
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error().code, step.code);
        EXPECT_EQ(admitted.error().message, step.outcome);
      }
    }
  }
}

}  // namespace
}  // namespace vuru::test::tunnel
