// The route table, route construction and the pure request helpers of the proxy paths.

#include <gtest/gtest.h>

#include "core/same_domain_routing/dispatch.hpp"
#include "core/same_domain_routing/forwarding.hpp"
#include "core/same_domain_routing/route_table.hpp"

#include "core/common/ascii.hpp"

namespace vuru::core::same_domain_routing {
namespace {

// Only the last byte is set, so different numbers give different ids. Zero would give the Nil
// UUID, which route construction refuses.
Uuid id_of(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return Uuid{b};
}

// The defaults describe a valid route, so a test names only the fields it changes. C++ requires
// designated initialisers to follow the order of declaration, so moving a field here can break the
// calls below.
struct RouteArgs {
  std::string hostname = "example.com";
  std::string prefix;
  std::uint32_t mode = 1;
  std::optional<std::string> value;
  std::string target_host = "127.0.0.1";
  std::uint16_t port = 3000;
  std::uint64_t generation = 1;
  std::uint64_t revision = 1;
  std::string certificate = "leaf";
  Uuid account = id_of(1);
};

// Of the three ids only the account can be varied; the other two are fixed and not Nil. The
// certificate argument becomes the first entry of a two-entry chain, ahead of "ca".
CoreResult<SameDomainRoute> make(RouteArgs a) {
  return SameDomainRoute::create(a.account, id_of(2), id_of(3), a.generation, a.revision, a.hostname, a.prefix, a.mode,
                                 a.value, false, a.target_host, a.port, true,
                                 RouteTlsIdentity{{a.certificate, "ca"}, "key"});
}

// For arguments known to be valid; cases that expect a refusal go through make() and look at its
// result.
SameDomainRoute route(RouteArgs a) { return make(std::move(a)).value(); }

std::string failure(const CoreResult<SameDomainRoute>& r) { return r ? std::string("ok") : r.error().display(); }

TEST(SameDomainRoute, ConstructionChecksInOrder) {
  struct Case {
    RouteArgs args;
    std::string expected;  // a part of the display text, or "ok"
  };
  // Each refused case breaks one rule and leaves the other arguments at their valid defaults, so
  // the message identifies the rule. A lone "/" is accepted as a prefix, but "/api/" is not
  // because of its trailing slash.
  std::vector<Case> cases;
  cases.push_back({RouteArgs{.account = Uuid{}}, "账号、项目和域名 ID 不能是 Nil UUID"});
  cases.push_back({RouteArgs{.hostname = "localhost"}, "同域本机路由域名格式无效"});
  cases.push_back({RouteArgs{.target_host = "8.8.8.8"}, "项目目标配置无效："});
  cases.push_back({RouteArgs{.port = 0}, "同域本机路由目标端口不能为 0"});
  cases.push_back({RouteArgs{.prefix = "/api/"}, "同域本机路由 Path Prefix 无效"});
  cases.push_back({RouteArgs{.prefix = "api"}, "同域本机路由 Path Prefix 无效"});
  cases.push_back({RouteArgs{.prefix = "/a?b"}, "同域本机路由 Path Prefix 无效"});
  cases.push_back({RouteArgs{.prefix = "/"}, "ok"});
  cases.push_back({RouteArgs{.mode = 4}, "同域本机路由 Host 策略无效"});
  cases.push_back({RouteArgs{.mode = 3}, "CUSTOM Host 策略缺少 Host 值"});
  cases.push_back({RouteArgs{.mode = 3, .value = " api.local"}, "同域本机路由 Host 值无效"});
  cases.push_back({RouteArgs{.mode = 3, .value = "api.local:x"}, "同域本机路由 Host 不是有效 Authority"});
  cases.push_back({RouteArgs{.mode = 3, .value = "api.local:8080"}, "ok"});
  // The host value is checked only in mode 3: the leading space refused there is accepted here,
  // because mode 1 does not use the value.
  cases.push_back({RouteArgs{.mode = 1, .value = " unchecked"}, "ok"});
  cases.push_back({RouteArgs{.certificate = ""}, "ok"});  // a chain entry may be empty; the chain is not
  for (const auto& c : cases) {
    const std::string text = failure(make(c.args));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text << " / " << c.expected;
  }
  RouteArgs no_identity;
  // Construction is called directly because make() always supplies a chain and a key, and this
  // case needs an identity without either.
  auto bare = SameDomainRoute::create(id_of(1), id_of(2), id_of(3), 1, 1, "example.com", "", 1, std::nullopt, false,
                                      "127.0.0.1", 3000, true, RouteTlsIdentity{});
  EXPECT_NE(failure(bare).find("同域本机路由缺少 TLS 身份"), std::string::npos);
}

TEST(SameDomainRoute, HostnameNormalisation) {
  struct Case {
    std::string input;
    std::string expected;  // the normalised name, or the refusal
  };
  // Surrounding white space is trimmed, the ideographic space U+3000 included, and letters are
  // lowered. Wildcards, ports, a trailing dot, non-ASCII letters and empty input are refused as
  // not being an exact name; the rest is then checked as labels. A label may have 63 characters,
  // so 63 times "a" passes and 64 fails. An IPv4 address meets the label rules and passes.
  const std::vector<Case> cases = {
      {"EXAMPLE.com ", "example.com"},
      {"\u3000Shop.Example.COM", "shop.example.com"},
      {"example.com.", "同域本机路由只允许精确 DNS 域名"},
      {"*.example.com", "同域本机路由只允许精确 DNS 域名"},
      {"example.com:443", "同域本机路由只允许精确 DNS 域名"},
      {"exämple.com", "同域本机路由只允许精确 DNS 域名"},
      {"", "同域本机路由只允许精确 DNS 域名"},
      {"localhost", "同域本机路由域名格式无效"},
      {"a..com", "同域本机路由域名格式无效"},
      {"-a.com", "同域本机路由域名格式无效"},
      {"a_b.com", "同域本机路由域名格式无效"},
      {std::string(64, 'a') + ".com", "同域本机路由域名格式无效"},
      {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
      {"10.0.0.1", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_route_hostname(c.input);
    // The bare message is taken from the Capture error so that it can be compared in full, without
    // the text that display() may put around it.
    const std::string got = normalized ? *normalized : std::get<errors::Capture>(normalized.error().variant()).message;
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(LocalRouteTable, ReplaceKeepsTokensOfUnchangedRoutesAndCancelsTheRest) {
  LocalRouteTable table;
  ASSERT_TRUE(table.replace_routes({route({}), route({.hostname = "b.example.com"}), route({.hostname = "c.example.com"})}));
  // These entries are fetched before the replacement and kept, so their tokens can be checked
  // after the table has moved on.
  auto a = table.lookup("EXAMPLE.com ").value();
  auto b = table.lookup("b.example.com").value();
  auto c = table.lookup("c.example.com").value();
  ASSERT_TRUE(a && b && c);

  // a: only a new certificate; b: another port; c: gone.
  ASSERT_TRUE(table.replace_routes({route({.certificate = "new leaf"}), route({.hostname = "b.example.com", .port = 3001})}));
  EXPECT_FALSE(a->token.is_cancelled());
  EXPECT_TRUE(b->token.is_cancelled());
  EXPECT_TRUE(c->token.is_cancelled());
  auto a2 = table.lookup("example.com").value();
  EXPECT_TRUE(a2->token == a->token);
  // Keeping the token does not mean keeping the old route: a fresh lookup already carries the new
  // certificate, while connections tied to the token stay up.
  EXPECT_EQ(a2->route->tls_identity.certificate_chain[0], "new leaf");
  // The changed route gets a new token. Only the one handed out before the change is cancelled, so
  // new requests to b.example.com can proceed.
  EXPECT_FALSE(table.lookup("b.example.com").value()->token.is_cancelled());
  // The lookup itself succeeds and its value is empty: an unknown host is not an error.
  EXPECT_FALSE(table.lookup("c.example.com").value());

  // Each round replaces the route left by the one before. The second, for example, goes from
  // prefix "/api" and generation 1 to no prefix and generation 2. The token is therefore read
  // again at the start of each round.
  for (RouteArgs changed : {RouteArgs{.prefix = "/api"}, RouteArgs{.generation = 2}, RouteArgs{.revision = 2}}) {
    const auto before = table.lookup("example.com").value()->token;
    ASSERT_TRUE(table.replace_routes({route(changed), route({.hostname = "b.example.com", .port = 3001})}));
    EXPECT_TRUE(before.is_cancelled());
  }
  // The names come back sorted, not in the order they were given: example.com was first in the
  // list passed in.
  EXPECT_EQ(table.hostnames().value(), (std::vector<std::string>{"b.example.com", "example.com"}));
  const auto last = table.lookup("example.com").value()->token;
  ASSERT_TRUE(table.replace_routes({}));
  EXPECT_TRUE(last.is_cancelled());
  EXPECT_TRUE(table.hostnames().value().empty());
}

TEST(LocalRouteTable, ARefusedListOrAPoisonedLockLeavesTheTableAlone) {
  LocalRouteTable table;
  ASSERT_TRUE(table.replace_routes({route({})}));
  const auto token = table.lookup("example.com").value()->token;
  SameDomainRoute upper = route({});
  // Setting the field after construction bypasses the normalisation done there. The table has to
  // normalise names itself to notice that the two routes collide.
  upper.hostname = "Example.COM";
  auto duplicate = table.replace_routes({upper, route({})});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display().find("同域本机路由包含重复域名：example.com") != std::string::npos, true);
  // A refused list must change nothing: the duplicate has to be found before any token is
  // cancelled or any route replaced.
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_TRUE(table.lookup("example.com").value());

  table.poison_for_test();
  EXPECT_NE(table.replace_routes({}).error().display().find("本机路由表写锁已经损坏"), std::string::npos);
  EXPECT_NE(table.clear().error().display().find("本机路由表写锁已经损坏"), std::string::npos);
  EXPECT_NE(table.lookup("example.com").error().display().find("本机路由表读锁已经损坏"), std::string::npos);
  EXPECT_NE(table.hostnames().error().display().find("本机路由表读锁已经损坏"), std::string::npos);
  // Neither the failed replacement nor the failed clear may cancel tokens, or running connections
  // would be cut by an operation that reported an error.
  EXPECT_FALSE(token.is_cancelled());
}

TEST(RequestHelpers, UpstreamPathHostAndUrl) {
  // The query stays attached to the path. A prefix of "/" adds nothing, and the root path under
  // "/api" becomes "/api" without a trailing slash.
  EXPECT_EQ(join_upstream_path(route({}), "/a?b"), "/a?b");
  EXPECT_EQ(join_upstream_path(route({.prefix = "/"}), "/a"), "/a");
  EXPECT_EQ(join_upstream_path(route({.prefix = "/api"}), "/"), "/api");
  EXPECT_EQ(join_upstream_path(route({.prefix = "/api"}), "/users?page=2"), "/api/users?page=2");
  // Mode 1 sends the target's own address with its port, and an IPv6 address needs brackets to
  // keep its colons apart from the port. Mode 2 sends the public host name without a port.
  EXPECT_EQ(upstream_host_header(route({.target_host = "::1"})).value(), "[::1]:3000");
  EXPECT_EQ(upstream_host_header(route({.mode = 2})).value(), "example.com");
  EXPECT_EQ(local_target_url(route({.target_host = "::1"}), "/x?y=1").value().serialization(), "http://[::1]:3000/x?y=1");
}

TEST(RequestHelpers, ProxyRequestHost) {
  struct Case {
    std::string target;
    std::optional<std::string> host;
    std::string expected;
  };
  // A host in the URI wins over the Host header. A Host value with a control byte is treated like
  // a missing one, while an empty value, or a port above 65535 such as 99999, is reported as
  // invalid.
  const std::vector<Case> cases = {
      {"http://Example.com:8080/x", std::nullopt, "example.com"},
      {"http://user@example.com/x", "other.com", "example.com"},
      {"/x", "example.com:8443", "example.com"},
      {"/x", std::nullopt, "代理请求缺少 Host"},
      {"/x", "exa\x01mple.com", "代理请求缺少 Host"},
      {"/x", "", "代理请求 Host 无效"},
      {"/x", "example.com:99999", "代理请求 Host 无效"},
      {"http://[::1]/x", std::nullopt, "代理请求 URI Host 无效"},
      {"http://10.0.0.1/x", std::nullopt, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    ProxyRequestHead head{"GET", c.target, {}};
    if (c.host) head.headers.emplace_back("host", *c.host);
    auto host = proxy_request_host(head);
    EXPECT_EQ(host ? *host : host.error().message, c.expected) << c.target;
  }
}

TEST(RequestHelpers, HeaderPairsGroupValuesByFirstAppearance) {
  const HeaderPairs received = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(header_pairs(received), (HeaderPairs{{"a", "1"}, {"a", "3"}, {"b", "2"}}));
}

// The grouping as first written: for each name's first entry, every later entry of that name.
HeaderPairs grouped_by_scanning(const HeaderPairs& received) {
  HeaderPairs out;
  // Marks entries already placed in an earlier group, so that none is emitted twice.
  std::vector<bool> taken(received.size(), false);
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (taken[i]) continue;
    // Starting at i itself puts the first entry at the head of its own group. The nested scan
    // takes quadratic time, which is acceptable for the list sizes used here.
    for (std::size_t j = i; j < received.size(); ++j) {
      if (!taken[j] && ascii_iequals(received[j].first, received[i].first)) {
        taken[j] = true;
        out.push_back(received[j]);
      }
    }
  }
  return out;
}

TEST(RequestHelpers, HeaderPairsKeepTheirOrderAndGrouping) {
  struct Case {
    HeaderPairs received;
    HeaderPairs grouped;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"a", "1"}}, {{"a", "1"}}},
      {{{"a", "1"}, {"a", "2"}, {"a", "1"}}, {{"a", "1"}, {"a", "2"}, {"a", "1"}}},
      {{{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", ""}, {"a", "4"}, {"b", "5"}},
       {{"b", "1"}, {"b", "3"}, {"b", "5"}, {"a", "2"}, {"a", "4"}, {"c", ""}}},
      // Names compare in ASCII lower case; each entry keeps its own spelling.
      {{{"x", "1"}, {"Y", "2"}, {"X", "3"}, {"y", "4"}}, {{"x", "1"}, {"X", "3"}, {"Y", "2"}, {"y", "4"}}},
      {{{"", "e"}, {"a", "1"}, {"", "f"}}, {{"", "e"}, {"", "f"}, {"a", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_pairs(c.received), c.grouped);
    // The reference is held to the same hand-written results, so that it can stand as the expected
    // value for the long list below.
    EXPECT_EQ(grouped_by_scanning(c.received), c.grouped);
  }
  // A longer list of repeated and distinct names: the same as the scanning grouping.
  HeaderPairs received;
  for (std::size_t i = 0; i < 2000; ++i) {
    // Every third entry draws from 13 names and the others from 600, mixing heavy repetition with
    // rarer names: i = 3 gives "h6", i = 4 gives "h476". The value is the index, so any two
    // entries differ and a wrong order within a group shows.
    const std::size_t name = (i * 7919) % (i % 3 == 0 ? 13 : 600);
    received.emplace_back("h" + std::to_string(name), std::to_string(i));
  }
  EXPECT_EQ(header_pairs(received), grouped_by_scanning(received));
}

}  // namespace
}  // namespace vuru::core::same_domain_routing
