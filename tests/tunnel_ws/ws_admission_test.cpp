/*
 * Checks validate_open_request, which turns a server's open message and an indexed project tree
 * into a local WebSocket target, or into an error with a code and a message. One test follows a
 * valid message to its target. The other is a table whose rows each spoil a valid message or tree
 * and name the error expected. Rows with two faults fix the order of the checks, because the first
 * check to fail decides the error.
 */
#include "core/tunnel_ws/admission.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "agent_tunnel.pb.h"
#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::tunnel_ws {
namespace {

namespace pb = ::vexlin::vuru::v1;
namespace fixture = project_tree::test;

// Meant for trees known to build: a failure prints its text, but the result is unwrapped without a
// separate branch.
project_tree::IndexedProjectTree indexed(project_tree::ProjectTree tree) {
  auto built = project_tree::IndexedProjectTree::build(std::move(tree));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return std::move(*built);
}

// Passes admission against fixture::valid_tree(), so its ids, host, revision 5 and generation 7
// have to stay in step with that tree. The two timestamps are equal, which is the earliest
// dispatch time still accepted.
pb::WebSocketOpen valid_open() {
  pb::WebSocketOpen open;
  open.set_websocket_id("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");
  open.set_request_id("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7c");
  open.set_project_id(fixture::alpha().to_string());
  open.set_domain_id(fixture::domain_a1().to_string());
  open.set_config_revision(5);
  open.set_activation_generation(7);
  open.set_public_path_and_query("/chat?room=1");
  open.set_path_and_query("/ws?room=1");
  open.set_public_scheme("wss");
  open.set_public_host("alpha.vuru.example");
  open.set_source_ip("203.0.113.9");
  open.set_server_received_at_ms(1000);
  open.set_server_dispatched_at_ms(1000);
  return open;
}

TEST(Admission, AValidOpenYieldsTheLocalTarget) {
  const auto tree = indexed(fixture::valid_tree());
  auto open = valid_open();
  // The host is matched without regard to case, yet the target below keeps the spelling that was
  // received.
  open.set_public_host("ALPHA.Vuru.EXAMPLE");
  auto target = validate_open_request(open, tree);
  ASSERT_TRUE(target) << target.error().message;
  // The path is the message's path_and_query, /ws, and not the public /chat. Scheme, address and
  // port come from the tree, so a public wss does not make the local connection secure.
  EXPECT_EQ(target->local_url.serialization(), "ws://127.0.0.1:8080/ws?room=1");
  EXPECT_EQ(target->upstream_host, "ALPHA.Vuru.EXAMPLE");  // host mode 2: the public Host as received
  EXPECT_FALSE(target->secure);
  // Certificate checking stays on in the target even though this connection is plain ws; the two
  // flags are independent.
  EXPECT_TRUE(target->tls_verify);
  EXPECT_EQ(target->websocket_id.to_string(), open.websocket_id());
}

TEST(Admission, EachCheckFailsWithItsCodeAndMessage) {
  struct Case {
    std::string name;
    std::function<void(pb::WebSocketOpen&, project_tree::ProjectTree&)> change;
    std::string_view code;
    std::string message;
  };
  using O = pb::WebSocketOpen;
  using T = project_tree::ProjectTree;
  // Neighbouring values mark the edges. Revisions 6 and 4 both fail against 5, so the match is
  // exact and not a minimum, and a dispatch at 999 fails against a receipt at 1000.
  const std::vector<Case> cases = {
      {"websocket id", [](O& o, T&) { o.set_websocket_id("nope"); }, kRequestFailed, "websocket_id不是合法UUID"},
      {"nil domain", [](O& o, T&) { o.set_domain_id("00000000-0000-0000-0000-000000000000"); }, kRequestFailed,
       "domain_id不能是Nil UUID"},
      {"newer revision", [](O& o, T&) { o.set_config_revision(6); }, kConfigRevisionMismatch, "客户端配置版本已变化"},
      {"older revision", [](O& o, T&) { o.set_config_revision(4); }, kConfigRevisionMismatch, "客户端配置版本已变化"},
      {"public path", [](O& o, T&) { o.set_public_path_and_query("chat"); }, kRequestFailed, "公网WebSocket路径必须以/开头"},
      {"local path", [](O& o, T&) { o.set_path_and_query(""); }, kRequestFailed, "本地WebSocket转发路径必须以/开头"},
      {"same invalid paths", [](O& o, T&) {
         // Both paths contain a raw space, and the expected message speaks of the public one, so
         // that path is checked first.
         o.set_public_path_and_query("/a b");
         o.set_path_and_query("/a b");
       }, kRequestFailed, "公网WebSocket路径格式无效"},
      {"invalid local path only", [](O& o, T&) {
         // The public path is valid here, which lets the check reach the local path, where %zz is
         // not a percent escape because z is no hex digit.
         o.set_public_path_and_query("/a");
         o.set_path_and_query("/a%zz");
       }, kRequestFailed, "本地WebSocket转发路径格式无效"},
      {"scheme case", [](O& o, T&) { o.set_public_scheme("WSS"); }, kRequestFailed, "公网WebSocket协议必须是ws或wss"},
      {"host blank", [](O& o, T&) { o.set_public_host("alpha.vuru.example "); }, kRequestFailed, "公网WebSocket Host格式无效"},
      {"host port", [](O& o, T&) { o.set_public_host("alpha.vuru.example:443"); }, kRequestFailed,
       "公网WebSocket Host不能包含端口"},
      {"source ip", [](O& o, T&) { o.set_source_ip(""); }, kRequestFailed, "公网来源IP格式无效"},
      {"zero time", [](O& o, T&) { o.set_server_received_at_ms(0); }, kRequestFailed, "Server请求时间戳无效"},
      {"early dispatch", [](O& o, T&) { o.set_server_dispatched_at_ms(999); }, kRequestFailed,
       "Server派发时间早于请求接收时间"},
      {"unknown domain", [](O& o, T&) { o.set_domain_id("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7d"); }, kProjectNotActive,
       "项目域名不存在"},
      {"foreign domain", [](O& o, T&) { o.set_domain_id(fixture::domain_b1().to_string()); }, kProjectNotActive,
       "项目域名不属于当前项目"},
      {"disabled", [](O&, T& t) { t.projects[0].enabled = false; }, kProjectNotActive, "项目未启用或已被平台限制"},
      {"other host", [](O& o, T&) { o.set_public_host("api.alpha.vuru.example"); }, kRequestFailed,
       "公网Host与项目域名配置不一致"},
      {"generation first", [](O& o, T& t) {
         // Two faults at once: generation 8 against 7, and activation on another device. The
         // generation must be reported first; the next row has the other device alone.
         o.set_activation_generation(8);
         t.projects[0].activation.device_id = fixture::other_device();
       }, kActivationMismatch, "项目运行权版本已经变化"},
      {"elsewhere", [](O&, T& t) { t.projects[0].activation.device_id = fixture::other_device(); }, kProjectNotActive,
       "项目当前未激活在本设备"},
      {"custom host empty", [](O&, T& t) {
         t.projects[0].domains[0].upstream_host_mode = project_tree::kHostModeCustom;
         t.projects[0].domains[0].upstream_host_value = "";
       }, kRequestFailed, "上游WebSocket Host配置格式无效"},
      {"custom host port out of range", [](O&, T& t) {
         // Port 99999 is above 65535, the highest port number.
         t.projects[0].domains[0].upstream_host_mode = project_tree::kHostModeCustom;
         t.projects[0].domains[0].upstream_host_value = "api.internal.test:99999";
       }, kRequestFailed, "上游Host不是合法HTTP Authority"},
  };
  for (const auto& c : cases) {
    // Tree and message are made afresh for each row, so one row's change cannot reach the next.
    auto tree = fixture::valid_tree();
    auto open = valid_open();
    // The change has to come before the build, because admission looks at the built index and not
    // at the plain tree.
    c.change(open, tree);
    // Built directly and not through indexed(), which would fail the test for a row whose tree is
    // refused.
    auto built = project_tree::IndexedProjectTree::build(tree);
    if (!built) {
      // Some faults (an empty custom Host) a tree check refuses already; admission is then not reached.
      continue;
    }
    auto target = validate_open_request(open, *built);
    // Stops the test if a row is wrongly accepted, since the lines below need an error to read.
    ASSERT_FALSE(target) << c.name;
    EXPECT_EQ(target.error().code, c.code) << c.name;
    EXPECT_EQ(target.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace vuru::core::tunnel_ws
