/*
 * Checks the way from a product profile to a resolved client environment and on to a gRPC channel.
 * Most tests copy a profile, change a field, resolve it and compare either the resolved values or
 * the exact error text. Resolving applies the URL and identifier rules, validate_runtime adds the
 * worker counts and the message limit, and grpc_channel refuses an environment that fails those
 * runtime rules. The proxy test also alters process-wide environment variables, which a scoped
 * object puts back.
 */
#include "core/api/client_environment.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <grpcpp/channel.h>

namespace vuru::core::api {
namespace {

// The angle brackets mark an error of another kind, so a test that expects a configuration message
// fails even if the displayed text is the same.
std::string error_message(const CoreError& e) {
  if (auto* c = e.get_if<errors::InvalidConfig>()) return c->message;
  return "<" + e.display() + ">";
}

// Plain HTTP and WS resolve here because each host is a loopback one; the rule table below shows
// the same schemes refused for other hosts. Fields not set here, such as the gRPC authority and
// TLS name, keep their production values.
ProductProfile loopback_profile() {
  ProductProfile p = PRODUCTION_PROFILE;
  p.network.api_origin = "http://127.0.0.1:18080";
  p.network.grpc_endpoint = "http://127.0.0.1:18081";
  p.network.webhook_origin = "http://localhost:18082";
  p.network.realtime_url = "ws://127.0.0.1:18083/v1/connect";
  return p;
}

TEST(ClientEnvironmentTest, ProductionProfileResolvesAndPassesRuntimeRules) {
  auto env = ClientEnvironment::builtin();
  ASSERT_TRUE(env) << env.error().display();
  EXPECT_TRUE(env->validate_runtime());
  EXPECT_EQ(env->environment_id, "production");
  EXPECT_EQ(env->api_origin.scheme(), "https");
  EXPECT_EQ(env->api_origin.path(), "/");
  EXPECT_EQ(env->http_worker_count, 32u);
  EXPECT_EQ(env->websocket_worker_count, 16u);
  EXPECT_EQ(env->grpc_message_limit, 20u * 1024 * 1024);
}

TEST(ClientEnvironmentTest, LoopbackProfileForTestsResolves) {
  auto env = ClientEnvironment::resolve(loopback_profile());
  ASSERT_TRUE(env) << env.error().display();
  // The profile gives this origin without a trailing slash. Parsing adds the root path, so the
  // serialised form has one.
  EXPECT_EQ(env->api_origin.serialization(), "http://127.0.0.1:18080/");
}

TEST(ClientEnvironmentTest, ValidationRulesAndMessages) {
  struct Case {
    const char* name;
    std::function<void(ProductProfile&)> change;
    std::string message;  // empty: resolves
  };
  // Presence counts, not content: a lone `?` or `#` is already a query or fragment, and `:@` is
  // already a user name and password. The REST origin may carry a root slash or a query, while the
  // realtime path must match exactly, without a trailing slash. Blank checks include tabs and the
  // ideographic space U+3000, not only the empty string.
  std::vector<Case> cases = {
      {"rest path", [](auto& p) { p.network.api_origin = "https://api.example.com/api"; }, "REST API 地址不能包含业务 Path"},
      {"rest slash", [](auto& p) { p.network.api_origin = "https://api.example.com/"; }, ""},
      {"rest query passes", [](auto& p) { p.network.api_origin = "https://api.example.com/?x=1"; }, ""},
      {"grpc scheme", [](auto& p) { p.network.grpc_endpoint = "grpc://grpc.example.com"; }, "gRPC 地址仅支持 HTTP 或 HTTPS"},
      {"grpc upper case", [](auto& p) { p.network.grpc_endpoint = "HTTPS://GRPC.example.com"; }, ""},
      {"webhook user", [](auto& p) { p.network.webhook_origin = "https://u@hooks.example.com"; }, "Webhook 地址不能包含用户名或密码"},
      {"webhook empty password", [](auto& p) { p.network.webhook_origin = "https://:@hooks.example.com"; }, "Webhook 地址不能包含用户名或密码"},
      {"webhook fragment", [](auto& p) { p.network.webhook_origin = "https://hooks.example.com/#"; }, "Webhook 地址不能包含 Fragment"},
      {"realtime trailing slash", [](auto& p) { p.network.realtime_url = "wss://wss.example.com/v1/connect/"; }, "Realtime Path 必须为 /v1/connect"},
      {"realtime lone query", [](auto& p) { p.network.realtime_url = "wss://wss.example.com/v1/connect?"; }, "Realtime 基础地址不能预置 Ticket 或其他查询参数"},
      {"realtime https", [](auto& p) { p.network.realtime_url = "https://wss.example.com/v1/connect"; }, "Realtime 地址仅支持 WS 或 WSS"},
      {"blank id", [](auto& p) { p.environment_id = "   "; }, "客户端环境标识不能为空"},
      {"ideographic blank id", [](auto& p) { p.environment_id = "\u3000"; }, "客户端环境标识不能为空"},
      {"blank authority", [](auto& p) { p.network.grpc_authority = " \t "; }, "gRPC Authority 和 TLS Server Name 不能为空"},
      {"blank tls name", [](auto& p) { p.network.grpc_tls_server_name = ""; }, "gRPC Authority 和 TLS Server Name 不能为空"},
      {"plain http off loopback", [](auto& p) { p.network.api_origin = "http://api.example.com"; }, "REST API 地址仅在本机回环地址上允许使用 HTTP"},
      {"plain ws off loopback", [](auto& p) { p.network.realtime_url = "ws://10.0.0.1/v1/connect"; }, "Realtime 地址仅在本机回环地址上允许使用 WS"},
  };
  for (const auto& c : cases) {
    // Each row starts from a new copy, so its outcome depends on its own change alone and rows can
    // be reordered.
    ProductProfile p = PRODUCTION_PROFILE;
    c.change(p);
    auto env = ClientEnvironment::resolve(p);
    if (c.message.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // an environment that resolved.
      EXPECT_TRUE(env) << c.name << ": " << env.error().display();
    } else {
      // This must be an ASSERT, since the next line reads the error. It ends the whole test, so
      // later rows do not run after such a failure.
      ASSERT_FALSE(env) << c.name;
      EXPECT_EQ(error_message(env.error()), c.message) << c.name;
    }
  }
}

TEST(ClientEnvironmentTest, AuthorityKeepsItsBlanks) {
  ProductProfile p = PRODUCTION_PROFILE;
  // An authority made up of blanks is refused in the table above. This one has other text, so it
  // passes and is stored untrimmed.
  p.network.grpc_authority = "  grpc.example.com ";
  auto env = ClientEnvironment::resolve(p);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->grpc_authority, "  grpc.example.com ");
}

TEST(ClientEnvironmentTest, UnparsableUrlIsReportedBeforeAnyRule) {
  ProductProfile p = PRODUCTION_PROFILE;
  // Two faults at once: a path that breaks the REST rule and a webhook address that cannot be
  // parsed. The Url kind shows that the webhook address is parsed before the REST path rule is
  // applied.
  p.network.api_origin = "https://api.example.com/api";
  p.network.webhook_origin = "::not a url";
  auto env = ClientEnvironment::resolve(p);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().kind(), CoreError::Kind::Url);
}

TEST(ClientEnvironmentTest, RuntimeRulesInOrder) {
  auto env = ClientEnvironment::builtin();
  ASSERT_TRUE(env);
  ClientEnvironment e = *env;
  e.websocket_worker_count = 0;
  // This address breaks both the scheme and the path rule for realtime and stays in place for the
  // rest of the test. Each message below therefore also shows that the counts and the limit are
  // checked before the URL rules.
  e.realtime_url = *net::Url::parse("https://x.example.com/");
  auto r = e.validate_runtime();
  ASSERT_FALSE(r);
  EXPECT_EQ(error_message(r.error()), "WebSocket Worker 数量必须大于 0");
  // The earlier field is restored before the next one is broken, so that each call has a single
  // count or limit to report.
  e.websocket_worker_count = 16;
  e.http_worker_count = 0;
  EXPECT_EQ(error_message(e.validate_runtime().error()), "HTTP Worker 数量必须大于 0");
  e.http_worker_count = 32;
  e.grpc_message_limit = 0;
  EXPECT_EQ(error_message(e.validate_runtime().error()), "gRPC 消息限制必须大于 0");
}

TEST(GrpcChannelTest, BuildsWithoutConnectingAndChecksRuntimeRules) {
  auto env = ClientEnvironment::resolve(loopback_profile());
  ASSERT_TRUE(env);
  // Nothing listens there: building the channel must still succeed.
  auto channel = env->grpc_channel();
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_TRUE(channel->channel);
  EXPECT_EQ(channel->message_limit, 20u * 1024 * 1024);

  // Dereferencing builtin() directly relies on the production profile resolving, which the first
  // test of this file checks.
  auto tls = ClientEnvironment::builtin()->grpc_channel();
  ASSERT_TRUE(tls) << tls.error().display();

  ClientEnvironment broken = *env;
  // A WebSocket count has no part in a gRPC channel, so a refusal here shows that the full runtime
  // check runs before a channel is built.
  broken.websocket_worker_count = 0;
  auto refused = broken.grpc_channel();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_message(refused.error()), "WebSocket Worker 数量必须大于 0");
}

// A TCP listener on 127.0.0.1 that only notes whether anyone connected.
class RecordingListener {
 public:
  // The zeroed port lets the kernel pick a free one, and getsockname reads it back, so parallel
  // runs do not collide. Nothing ever calls accept: the kernel completes connections up to the
  // backlog by itself, and a waiting one makes the socket readable for poll.
  RecordingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RecordingListener() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Sets proxy variables for one test and restores what was there.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // The old value is copied because the setenv below may invalidate the pointer from getenv.
      // nullopt records that a variable was unset, which is restored differently from one that was
      // set to an empty value.
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      const bool is_exception_list = std::string_view(name).starts_with("no_");
      if (is_exception_list) ::unsetenv(name);
      else ::setenv(name, proxy.c_str(), 1);
    }
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"grpc_proxy", "https_proxy", "http_proxy", "no_grpc_proxy", "no_proxy"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(GrpcChannelTest, ProxyVariablesDoNotDivertTheChannel) {
  RecordingListener service, proxy;
  // This must exist before the channel is built and last until poll returns, as the connection is
  // made in the background. Declared after the listeners, it is destroyed before them.
  const ProxyVariables variables{proxy.url()};
  ProductProfile profile = loopback_profile();
  const std::string endpoint = service.url();
  profile.network.grpc_endpoint = endpoint;
  auto env = ClientEnvironment::resolve(profile);
  ASSERT_TRUE(env) << env.error().display();
  auto channel = env->grpc_channel();
  ASSERT_TRUE(channel) << channel.error().display();
  // Asking for the state starts a connection attempt; whichever listener it reaches first says
  // where the channel went.
  (void)channel->channel->GetState(true);
  pollfd both[2] = {{service.fd(), POLLIN, 0}, {proxy.fd(), POLLIN, 0}};
  // poll returns as soon as one listener has a connection, so the 20 seconds are only an upper
  // bound. Zero means a timeout and a negative value an error; both fail here.
  ASSERT_GT(::poll(both, 2, 20'000), 0) << "the channel connected nowhere";
  EXPECT_TRUE(both[0].revents & POLLIN) << "the service was not dialled directly";
  EXPECT_FALSE(both[1].revents & POLLIN) << "the channel went through the proxy";
}

TEST(ProductProfileTest, JsonMemberOrder) {
  std::string text = PRODUCTION_PROFILE.serialize();
  // Boost.JSON objects keep insertion order, so walking the parsed members gives the order in the
  // text. Comparing whole vectors also catches added or missing members.
  auto v = boost::json::parse(text).as_object();
  std::vector<std::string> keys;
  for (auto& m : v) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"environment_id", "product_name", "workspace_name", "vendor_name", "network",
                                            "projects", "links", "compliance", "contracts"}));
  std::vector<std::string> contract_keys;
  for (auto& m : v["contracts"].as_object()) contract_keys.emplace_back(m.key());
  EXPECT_EQ(contract_keys, (std::vector<std::string>{"openapi_sha256", "agent_proto_sha256", "realtime_asyncapi_sha256",
                                                     "realtime_event_catalog_sha256", "agent_protocol_version",
                                                     "realtime_protocol_version", "server_openapi_version", "release"}));
  // as_int64 works only on an integer, so a version written as a quoted string would not pass
  // either.
  EXPECT_EQ(v["contracts"].as_object()["agent_protocol_version"].as_int64(), 2);
  EXPECT_EQ(v["projects"].as_object()["reserved_labels"].as_array().size(), 4u);
  EXPECT_EQ(v["projects"].as_object()["blocked_infrastructure_hosts"].as_array().size(), 7u);
  auto& notices = v["compliance"].as_object()["intellectual_properties"].as_array();
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_EQ(notices[3].as_object()["status"].as_string(), "unconfigured");
  EXPECT_EQ(notices[3].as_object()["number"].as_string(), "");
  EXPECT_EQ(v["links"].as_object()["register"].as_string().subview().substr(0, 8), "https://");
}

}  // namespace
}  // namespace vuru::core::api
