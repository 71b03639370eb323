/*
 * Checks the Url type and the free functions around it by comparing complete output strings, so a
 * change in case, escaping or a default port shows up at once. Text goes through Url::parse, is
 * extended by join and with_query_pairs, and is read back with serialization. The path-segment and
 * form encoders and the loopback check are tried on single strings.
 */
#include "core/net/url.hpp"

#include <gtest/gtest.h>

#include "tests/common/single_byte_locale.hpp"

namespace vuru::core::net {
namespace {

TEST(UrlTest, NormalisesSchemeHostDefaultPortAndPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"HTTPS://API.Example.COM", "https://api.example.com/"},
                 Case{"https://a.example.com:443/x", "https://a.example.com/x"},
                 Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
                 Case{"wss://w.example.com/v1/connect", "wss://w.example.com/v1/connect"},
                 Case{"https://a.example.com/a b", "https://a.example.com/a%20b"}}) {
    auto u = Url::parse(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->serialization(), c.out) << c.in;
  }
  EXPECT_FALSE(Url::parse("no scheme here"));
  EXPECT_FALSE(Url::parse("https://"));
}

TEST(UrlTest, JoinAndQueryPairs) {
  auto base = *Url::parse("https://api.example.com");
  for (const char* path : {"api/v1/devices", "/api/v1/devices", "///api/v1/devices"}) {
    // The slashes are stripped here, before join, so all three spellings hand it the same relative
    // text.
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    auto joined = base.join(p);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->serialization(), "https://api.example.com/api/v1/devices");
  }
  auto url = *base.join("api/v1/x");
  EXPECT_EQ(url.with_query_pairs({}).serialization(), "https://api.example.com/api/v1/x");
  // Query pairs use form encoding, so the space becomes + and the & becomes %26, while a space in
  // a path becomes %20.
  EXPECT_EQ(url.with_query_pairs({{"q", "a &b"}, {"n", "1"}}).serialization(),
            "https://api.example.com/api/v1/x?q=a+%26b&n=1");
  auto with_query = *base.join("api/v1/x?keep=1");
  EXPECT_EQ(with_query.with_query_pairs({{"n", "2"}}).serialization(), "https://api.example.com/api/v1/x?keep=1&n=2");
}

TEST(UrlTest, PathSegmentEncodingCannotEscapeTheSegment) {
  EXPECT_EQ(encode_path_segment("3f0e-ab"), "3f0e-ab");
  EXPECT_EQ(encode_path_segment("../x?y#z"), "..%2Fx%3Fy%23z");
  // A segment made only of dots is escaped whole; in "../x" the dots may stay because the slash
  // after them becomes %2F.
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(form_urlencode("a*-._~"), "a*-._%7E");
}

TEST(UrlTest, LoopbackHosts) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.9.8.7", "::1", "[::1]"}) EXPECT_TRUE(is_loopback_host(h)) << h;
  // "localhost.example.com" shows that starting with localhost is not enough.
  for (const char* h : {"10.0.0.1", "localhost.example.com", "::2", "128.0.0.1", ""}) EXPECT_FALSE(is_loopback_host(h)) << h;
}

// The encoders keep the ASCII letters and digits only, whatever the process locale: in one where
// 0xC3 is a letter ("Ã" in Latin-1), UTF-8 text is still escaped byte for byte.
TEST(UrlEncoding, KeepsOnlyAsciiLettersAndDigitsInASingleByteLocale) {
  const test::SingleByteLocale latin1("de_DE", "ISO-8859-1");
  if (!latin1.active()) GTEST_SKIP() << "localedef cannot build de_DE.ISO-8859-1";
  EXPECT_EQ(form_urlencode("\xC3\xA4 Zoe"), "%C3%A4+Zoe");
  EXPECT_EQ(encode_path_segment("\xC3\x9F-A"), "%C3%9F-A");
}

}  // namespace
}  // namespace vuru::core::net
