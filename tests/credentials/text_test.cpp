// Credentials in free text: header lines, name-value pairs, XML, Bearer and Basic values and
// URLs, each hidden with every other byte kept; prose that only looks alike stays.

#include "core/credentials/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vuru::core::credentials {
namespace {

TEST(CredentialText, HidesEachShapeAndKeepsTheRest) {
  const struct {
    std::string_view label;
    std::string_view text;
    std::string_view expected;
    std::uint64_t count;
  } cases[] = {
      {"header line", "Authorization: Bearer abc.DEF-123", "Authorization: <redacted>", 1},
      {"HTTP head", "GET /me?page=2 HTTP/1.1\r\nHost: api.test\r\nX-Api-Key:  k3y-1\r\nAccept: */*\r\n",
       "GET /me?page=2 HTTP/1.1\r\nHost: api.test\r\nX-Api-Key:  <redacted>\r\nAccept: */*\r\n", 1},
      {"indented lines", "user: ann\n  password: pw 1\n", "user: ann\n  password: <redacted>\n", 1},
      {"XML element", "<login><user>ann</user><password> pw-1 </password></login>",
       "<login><user>ann</user><password> &lt;redacted&gt; </password></login>", 1},
      {"XML namespaces, nesting, CDATA and attributes",
       "<a:Session id=\"7\"><a:Key>k-2</a:Key><![CDATA[c-3]]></a:Session><item token='t-4' name=\"kept\"/><n>kept</n>",
       "<a:Session id=\"7\"><a:Key>&lt;redacted&gt;</a:Key><![CDATA[<redacted>]]></a:Session>"
       "<item token='&lt;redacted&gt;' name=\"kept\"/><n>kept</n>",
       3},
      {"XML comment and declaration", "<?xml version=\"1.0\"?><!-- password here --><secret/><x>kept</x>",
       "<?xml version=\"1.0\"?><!-- password here --><secret/><x>kept</x>", 0},
      {"Bearer and Basic in prose", "call with Bearer eyJhbGciOi.x-y_z, or Basic YW5uOnB3LTU=.",
       "call with Bearer <redacted>, or Basic <redacted>.", 2},
      {"prose about the schemes", "Bearer tokens and Basic authentication are described below.",
       "Bearer tokens and Basic authentication are described below.", 0},
      {"name-value pairs", "password=pw-6 and \"secret\": \"s-7\", token: t-8; name=kept",
       "password=%3Credacted%3E and \"secret\": \"<redacted>\", token: <redacted>; name=kept", 3},
      {"URL user part and query", "fetch https://ann:pw-9@files.test/a.json?signature=x-10&v=1 now",
       "fetch https://ann:%3Credacted%3E@files.test/a.json?signature=%3Credacted%3E&v=1 now", 2},
      {"URL without a password", "see https://ann@files.test/a and https://files.test/token?x=1#top",
       "see https://ann@files.test/a and https://files.test/token?x=1#top", 0},
      {"a marker already there", "password: <redacted>\ntoken=%3Credacted%3E", "password: <redacted>\ntoken=%3Credacted%3E", 0},
      {"nothing alike", "plain words, a = b, x: y, <b>bold</b> a < b", "plain words, a = b, x: y, <b>bold</b> a < b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Redacted redacted = redact_text(c.text, "<redacted>");
    EXPECT_EQ(redacted.text, c.expected);
    EXPECT_EQ(redacted.count, c.count);
  }
}

// Shapes with no name, names the list lacks and the edges of the rules: only the secret goes, the
// scheme, the cookie's names, the user name, the key's name and the prose around them stay.
TEST(CredentialText, HidesSecretsByTheirShapeAndAtTheEdges) {
  const struct {
    std::string_view label;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"bare signed token", "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl-x_y end", "id <redacted> end"},
      {"known token forms", "AKIAIOSFODNN7EXAMPL2 ghp_0123456789abcdefABCDEF0123456789abcd sk_live_51Abc0123456789",
       "<redacted> <redacted> <redacted>"},
      {"publishable key and a commit hash stay", "pk_live_51Abc0123456789 9fceb02d0ae598e95dc970b74767f19372d61af8",
       "pk_live_51Abc0123456789 9fceb02d0ae598e95dc970b74767f19372d61af8"},
      {"slugs that start like keys stay", "sk-2024-release-notes-v1 AKIAtest-page-2024-x1", "sk-2024-release-notes-v1 AKIAtest-page-2024-x1"},
      {"private-key block", "k: |\n  -----BEGIN EC PRIVATE KEY-----\n  MHcCAQEEIb0dy\n  -----END EC PRIVATE KEY-----\n",
       "k: |\n  -----BEGIN EC PRIVATE KEY-----\n  <redacted>\n  -----END EC PRIVATE KEY-----\n"},
      {"token as a URL's user part", "https://ghp_0123456789abcdefABCDEF0123456789abcd@github.com/o/r",
       "https://%3Credacted%3E@github.com/o/r"},
      {"URL password holding / and #", "postgres://app:pa/ss#w0rd@db.test:5432/shop",
       "postgres://app:%3Credacted%3E@db.test:5432/shop"},
      {"a port and a path with @ are no password", "https://example.com:8080/@me", "https://example.com:8080/@me"},
      {"webhook path", "https://hooks.slack.com/services/T0/B0/xyz123?x=1", "https://hooks.slack.com/services/%3Credacted%3E?x=1"},
      {"curl user and key", "curl -u ann:pw-1 -u sk_test_0123456789abcdef: x", "curl -u ann:<redacted> -u <redacted>: x"},
      {"curl cookies and a cookie file", "curl -b 'a=1; sid=s-2' -b jar.txt", "curl -b '<redacted>' -b jar.txt"},
      {"sshpass and mysql", "sshpass -p 'pw-3' ssh h && mysql -uroot -ppw-4 db", "sshpass -p '<redacted>' ssh h && mysql -uroot -p<redacted> db"},
      {"cookie list after a quote", "-H \"Cookie: a=1; sid=s-5\"", "-H \"Cookie: <redacted>\""},
      {"multipart field", "Content-Disposition: form-data; name=\"password\"\r\n\r\npw-6\r\n--b--",
       "Content-Disposition: form-data; name=\"password\"\r\n\r\n<redacted>\r\n--b--"},
      {"scheme word after a name", "authorization = basic dXNlcjpwdw==", "authorization = basic <redacted>"},
      {"escaped and doubled quotes", "{password: \"a\\\"b-7\"} Pwd='c''d-8'", "{password: \"<redacted>\"} Pwd='<redacted>'"},
      {"connection string", "Server=s;Pwd=pw-9;AccountKey=k-10==;Suffix=kept", "Server=s;Pwd=%3Credacted%3E;AccountKey=%3Credacted%3E;Suffix=kept"},
      {"key and value attributes", "<add key=\"ApiKey\" value=\"k-11\"/><add key=\"Mode\" value=\"kept\"/>",
       "<add key=\"ApiKey\" value=\"&lt;redacted&gt;\"/><add key=\"Mode\" value=\"kept\"/>"},
      {"query names of keys and codes", "?key=k-12&sig=s-13&code=c-14&mode=kept", "?key=%3Credacted%3E&sig=%3Credacted%3E&code=%3Credacted%3E&mode=kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(redact_text(c.text, "<redacted>").text, c.expected);
  }
}

// Asked to, values plainly no secret stay in each shape; the others are hidden as ever.
TEST(CredentialText, PlainValuesMayStay) {
  const std::string_view text =
      "X-Token-Kind: user\nAuthorization: Bearer abc.DEF-1\ntoken_type=bearer&token=t-1 "
      "<grant secret=\"read\" password=\"sunshine\"><secrets>enabled</secrets><token>t-2</token></grant>";
  EXPECT_EQ(redact_text(text, "<redacted>", PlainValues::kept).text,
            "X-Token-Kind: user\nAuthorization: <redacted>\ntoken_type=bearer&token=%3Credacted%3E "
            "<grant secret=\"read\" password=\"&lt;redacted&gt;\"><secrets>enabled</secrets><token>&lt;redacted&gt;</token></grant>");
  EXPECT_EQ(redact_text(text, "<redacted>").count, 8u);
}

// A paging token in a URL's query is served as it is beside the pairs it names; the access token
// beside it is not.
TEST(CredentialText, PagingTokensInUrlsStay) {
  EXPECT_EQ(redact_text("next: https://api.test/items?page_token=p-1&token=t-2", "<redacted>", PlainValues::kept).text,
            "next: https://api.test/items?page_token=p-1&token=%3Credacted%3E");
}

// Texts made of the pieces the rules look for, in random order: the redaction never reads past
// the text, and its output is its own redaction (a marker is never hidden again or split).
TEST(CredentialText, RedactedIsAFixedPoint) {
  static constexpr std::string_view kPieces[] = {
      "<", ">", "</", "/>", "<password>", "</password>", "<a:Key>", "</a:Key>", "<![CDATA[", "]]>", "<!--", "-->", "<?",
      "?>", "\"", "'", "=", ":", "://", "@", "?", "#", "&", " ", "\n", "\r\n", "\t", "token", "secret", "x", "ab1",
      "Bearer ", "Basic ", "YW5uOnB3", "==", "https://", "u:p@h", "/p?", "api_key=", "Authorization: ", "{", "}", "<redacted>",
      "%3Credacted%3E", "&lt;redacted&gt;", "name", "-", "."};
  std::minstd_rand random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(random() % 24);
    for (int i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
    const Redacted once = redact_text(text, "<redacted>");
    const Redacted twice = redact_text(once.text, "<redacted>");
    ASSERT_EQ(twice.text, once.text) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace vuru::core::credentials
