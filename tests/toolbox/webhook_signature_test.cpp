/*
 * Checks how the webhook signature tool turns a body, a secret and a preset into a signature, and
 * how it compares a given one. Calls go through one local helper, which builds a request, runs it
 * and hands back either a response or an error. A response is read in two places: the output text
 * carries the signature or the verdict, and the data object carries the signed text, the header
 * name and the verified flag. Expected values are fixed strings where a reference exists; the
 * others are computed with the toolbox's own hash functions, which are pinned to known digests
 * here too.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/toolbox/toolbox_support.hpp"
#include "tests/toolbox/rsa_fixture.hpp"

namespace vuru::test::toolbox {
namespace {

// The argument order differs from make_request, which takes the given signature before the
// options. The defaults suit plain signing, so a test names only what it varies.
core::CoreResult<tb::ToolboxExecuteResponse> sign(std::string_view operation, std::string_view body,
                                                  std::string_view secret, std::string_view options = "null",
                                                  std::string_view given = "") {
  return run(make_request("webhook_signature", operation, body, given, options, secret));
}

TEST(WebhookSignatureTest, TheCodeHostingPresetMatchesItsDocumentedExample) {
  auto response = sign("sign", "Hello, World!", "It's a Secret to Everybody");
  ASSERT_TRUE(response) << failure_of(response);
  const std::string expected = "sha256=757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17";
  EXPECT_EQ(response->output, expected);
  // The exact text also pins the key order. After signing, verified is false and not absent, so
  // readers of the data can rely on the key.
  EXPECT_EQ(compact(response->data), R"({"canonical_string":"Hello, World!","header_name":"X-Hub-Signature-256",)"
                                     R"("preset":"github_sha256","signature":")" +
                                         expected + R"(","verified":false})");
  EXPECT_TRUE(response->warnings.empty());

  // Blanks and line breaks around a pasted signature must not matter: the padded text verifies,
  // and the data still shows the trimmed form.
  auto verified = sign("verify", "Hello, World!", "It's a Secret to Everybody", "null", "  " + expected + "\n");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->output, "签名验证通过");
  EXPECT_EQ(member(verified->data, "verified"), true);
  EXPECT_EQ(text_of(verified->data, "signature"), expected);
  // The whole header value counts, case included.
  for (const std::string& wrong :
       std::vector<std::string>{expected.substr(7), "sha256=757107EA0EB2509FC211221CCE984B8A37570B6D7586C22C46F4379C8B043E17"}) {
    // The first wrong value is bare hex, as substr(7) cuts off "sha256="; the second has
    // upper-case digits. A mismatch is a normal response with verified false, not an error, so the
    // result itself must still be true.
    auto refused = sign("verify", "Hello, World!", "It's a Secret to Everybody", "null", wrong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->output, "签名验证失败") << wrong;
    EXPECT_EQ(member(refused->data, "verified"), false);
  }
}

// An empty operation signs. A preset name that matches none of the known ones falls back to plain
// HMAC-SHA256 over the body under X-Signature. Names are matched by case, so "GitHub_SHA256" takes
// that fallback, and so does an empty name.
TEST(WebhookSignatureTest, Presets) {
  struct Case {
    const char* options;
    const char* header;
    const char* canonical;
    const char* signature;
  };
  // A null signature means that only the header and the signed text are checked for that row. The
  // Stripe row joins timestamp and body with a dot, and its output packs both the time and the
  // digest into one header value.
  const Case cases[] = {
      {R"({"preset":"stripe_v1","timestamp":"1700000000"})", "Stripe-Signature", "1700000000.{\"a\":1}",
       "t=1700000000,v1=38877139021993b830af32feea6e18a8da83eb2f6e49ee50bd9e4cf4ca4d3789"},
      {R"({"preset":"generic_hmac_sha512"})", "X-Signature", "{\"a\":1}", nullptr},
      {R"({"preset":"custom"})", "X-Signature", "{\"a\":1}", nullptr},
      {R"({"preset":"GitHub_SHA256"})", "X-Signature", "{\"a\":1}", nullptr},
      {R"({"preset":""})", "X-Signature", "{\"a\":1}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto response = sign("", "{\"a\":1}", "whsec_test", c.options);
    ASSERT_TRUE(response) << failure_of(response);
    EXPECT_EQ(text_of(response->data, "header_name"), c.header);
    EXPECT_EQ(text_of(response->data, "canonical_string"), c.canonical);
    if (c.signature != nullptr) {
      EXPECT_EQ(response->output, c.signature);
    }
    // The preset is echoed as the caller wrote it, even when the fallback was used.
    EXPECT_EQ(text_of(response->data, "preset"), std::string(boost::json::parse(c.options).at("preset").as_string()));
  }
  auto generic = sign("", "{\"a\":1}", "whsec_test", R"({"preset":"other"})");
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->output, tb::hmac_sha256_hex("whsec_test", "{\"a\":1}")) << "bare hex, no prefix";

  // Pins the SHA-512 variant to a fixed digest, since the table above leaves its signature
  // unchecked.
  auto sha512 = sign("", "abc", "key", R"({"preset":"generic_hmac_sha512"})");
  ASSERT_TRUE(sha512);
  EXPECT_EQ(sha512->output,
            "3926a207c8c42b0c41792cbd3e1a1aaaf5f7a25704f62dfc939c4987dd7ce060009c5bb1c2447355b3216f10b537e9afa7b64a4e5391b0d631172d07939e087a");
}

// The secret, timestamp, nonce and body are sorted as byte strings and joined without a separator.
// Digits sort before letters, so here the signed text is "13726231491409659813bodytoken".
TEST(WebhookSignatureTest, SortedSha1SignsTheFourTextsInByteOrder) {
  auto response = sign("", "body", "token", R"({"preset":"wecom_sha1_sort","timestamp":"1409659813","nonce":"1372623149"})");
  ASSERT_TRUE(response) << failure_of(response);
  std::vector<std::string> parts = {"token", "1409659813", "1372623149", "body"};
  std::sort(parts.begin(), parts.end());
  const std::string canonical = parts[0] + parts[1] + parts[2] + parts[3];
  EXPECT_EQ(text_of(response->data, "canonical_string"), canonical);
  EXPECT_EQ(response->output, tb::sha1_hex(canonical));
  EXPECT_EQ(text_of(response->data, "header_name"), "msg_signature");
  // Swapping timestamp and nonce changes nothing; an empty token is allowed.
  auto swapped = sign("", "body", "token", R"({"preset":"wecom_sha1_sort","timestamp":"1372623149","nonce":"1409659813"})");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->output, response->output);
  EXPECT_TRUE(sign("", "body", "", R"({"preset":"wecom_sha1_sort","timestamp":"1","nonce":"2"})"));
  EXPECT_EQ(tb::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// RSA signing with PKCS#1 v1.5 padding is deterministic, so the output can be compared with a
// fixed signature. The signed text is timestamp, nonce and body, each followed by a line break,
// the last one included.
TEST(WebhookSignatureTest, WechatPaySignsWithThePrivateKeyAndChecksWithThePublicOne) {
  const char* options = R"({"preset":"wechatpay_rsa_sha256","timestamp":"1700000000","nonce":"nonce-1"})";
  const std::string body = R"({"id":1})";
  // Blank lines and spaces around the PEM text must not stop the key from being read.
  const std::string padded_key = "\n\n  " + std::string(rsa_fixture::kPkcs8) + "\n \n";
  auto signed_body = sign("sign", body, padded_key, options);
  ASSERT_TRUE(signed_body) << failure_of(signed_body);
  EXPECT_EQ(signed_body->output, rsa_fixture::kSignatureOfWechatPayExample) << "the same as openssl's";
  EXPECT_EQ(text_of(signed_body->data, "canonical_string"), "1700000000\nnonce-1\n" + body + "\n");
  EXPECT_EQ(text_of(signed_body->data, "header_name"), "Wechatpay-Signature");
  EXPECT_EQ(signed_body->warnings,
            std::vector<std::string>{"请确认当前调试场景使用的微信支付 Canonical String 字段顺序与官方接口一致"});

  const std::string signature(rsa_fixture::kSignatureOfWechatPayExample);
  // A check recomputes the signature with the private key and compares the texts.
  for (std::string_view key : {rsa_fixture::kPkcs8, rsa_fixture::kPkcs1}) {
    // Both encodings hold the same key, so one signature has to verify under either. The tampered
    // body differs by a single trailing space, which shows that the body is not trimmed.
    auto good = sign("verify", body, key, options, signature);
    ASSERT_TRUE(good) << failure_of(good);
    EXPECT_EQ(good->output, "签名验证通过");
    EXPECT_EQ(text_of(good->data, "signature"), signature);
    auto tampered = sign("verify", body + " ", key, options, signature);
    ASSERT_TRUE(tampered);
    EXPECT_EQ(tampered->output, "签名验证失败");
    EXPECT_EQ(member(tampered->data, "verified"), false);
  }
  // Anything but a private key is refused, for a check as for signing.
  for (std::string_view key : {rsa_fixture::kSpki, rsa_fixture::kPkcs1Public, rsa_fixture::kCertificate,
                               std::string_view("junk"), std::string_view("")}) {
    // The signature passed along is the right one for this body, so a refusal can come only from
    // the key.
    for (const char* operation : {"sign", "verify"}) {
      EXPECT_EQ(failure_of(sign(operation, body, key, options, signature)), "无法解析 RSA PKCS#8 或 PKCS#1 私钥")
          << operation << " " << key.substr(0, 30);
    }
  }
}

TEST(WebhookSignatureTest, FailuresComeInTheirOrder) {
  struct Case {
    const char* operation;
    const char* options;
    const char* given;
    const char* message;
  };
  // The third row lacks both a timestamp and a usable signature and reports the timestamp, so
  // preset fields are checked before the given signature. The Wechat Pay row passes "secret",
  // which is no RSA key, and still reports the missing field, so the key is read later. A numeric
  // timestamp counts as missing, because only a string is accepted.
  const Case cases[] = {
      {"sign", R"({"preset":"stripe_v1"})", "", "Stripe v1 需要 Timestamp"},
      {"sign", R"({"preset":"stripe_v1","timestamp":1700000000})", "", "Stripe v1 需要 Timestamp"},
      {"verify", R"({"preset":"stripe_v1"})", "  ", "Stripe v1 需要 Timestamp"},
      {"sign", R"({"preset":"wecom_sha1_sort","timestamp":"1"})", "", "企业微信 SHA1 排序签名需要 Timestamp 和 Nonce"},
      {"sign", R"({"preset":"wechatpay_rsa_sha256","nonce":"n"})", "", "微信支付 RSA-SHA256 需要 Timestamp 和 Nonce"},
      {"verify", "null", " \t ", "请输入待验证签名"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(sign(c.operation, "body", "secret", c.options, c.given)), c.message);
  // A timestamp of blanks counts as given.
  EXPECT_TRUE(sign("sign", "body", "secret", R"({"preset":"stripe_v1","timestamp":" "})"));
  // Options that are not an object give the default preset.
  auto defaulted = sign("sign", "body", "secret", "[1]");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(text_of(defaulted->data, "preset"), "github_sha256");
}

// The final line break is part of the signed text. Trimming the body would make both signatures
// equal, and a sender that signs the raw bytes would no longer match.
TEST(WebhookSignatureTest, BodyAndSecretAreUsedAsGiven) {
  auto with_newline = sign("", "body\n", "");
  auto without = sign("", "body", "");
  ASSERT_TRUE(with_newline && without);
  EXPECT_NE(with_newline->output, without->output);
  EXPECT_EQ(text_of(with_newline->data, "canonical_string"), "body\n");
  EXPECT_EQ(without->output, "sha256=" + tb::hmac_sha256_hex("", "body")) << "an empty secret is an empty key";
  // RFC 4231 test case 1: a 20-byte key of 0x0b and "Hi There".
  EXPECT_EQ(tb::hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

}  // namespace
}  // namespace vuru::test::toolbox
