// JWT decoder and CIDR calculator.
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/toolbox/tool_helpers.hpp"
#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// The example JWS of RFC 7515, appendix A.1.
constexpr std::string_view kRfc7515 =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
    "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// Encodes JSON text as unpadded Base64URL, the form of a token segment. "{}" is the bytes 7B 7D,
// whose bits group as 011110 110111 1101; the last group is filled to 110100, giving 30, 55, 52
// and so "e30".
std::string segment(std::string_view json) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : json) {
    // Old bits may run off the top of acc without harm. At most 4 unread bits are left when the
    // next 8 arrive, so only the low 12 ever matter.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out += kAlphabet[(acc >> (bits -= 6)) & 63];
  }
  // Whole bytes leave 0, 2 or 4 bits over; a remainder is shifted left so that zeros fill the low
  // end of the last character.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// The third segment is a fixed text and no real signature. The decoder accepts such tokens because
// it reads the signature without verifying it.
std::string token_with(std::string_view payload) { return segment(R"({"alg":"none"})") + "." + segment(payload) + ".sig"; }

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(JwtToolTest, DecodesTheRfc7515Example) {
  auto r = tb::decode_jwt(make_request("jwt", "", kRfc7515));
  ASSERT_TRUE(r) << failure_of(r);
  EXPECT_EQ(r->output,
            "[Header]\n{\n  \"typ\": \"JWT\",\n  \"alg\": \"HS256\"\n}\n\n[Payload]\n{\n  \"iss\": \"joe\",\n"
            "  \"exp\": 1300819380,\n  \"http://example.com/is_root\": true\n}\n\n[Signature]\n"
            "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // Time claims are shown as UTC dates and an absent claim as null. This exp lies in the past for
  // any sensible system clock, so the status does not depend on when the test runs.
  EXPECT_EQ(member(r->data, "exp").as_string(), "2011-03-22T18:43:00+00:00");
  EXPECT_TRUE(member(r->data, "iat").is_null());
  EXPECT_EQ(member(r->data, "status").as_string(), "expired");
  EXPECT_FALSE(member(r->data, "signature_verified").as_bool());
  EXPECT_EQ(r->warnings, std::vector<std::string>{"当前结果仅代表本地解码，不代表签名已经验证"});
}

// Surrounding whitespace is trimmed, and the prefix is dropped in two spellings only. With "BEARER
// " the word and its space stay in the first segment, and a space is not in the Base64URL
// alphabet, so the header is what fails.
TEST(JwtToolTest, BearerPrefixAndSurroundingSpace) {
  for (std::string prefix : {"Bearer ", "bearer ", " \n"}) {
    auto r = tb::decode_jwt(make_request("jwt", "", prefix + std::string(kRfc7515) + "\n"));
    EXPECT_TRUE(r) << prefix;
  }
  EXPECT_EQ(failure_of(tb::decode_jwt(make_request("jwt", "", "BEARER " + std::string(kRfc7515)))),
            "JWT Header 不是有效 Base64URL");
}

// The header and the payload read as the token holds them: claims in their order, numbers as
// written.
TEST(JwtToolTest, ShowsClaimsInTheTokensOrderWithTheirNumbers) {
  // Each number here would change if the output were written from parsed values: 1.50 would lose
  // its zero, 1e3 its exponent, and the 21-digit integer does not fit in 64 bits.
  auto r = tb::decode_jwt(make_request("jwt", "", token_with(R"({"sub":"u","amount":1.50,"exp":1e3,"big":123456789012345678901,"aud":["b","a"]})")));
  ASSERT_TRUE(r) << failure_of(r);
  const std::string_view output = r->output;
  EXPECT_NE(output.find("[Payload]\n{\n  \"sub\": \"u\",\n  \"amount\": 1.50,\n  \"exp\": 1e3,\n"
                        "  \"big\": 123456789012345678901,\n  \"aud\": [\n    \"b\",\n    \"a\"\n  ]\n}\n"),
            std::string_view::npos)
      << output;
}

// An exp equal to the current second already counts as expired, and expired wins over
// not_yet_valid when both apply. A time claim that is a fraction or a string is ignored, so those
// tokens are active although the moment named is past. A payload that is an array has no claims
// and is active too.
TEST(JwtToolTest, StatusFollowsTheTimeClaims) {
  const long long now = now_seconds();
  struct Case {
    std::string payload;
    std::string_view status;
  };
  // A second may pass between building the token and decoding it; the cases allow for that.
  const Case cases[] = {
      {R"({"exp":)" + std::to_string(now) + "}", "expired"},
      {R"({"exp":)" + std::to_string(now + 100) + "}", "active"},
      {R"({"nbf":)" + std::to_string(now - 1) + "}", "active"},
      {R"({"nbf":)" + std::to_string(now + 100) + "}", "not_yet_valid"},
      {R"({"exp":)" + std::to_string(now - 5) + R"(,"nbf":)" + std::to_string(now + 100) + "}", "expired"},
      {R"({"exp":1700000000.5})", "active"},
      {R"({"exp":"1700000000"})", "active"},
      {R"([1,2])", "active"},
  };
  for (const auto& c : cases) {
    auto r = tb::decode_jwt(make_request("jwt", "", token_with(c.payload)));
    ASSERT_TRUE(r) << c.payload;
    EXPECT_EQ(member(r->data, "status").as_string(), c.status) << c.payload;
  }
  // The ignored fraction gets no date either, so status and date agree on which claims count.
  auto fraction = tb::decode_jwt(make_request("jwt", "", token_with(R"({"exp":1700000000.5})")));
  EXPECT_TRUE(member(fraction->data, "exp").is_null());
}

// Zero is a real time, not a missing claim, and negative seconds count back from 1970: -86400 is
// one day earlier. A value too large for a date gives null without failing the decode.
TEST(JwtToolTest, ClaimDates) {
  auto r = tb::decode_jwt(make_request("jwt", "", token_with(R"({"iat":0,"nbf":-86400,"exp":99999999999999999})")));
  ASSERT_TRUE(r);
  EXPECT_EQ(member(r->data, "iat").as_string(), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(member(r->data, "nbf").as_string(), "1969-12-31T00:00:00+00:00");
  EXPECT_TRUE(member(r->data, "exp").is_null());  // beyond the date range
}

// The segment count is checked first, then the header's encoding before the payload's content:
// with both broken, the header is reported. Padding is optional but must be right, so "e30="
// passes and "e30==" fails. "+" belongs to plain Base64 and is refused.
TEST(JwtToolTest, SegmentFailures) {
  const std::string header = segment(R"({"alg":"none"})");
  const std::string payload = segment(R"({"a":1})");
  struct Case {
    std::string token;
    std::string_view message;
  };
  // "<ok>" is what failure_of gives for a result that succeeded, which lets accepted tokens share
  // the table. An empty signature is accepted as long as its dot is there.
  const Case cases[] = {
      {"", "JWT 必须包含 Header、Payload 和 Signature 三段"},
      {header + "." + payload + ".s.x", "JWT 必须包含 Header、Payload 和 Signature 三段"},
      {"e+J9." + payload + ".s", "JWT Header 不是有效 Base64URL"},
      {"e30=." + payload + ".s", "<ok>"},  // padded "{}"
      {"e30==." + payload + ".s", "JWT Header 不是有效 Base64URL"},
      {segment("not json") + "." + payload + ".s", "JWT Header 不是有效 JSON"},
      {header + ".%%%.s", "JWT Payload 不是有效 Base64URL"},
      {header + "." + segment("{") + ".s", "JWT Payload 不是有效 JSON"},
      {"%%%." + segment("{") + ".s", "JWT Header 不是有效 Base64URL"},
      {header + "." + payload + ".", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(tb::decode_jwt(make_request("jwt", "", c.token))), c.message) << c.token;
}

// Expected values are the tool's own texts. An empty broadcast stands for a JSON null, and usable
// is text because IPv6 blocks carry a sentence there in place of a count.
struct CidrCase {
  std::string_view block;
  std::string_view network, broadcast, netmask, hostmask, first, last, usable;
};

TEST(CidrToolTest, Blocks) {
  const CidrCase cases[] = {
      {"192.168.1.10/24", "192.168.1.0", "192.168.1.255", "255.255.255.0", "0.0.0.255", "192.168.1.1", "192.168.1.254", "254"},
      {"10.0.0.0/31", "10.0.0.0", "10.0.0.1", "255.255.255.254", "0.0.0.1", "10.0.0.0", "10.0.0.1", "0"},
      {"10.0.0.7/32", "10.0.0.7", "10.0.0.7", "255.255.255.255", "0.0.0.0", "10.0.0.7", "10.0.0.7", "0"},
      {"0.0.0.0/0", "0.0.0.0", "255.255.255.255", "0.0.0.0", "255.255.255.255", "0.0.0.1", "255.255.255.254", "4294967294"},
      {"2001:db8::1/64", "2001:db8::", "", "ffff:ffff:ffff:ffff::", "::ffff:ffff:ffff:ffff", "2001:db8::",
       "2001:db8::ffff:ffff:ffff:ffff", "不枚举 IPv6 地址数量"},
      {"::1/128", "::1", "", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::", "::1", "::1", "不枚举 IPv6 地址数量"},
      {" 2001:0DB8:0:0:1:0:0:1/128 ", "2001:db8::1:0:0:1", "", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::",
       "2001:db8::1:0:0:1", "2001:db8::1:0:0:1", "不枚举 IPv6 地址数量"},
      {"::ffff:1.2.3.4/120", "::ffff:102:300", "", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", "::ff", "::ffff:102:300",
       "::ffff:102:3ff", "不枚举 IPv6 地址数量"},
  };
  for (const auto& c : cases) {
    auto r = tb::calculate_cidr(make_request("cidr", "", c.block));
    ASSERT_TRUE(r) << c.block;
    const auto& n = member(r->data, "network");
    EXPECT_EQ(member(n, "network_address").as_string(), c.network) << c.block;
    // Builds the JSON text of the expected value, so that null and a quoted address go through one
    // comparison.
    const std::string broadcast = c.broadcast.empty() ? "null" : "\"" + std::string(c.broadcast) + "\"";
    EXPECT_EQ(compact(member(n, "broadcast_address")), broadcast) << c.block;
    EXPECT_EQ(member(n, "netmask").as_string(), c.netmask) << c.block;
    EXPECT_EQ(member(n, "hostmask").as_string(), c.hostmask) << c.block;
    EXPECT_EQ(member(n, "first_host").as_string(), c.first) << c.block;
    EXPECT_EQ(member(n, "last_host").as_string(), c.last) << c.block;
    EXPECT_EQ(member(n, "usable_hosts").as_string(), c.usable) << c.block;
    EXPECT_TRUE(member(r->data, "membership").is_null());
  }
}

// The first line repeats the block as typed, host bits included, while the network address below
// it is masked. For IPv6 the absent broadcast prints as "-" rather than dropping the line.
TEST(CidrToolTest, OutputText) {
  auto r = tb::calculate_cidr(make_request("cidr", "", "192.168.1.10/24"));
  EXPECT_EQ(r->output,
            "CIDR：192.168.1.10/24\n网络地址：192.168.1.0\n广播地址：192.168.1.255\n子网掩码：255.255.255.0\n"
            "主机范围：192.168.1.1 - 192.168.1.254\n可用主机数：254");
  auto v6 = tb::calculate_cidr(make_request("cidr", "", "2001:db8::1/64"));
  EXPECT_NE(v6->output.find("广播地址：-\n"), std::string::npos);
  EXPECT_EQ(num(member(member(v6->data, "network"), "version")), 6);
}

// A blank probe means no question was asked and gives null. An address of the other family is a
// plain false, not an error, and spaces around a probe are trimmed.
TEST(CidrToolTest, MembershipAndFailures) {
  struct Case {
    std::string_view block, probe, expected;
  };
  const Case cases[] = {
      {"192.168.1.0/24", "192.168.1.200", "true"}, {"192.168.1.0/24", " 192.168.2.1 ", "false"},
      {"192.168.1.0/24", "::1", "false"},          {"192.168.1.0/24", "   ", "null"},
      {"2001:db8::/32", "2001:db8:ffff::1", "true"},
  };
  for (const auto& c : cases) {
    auto r = tb::calculate_cidr(make_request("cidr", "", c.block, c.probe));
    ASSERT_TRUE(r) << c.probe;
    EXPECT_EQ(compact(member(r->data, "membership")), c.expected) << c.probe;
  }
  EXPECT_EQ(failure_of(tb::calculate_cidr(make_request("cidr", "", "192.168.1.0/24", "abc"))), "待判断 IP 格式不正确");
  // Every request here also has the bad probe "abc", so the block's message shows that the block
  // is checked first. A prefix length is required, and leading zeros are refused in an octet (01)
  // as well as in the prefix (008).
  for (std::string_view bad : {"192.168.1.10", "192.168.1.0/33", "", "::1/129", "1.2.3/8", "01.2.3.4/8", "[::1]/64", "1.2.3.4/008"})
    EXPECT_EQ(failure_of(tb::calculate_cidr(make_request("cidr", "", bad, "abc"))), "IP 或 CIDR 格式不正确") << bad;
}

}  // namespace
}  // namespace vuru::test::toolbox
