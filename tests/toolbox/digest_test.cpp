/*
 * Checks the hash and HMAC tools by calling them directly, without the dispatcher. Fixed vectors
 * pin the digests, and further tests vary how the input bytes are read and how the result is
 * written. The HMAC tests add the key: its length around the hash's block size, its absence, and
 * the algorithm names that are accepted.
 */
#include "core/toolbox/toolbox.hpp"

#include <gtest/gtest.h>

#include "core/toolbox/tools.hpp"
#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Returns an owned string, so that callers can join digests into the expected output.
std::string digest_of(const tb::ToolOutput& out, std::string_view key) {
  return std::string(member(out.data, key).as_string());
}

TEST(HashToolTest, PublishedVectorsOfAbc) {
  auto r = tb::hash_digest(make_request("hash", "", "abc"));
  ASSERT_TRUE(r) << failure_of(r);
  // FIPS 180-4 examples and RFC 1321.
  EXPECT_EQ(digest_of(*r, "sha256"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_of(*r, "sha384"),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(digest_of(*r, "sha512"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(digest_of(*r, "sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_of(*r, "md5"), "900150983cd24fb0d6963f7d28e17f72");
  // One call computes all five digests, so a plain request already carries the warning about the
  // two weak ones.
  EXPECT_EQ(r->warnings, std::vector<std::string>{"MD5 与 SHA-1 只适用于兼容和普通校验场景"});
  // The lines come in this fixed order, with SHA-512 ahead of SHA-384, a tab after each name and
  // no line break at the end.
  const std::string expected_output =
      "SHA-256\t" + digest_of(*r, "sha256") + "\nSHA-512\t" + digest_of(*r, "sha512") + "\nSHA-384\t" +
      digest_of(*r, "sha384") + "\nSHA-1\t" + digest_of(*r, "sha1") + "\nMD5\t" + digest_of(*r, "md5");
  EXPECT_EQ(r->output, expected_output);
}

TEST(HashToolTest, EmptyInputDigestsZeroBytes) {
  // A missing input is hashed as zero bytes and is not refused, unlike a missing HMAC key.
  auto r = tb::hash_digest(make_request("hash"));
  ASSERT_TRUE(r);
  EXPECT_EQ(digest_of(*r, "md5"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest_of(*r, "sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashToolTest, HexInput) {
  // Blanks and line breaks between hex digits are dropped and both letter cases are read, leaving
  // 0a0Bff, the three bytes 0A 0B FF. The raw request carries those same bytes, so equal digests
  // prove the decoding without a vector of its own.
  auto spaced = tb::hash_digest(make_request("hash", "", "  0a 0B\nff  ", "", R"({"charset":"hex"})"));
  auto raw = tb::hash_digest(make_request("hash", "", std::string("\x0a\x0b\xff", 3), "", "{}"));
  ASSERT_TRUE(spaced) << failure_of(spaced);
  ASSERT_TRUE(raw);
  EXPECT_EQ(digest_of(*spaced, "sha256"), digest_of(*raw, "sha256"));

  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // Length is counted in bytes and checked before the characters are. "é" takes two bytes, so "é1"
  // has three and is reported as odd, although it also holds illegal characters. The vertical tab
  // is not dropped as blank space: if it were, "0a\v0" would shrink to three digits and fail as
  // odd.
  const Case cases[] = {
      {"abc", "Hex 输入必须包含偶数个字符"},
      {"0g", "Hex 输入包含非法字符"},
      {"\xC3\xA9" "1", "Hex 输入必须包含偶数个字符"},  // three bytes
      {"\xC3\xA9\xC3\xA9", "Hex 输入包含非法字符"},    // four bytes
      {"0a\v0", "Hex 输入包含非法字符"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of(tb::hash_digest(make_request("hash", "", c.input, "", R"({"charset":"hex"})"))), c.message)
        << c.input;
  // Only "hex" selects hexadecimal input.
  auto upper = tb::hash_digest(make_request("hash", "", "abc", "", R"({"charset":"HEX"})"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(digest_of(*upper, "md5"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashToolTest, OutputFormats) {
  auto b64 = tb::hash_digest(make_request("hash", "", "abc", "", R"({"output_format":"base64"})"));
  ASSERT_TRUE(b64);
  // Base64 writes 4 characters for every 3 bytes or part of them: 32 bytes give 44, 64 give 88, 48
  // give 64 without padding, and 20 give 28.
  EXPECT_EQ(digest_of(*b64, "sha256").size(), 44u);
  EXPECT_EQ(digest_of(*b64, "sha512").size(), 88u);
  EXPECT_EQ(digest_of(*b64, "sha384").size(), 64u);
  EXPECT_EQ(digest_of(*b64, "sha1").size(), 28u);
  EXPECT_EQ(digest_of(*b64, "md5"), "kAFQmDzST7DWlj99KOF/cg==");
  auto upper = tb::hash_digest(make_request("hash", "", "abc", "", R"({"output_format":"hex_upper"})"));
  EXPECT_EQ(digest_of(*upper, "md5"), "900150983CD24FB0D6963F7D28E17F72");
  // The format name is case-sensitive, and a name that is not recognised falls back to lower-case
  // hex.
  for (std::string_view f : {R"({"output_format":"HEX_UPPER"})", R"({"output_format":"hex"})"}) {
    auto lower = tb::hash_digest(make_request("hash", "", "abc", "", f));
    EXPECT_EQ(digest_of(*lower, "md5"), "900150983cd24fb0d6963f7d28e17f72") << f;
  }
}

TEST(HmacToolTest, Rfc4231AndBlockBoundaries) {
  struct Case {
    std::string key;
    std::string message;
    std::string_view algorithm;
    std::string_view mac;
  };
  // HMAC uses a key up to the block size as it is and hashes a longer one first. The block is 64
  // bytes for SHA-256 and 128 for SHA-384 and SHA-512, so the pairs 64/65 and 128/129 sit on
  // either side of that switch. A wrong block size for one algorithm would change at least one of
  // its results.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "sha256", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "sha512",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {std::string(64, 'k'), "message", "sha256", "890f3a16e0ca0aaa3bf180f70fa8e3970b3fd6505e98fde157988dcc19d1685c"},
      {std::string(65, 'k'), "message", "sha256", "0c256505306af48015530c139bb7add5ad7a6a9291cd511278a067e765816fbd"},
      {std::string(128, 'k'), "message", "sha384",
       "c0070c9d542588f7ed36da514a4c6f44f3abc151f206f71af3e5636f07376486543044e8b8047bbec2897ea96ba48fe2"},
      {std::string(129, 'k'), "message", "sha384",
       "8ee3383d12b7783da835741fe2c87d74c3df46b85c841d19215dc5623d1b30e7fd59a2366574aae3519aeeda2921f023"},
      {std::string(128, 'k'), "message", "sha512",
       "805f06d4d6d9c923f1a7efd79ca62a1478d7c4e894197141c86ff559583f500e6c2c704f9dd8c308a9e28e35537b5a8991d8ae7decbd1d3da1807a1c7c45ea55"},
      {std::string(129, 'k'), "message", "sha512",
       "45fbc89230c41637233ee17b490378762bbbf97f33ca184570a79d3bd33ec952313f97605c20aa4b2ca01760fe03f3f454cd03db86acb45ec652fb97c66a4878"},
  };
  for (const auto& c : cases) {
    // The algorithm is spliced into the JSON without escaping, which works because the names hold
    // only letters and digits.
    const std::string options = R"({"algorithm":")" + std::string(c.algorithm) + "\"}";
    auto r = tb::hmac_digest(make_request("hmac", "", c.message, "", options, c.key));
    ASSERT_TRUE(r) << failure_of(r);
    EXPECT_EQ(r->output, c.mac) << c.algorithm << " key " << c.key.size();
    EXPECT_EQ(member(r->data, "result").as_string(), c.mac);
    EXPECT_TRUE(r->warnings.empty());
  }
}

TEST(HmacToolTest, Failures) {
  // Both the key and the algorithm are wrong here, and the missing key is reported first.
  EXPECT_EQ(failure_of(tb::hmac_digest(make_request("hmac", "", "m", "", R"({"algorithm":"md5"})", ""))), "请输入 HMAC 密钥");
  // Names are case-sensitive, and SHA-1 and MD5 are refused although the hash tool computes them.
  // An algorithm given as an empty string is refused as well; only one left out altogether takes
  // the default, as the next test shows.
  for (std::string_view a : {"SHA256", "sha1", "md5", ""}) {
    const std::string options = R"({"algorithm":")" + std::string(a) + "\"}";
    EXPECT_EQ(failure_of(tb::hmac_digest(make_request("hmac", "", "m", "", options, "k"))), "不支持的 HMAC 算法") << a;
  }
}

TEST(HmacToolTest, UnknownFormatIsEchoedWithLowerHex) {
  // With no algorithm in the options SHA-256 is used, so the result equals the first vector above.
  // An unknown format is not an error: the digest is written in lower-case hex and the data
  // repeats the name that was given.
  auto r = tb::hmac_digest(make_request("hmac", "", "Hi There", "", R"({"output_format":"weird"})", std::string(20, '\x0b')));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(member(r->data, "output_format").as_string(), "weird");
  EXPECT_EQ(member(r->data, "algorithm").as_string(), "sha256");
}

}  // namespace
}  // namespace vuru::test::toolbox
