// The local-target host policy and the device target check.
#include "core/project_tree/project_tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/project_tree/tree_fixture.hpp"

namespace vuru::core::project_tree::test {
namespace {

// "ok", or the protocol error's message.
std::string verdict(const CoreResult<void>& result) {
  // Returns the bare message, without the prefix that `display` adds, so tables can list the
  // policy's own wording. An error of another kind is marked as such and cannot match an expected
  // protocol message.
  if (result) return "ok";
  const auto* protocol = result.error().get_if<errors::Protocol>();
  return protocol ? protocol->message : "not a protocol error: " + result.error().display();
}

TEST(TargetHostPolicyTest, Table) {
  // This message means the text is neither localhost nor an IP literal the policy accepts as
  // written. `out_of_range` is for text that does parse as an IP but lies outside the permitted
  // ranges.
  const std::string not_local = "项目目标配置无效：目标Host只允许localhost或明确的本机/私有网络IP";
  const std::string out_of_range = "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围";
  const std::string zone = "项目目标配置无效：目标IPv6地址不能包含Zone ID";
  const std::string blank = "项目目标配置无效：目标Host不能包含首尾空白字符";
  struct Case {
    std::string host;
    std::string expected;
  };
  const Case cases[] = {
      {"localhost", "ok"},
      {"LOCALHOST", "ok"},
      {"LocalHost", "ok"},
      {"localhost.", not_local},
      {"localhost:8080", not_local},
      {"my-pc.local", not_local},
      {"[::1]", not_local},
      {"127.0.0.01", not_local},
      {"127.1", not_local},
      {"1.2.3.4.5", not_local},
      {"127.0.0.1:80", not_local},
      {"", "项目目标配置无效：目标Host不能为空"},
      {" 127.0.0.1", blank},
      {"127.0.0.1\n", blank},
      {"\u3000localhost", blank},
      {"127.0.0.1", "ok"},
      {"127.255.255.255", "ok"},
      {"10.20.30.40", "ok"},
      {"172.16.0.1", "ok"},
      {"172.31.255.255", "ok"},
      {"192.168.1.10", "ok"},
      {"172.15.255.255", out_of_range},
      {"172.32.0.1", out_of_range},
      {"192.169.0.1", out_of_range},
      {"169.254.1.1", out_of_range},
      {"100.64.0.1", out_of_range},
      {"0.0.0.0", out_of_range},
      {"8.8.8.8", out_of_range},
      {"::1", "ok"},
      {"0:0:0:0:0:0:0:1", "ok"},
      {"fc00::1", "ok"},
      {"FC00::1", "ok"},
      {"fdab:cdef::1", "ok"},
      {"::", out_of_range},
      {"fe80::1", out_of_range},
      {"2001:db8::1", out_of_range},
      {"::ffff:127.0.0.1", out_of_range},
      {"::ffff:10.0.0.1", out_of_range},
      {"fe80::1%1", zone},
      {"fd00::1%eth0", zone},
      {"%", zone},
      {"not%an address", zone},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_target_host(c.host)), c.expected) << "host: " << c.host;
}

TEST(TargetHostPolicyTest, DeviceTarget) {
  struct Case {
    std::uint32_t scheme;
    std::string host;
    std::uint16_t port;
    std::string expected;
  };
  const Case cases[] = {
      {2, "192.168.0.5", 443, "ok"},
      {1, "localhost", 65535, "ok"},
      {1, "localhost", 1, "ok"},
      {2, "192.168.0.5", 0, "项目目标配置无效：目标端口必须在1到65535之间"},
      // The scheme is looked at before the host.
      {0, "8.8.8.8", 443, "不支持的目标协议值：0"},
      {3, "192.168.0.5", 443, "不支持的目标协议值：3"},
      {1, "example.com", 80, "项目目标配置无效：目标Host只允许localhost或明确的本机/私有网络IP"},
      {1, "8.8.8.8", 0, "项目目标配置无效：目标IP不属于允许的本机或私有局域网范围"},
  };
  for (const auto& c : cases) {
    ProjectDeviceConfig config = target(c.host, c.port);
    // `target` is given only host and port, so the scheme under test is set afterwards.
    config.target_scheme = c.scheme;
    EXPECT_EQ(verdict(validate_device_target(config)), c.expected) << c.scheme << " " << c.host << " " << c.port;
  }
}

TEST(TargetHostPolicyTest, SchemeCodes) {
  // Code 1 means no TLS and 2 means TLS. Other codes return an error instead of falling back to
  // either.
  EXPECT_EQ(ProjectDeviceConfig::target_uses_tls(1).value(), false);
  EXPECT_EQ(ProjectDeviceConfig::target_uses_tls(2).value(), true);
  for (std::uint32_t code : {0u, 3u, 4294967295u}) {
    auto decoded = ProjectDeviceConfig::target_uses_tls(code);
    ASSERT_FALSE(decoded);
    // The error is moved into a void result because `verdict` accepts only that type.
    EXPECT_EQ(verdict(CoreResult<void>(decoded.error())), "不支持的目标协议值：" + std::to_string(code));
  }
}

TEST(TargetHostPolicyTest, DisplayTextCarriesProtocolPrefix) {
  auto refused = validate_target_host("8.8.8.8");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Protocol);
  // `display` puts the protocol prefix in front of the same message that the table compares
  // without it.
  EXPECT_EQ(refused.error().display(), "服务端协议错误：项目目标配置无效：目标IP不属于允许的本机或私有局域网范围");
}

}  // namespace
}  // namespace vuru::core::project_tree::test
