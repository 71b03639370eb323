/*
 * Checks AES-CBC and AES-GCM encryption and decryption against published vectors, by round trips
 * and through a table of failures. Most tests send a tool request in which the secondary text is
 * the IV or nonce in hex, the key is a separate argument and the options choose algorithm and
 * encodings. The reference GCM vectors and the encoding helpers are instead tested by calling the
 * functions in tb directly. Decryption tests usually take the result of an earlier encryption, so
 * an ASSERT guards that result before it is used.
 */
#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include "tests/toolbox/toolbox_support.hpp"

namespace vuru::test::toolbox {
namespace {

// Compared word for word with the warnings of a CBC encryption, so a change to the tool's message
// has to be made here as well.
constexpr std::string_view kCbcWarning = "AES-CBC 不提供完整性保护，新系统优先使用 AES-GCM";

// NIST SP 800-38A, F.2.1, F.2.3 and F.2.5: four blocks of plaintext under one IV.
constexpr std::string_view kSp80038aPlaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// 32 hex digits for the 16-byte block size. The IV is passed as hex in all tests, whatever the
// encoding options say.
constexpr std::string_view kSp80038aIv = "000102030405060708090a0b0c0d0e0f";

TEST(SymmetricCryptoTest, CbcMatchesSp80038aAndPadsAWholeBlock) {
  struct Case {
    const char* algorithm;
    const char* key;
    const char* ciphertext;
  };
  const Case cases[] = {
      {"aes_128_cbc", "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"aes_192_cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"aes_256_cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    // Hex on all three sides lets the published strings be used as they stand and the output be
    // compared digit by digit.
    const std::string options = std::string(R"({"algorithm":")") + c.algorithm +
                                R"(","key_encoding":"hex","input_encoding":"hex","output_encoding":"hex"})";
    auto encrypted = run(make_request("symmetric_crypto", "encrypt", kSp80038aPlaintext, kSp80038aIv, options, c.key));
    ASSERT_TRUE(encrypted) << failure_of(encrypted);
    // The plaintext is a multiple of 16 bytes, so PKCS#7 adds a whole block after the four.
    ASSERT_EQ(encrypted->output.size(), 160u);
    // CBC chains forwards, so the padding block cannot alter the blocks before it and the
    // published ciphertext must be an exact prefix. In hex, five blocks make 5 * 16 * 2 = 160
    // digits, of which the first 4 * 16 * 2 = 128 are compared.
    EXPECT_EQ(encrypted->output.substr(0, 128), c.ciphertext);
    // Comparing the whole list also proves that nothing else is reported. The GCM tests expect an
    // empty list instead.
    EXPECT_EQ(encrypted->warnings, std::vector<std::string>{std::string(kCbcWarning)});
    EXPECT_EQ(compact(encrypted->data), std::string(R"({"algorithm":")") + c.algorithm + R"(","ciphertext":")" +
                                            encrypted->output + R"(","integrity_protected":false,"padding":"PKCS#7"})");

    // The full output goes back in, padding block included; cut down to the published four blocks
    // it would not end in valid padding.
    auto decrypted = run(make_request("symmetric_crypto", "decrypt", encrypted->output, kSp80038aIv, options, c.key));
    ASSERT_TRUE(decrypted) << failure_of(decrypted);
    // Equality with the 128-digit plaintext shows that the 16 padding bytes were removed.
    EXPECT_EQ(decrypted->output, kSp80038aPlaintext);
    EXPECT_EQ(text_of(decrypted->data, "plaintext"), kSp80038aPlaintext);
    // Decryption carries a warning too, not just encryption.
    EXPECT_EQ(decrypted->warnings.size(), 1u);
  }
}

// One published GCM case. Apart from the name, the fields are hex text, and an empty string stands
// for no bytes, as in the cases without AAD. The ciphertext is kept apart from its 16-byte tag
// because the tool reports the two both separately and joined.
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

// The AES-GCM test cases 2, 3, 4, 14 and 16 published with GCM by McGrew and Viega.
constexpr GcmVector kGcmVectors[] = {
    {"case 2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case 3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case 4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(SymmetricCryptoTest, GcmMatchesTheReferenceVectors) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    const std::string key = from_hex(v.key), nonce = from_hex(v.nonce), aad = from_hex(v.aad);
    // The choice knows two key sizes, 16 bytes and anything else, which suits the table's 16- and
    // 32-byte keys. A vector with a 24-byte key would be labelled aes_256_gcm.
    const std::string algorithm = key.size() == 16 ? "aes_128_gcm" : "aes_256_gcm";
    // The direct call takes raw bytes for key, nonce, plaintext and AAD, hence the from_hex calls;
    // "hex" here is the encoding of the output.
    auto encrypted = tb::aes_gcm_encrypt(key, nonce, from_hex(v.plaintext), aad, "hex", algorithm);
    ASSERT_TRUE(encrypted) << failure_of(encrypted);
    EXPECT_EQ(encrypted->output, v.ciphertext);
    // The tag is Base64 even though the output was asked for in hex, so the expected value is
    // converted.
    EXPECT_EQ(text_of(encrypted->data, "authentication_tag"), base64(from_hex(v.tag)));
    // The joined form is the ciphertext bytes followed by the tag bytes, encoded together. Joining
    // two Base64 strings would not give the same text in general, because each may carry its own
    // padding.
    EXPECT_EQ(text_of(encrypted->data, "combined_base64"), base64(from_hex(v.ciphertext) + from_hex(v.tag)));
    EXPECT_EQ(number_of(encrypted->data, "aad_bytes"), static_cast<long long>(aad.size()));
    EXPECT_EQ(number_of(encrypted->data, "nonce_bytes"), 12);
    EXPECT_TRUE(encrypted->warnings.empty());

    // The argument order differs from encryption: the tag, still encoded, and the name of its
    // encoding come between the ciphertext and the AAD. All of these but the key and nonce are
    // strings too, so a swap would compile.
    auto decrypted = tb::aes_gcm_decrypt(key, nonce, from_hex(v.ciphertext), base64(from_hex(v.tag)), "base64", aad,
                                         "hex", algorithm);
    ASSERT_TRUE(decrypted) << failure_of(decrypted);
    EXPECT_EQ(decrypted->output, v.plaintext);
    EXPECT_EQ(member(decrypted->data, "integrity_verified"), true);
    // Fixes the full set of keys, so an added field fails here even if the values above still
    // match.
    EXPECT_EQ(keys_of(decrypted->data), (std::vector<std::string>{"algorithm", "integrity_verified", "plaintext"}));
  }
}

// Follows one message through the request layer, where the options are JSON and the encodings fall
// back to defaults. The same ciphertext is decrypted with the tag appended, with the tag apart and
// with no encodings named, and is then tried with one wrong ingredient at a time.
TEST(SymmetricCryptoTest, GcmRoundTripsThroughTheTool) {
  const std::string key(32, 'k');  // 32 UTF-8 bytes suit the default aes_256_gcm
  const std::string nonce = "000102030405060708090a0b";
  auto encrypted =
      run(make_request("symmetric_crypto", "encrypt", "secret message", nonce, R"({"aad":"context"})", key));
  ASSERT_TRUE(encrypted) << failure_of(encrypted);
  EXPECT_EQ(keys_of(encrypted->data), (std::vector<std::string>{"aad_bytes", "algorithm", "authentication_tag",
                                                                "ciphertext", "combined_base64", "nonce_bytes"}));
  // "context" is seven bytes long; the AAD itself is not among the returned keys, so the caller
  // must keep it for decryption.
  EXPECT_EQ(number_of(encrypted->data, "aad_bytes"), 7);

  // Ciphertext with its tag appended, the default input encoding of decrypt being Base64.
  auto combined = run(make_request("symmetric_crypto", "decrypt", text_of(encrypted->data, "combined_base64"), nonce,
                                   R"({"aad":"context","output_encoding":"utf8"})", key));
  ASSERT_TRUE(combined) << failure_of(combined);
  EXPECT_EQ(combined->output, "secret message");
  // The ciphertext alone with the tag apart.
  const std::string options = R"({"aad":"context","output_encoding":"utf8","authentication_tag":")" +
                              text_of(encrypted->data, "authentication_tag") + "\"}";
  // The output of encryption is the ciphertext without its tag, which is why the tag has to travel
  // in the options here. Sent without that option, its last 16 bytes would be taken as the tag.
  auto separate = run(make_request("symmetric_crypto", "decrypt", encrypted->output, nonce, options, key));
  ASSERT_TRUE(separate) << failure_of(separate);
  EXPECT_EQ(separate->output, "secret message");
  // All defaults: the plaintext comes back as Base64.
  auto defaults = run(make_request("symmetric_crypto", "decrypt", text_of(encrypted->data, "combined_base64"), nonce,
                                   R"({"aad":"context"})", key));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->output, base64("secret message"));

  // A wrong AAD, nonce, key or tag gives the verification message and no plaintext.
  const std::string combined_text = text_of(encrypted->data, "combined_base64");
  // The four wrong ingredients must give one and the same message, as GCM authentication fails
  // without telling which of them differs.
  EXPECT_EQ(
      failure_of(run(make_request("symmetric_crypto", "decrypt", combined_text, nonce, R"({"aad":"other"})", key))),
      "AES-GCM 解密或完整性验证失败，请检查 Key、Nonce、AAD 和 Tag");
  EXPECT_EQ(failure_of(run(make_request("symmetric_crypto", "decrypt", combined_text, "ff0102030405060708090a0b",
                                        R"({"aad":"context"})", key))),
            "AES-GCM 解密或完整性验证失败，请检查 Key、Nonce、AAD 和 Tag");
  EXPECT_EQ(failure_of(run(make_request("symmetric_crypto", "decrypt", combined_text, nonce, R"({"aad":"context"})",
                                        std::string(32, 'x')))),
            "AES-GCM 解密或完整性验证失败，请检查 Key、Nonce、AAD 和 Tag");
  // This tag decodes to 16 bytes, so it passes the length check and the refusal comes from the
  // verification itself.
  EXPECT_EQ(failure_of(run(make_request("symmetric_crypto", "decrypt", encrypted->output, nonce,
                                        R"({"aad":"context","authentication_tag":"AAAAAAAAAAAAAAAAAAAAAA=="})", key))),
            "AES-GCM 解密或完整性验证失败，请检查 Key、Nonce、AAD 和 Tag");
}

// Empty input is valid for encryption in both modes, with different results: CBC still emits a
// block, GCM emits no ciphertext but does emit a tag.
TEST(SymmetricCryptoTest, EmptyData) {
  auto cbc = run(make_request("symmetric_crypto", "encrypt", "", "00000000000000000000000000000000",
                              R"({"algorithm":"aes_128_cbc","output_encoding":"hex"})", "0123456789abcdef"));
  ASSERT_TRUE(cbc) << failure_of(cbc);
  // PKCS#7 adds at least one byte, so zero bytes of input become 16 bytes, or 32 hex digits.
  EXPECT_EQ(cbc->output.size(), 32u) << "one block of padding";
  auto gcm = run(make_request("symmetric_crypto", "encrypt", "", "000000000000000000000000",
                              R"({"algorithm":"aes_128_gcm"})", "0123456789abcdef"));
  ASSERT_TRUE(gcm) << failure_of(gcm);
  EXPECT_EQ(gcm->output, "");
  // With no ciphertext in front, the joined form is the tag alone: 16 bytes, which Base64 writes
  // in 24 characters.
  EXPECT_EQ(text_of(gcm->data, "combined_base64"), text_of(gcm->data, "authentication_tag"));
  EXPECT_EQ(member(gcm->data, "authentication_tag").as_string().size(), 24u);
}

// Where a request has two faults, the expected message fixes which check runs first. An invalid
// key encoding is reported before the unknown operation "seal", a malformed IV or input before the
// wrong key length, and a 3-byte tag before a 16-byte key that does not suit the default
// aes_256_gcm. Moving a check in the tool can therefore break rows that seem unrelated.
TEST(SymmetricCryptoTest, Failures) {
  // No key encoding is named in most rows, so these 16 characters are read as text and give 16
  // bytes.
  const std::string key16 = "0123456789abcdef";
  const std::string iv16 = "00000000000000000000000000000000";
  // 24 hex digits make the 12 bytes GCM asks for; used with CBC, the same value is the wrong
  // length.
  const std::string nonce12 = "000000000000000000000000";
  struct Case {
    const char* name;
    const char* operation;
    // Owned strings, because some rows are built from temporaries such as base64(...), to which a
    // pointer would dangle once the table is initialised.
    std::string input;
    std::string options;
    std::string iv;
    std::string key;
    const char* message;
  };
  // "00\v00" is reported as odd, not as an illegal character: the vertical tab is not dropped, the
  // text has five characters, and the length is checked before the digits. The CBC rows with 15
  // bytes, no bytes and bad padding share one message. A GCM input of 15 bytes without a separate
  // tag cannot even hold the 16-byte tag. Algorithm names are matched exactly, so the upper-case
  // one is unknown, and 192-bit keys exist for CBC but not for GCM.
  const Case cases[] = {
      {"16-byte key, default GCM", "encrypt", "x", "null", nonce12, key16, "AES Key 长度与所选算法不匹配"},
      {"16-byte key, 256 CBC", "encrypt", "x", R"({"algorithm":"aes_256_cbc"})", iv16, key16, "AES Key 或 IV 长度与所选算法不匹配"},
      {"CBC IV length", "encrypt", "x", R"({"algorithm":"aes_128_cbc"})", nonce12, key16, "AES-CBC IV 必须为 16 字节"},
      {"GCM nonce length", "encrypt", "x", R"({"algorithm":"aes_128_gcm"})", iv16, key16, "AES-GCM Nonce 必须为 12 字节"},
      {"192-bit GCM", "encrypt", "x", R"({"algorithm":"aes_192_gcm"})", nonce12, std::string(24, 'k'), "不支持的 AES 算法或操作模式"},
      {"upper-case id", "encrypt", "x", R"({"algorithm":"AES_128_GCM"})", nonce12, key16, "不支持的 AES 算法或操作模式"},
      {"unknown operation", "seal", "x", "null", nonce12, std::string(32, 'k'), "不支持的 AES 算法或操作模式"},
      {"key decoding first", "seal", "x", R"({"key_encoding":"base32"})", nonce12, key16, "AES Key 编码类型无效"},
      {"IV hex pair", "encrypt", "x", "null", "00zz0000", key16, "IV / Nonce 包含非法 Hex 字符"},
      {"IV hex odd", "encrypt", "x", "null", "000", key16, "IV / Nonce Hex 长度必须为偶数"},
      {"IV vertical tab stays", "encrypt", "x", "null", "00\v00", key16, "IV / Nonce Hex 长度必须为偶数"},
      {"input base64", "decrypt", "a b", "null", nonce12, key16, "输入内容 不是有效 Base64"},
      {"url-safe base64", "decrypt", "ab-_", "null", nonce12, key16, "输入内容 不是有效 Base64"},
      {"CBC 15 bytes", "decrypt", base64(std::string(15, 'x')), R"({"algorithm":"aes_128_cbc"})", iv16, key16,
       "AES-CBC 解密失败，请检查 Key、IV、密文和 Padding"},
      {"CBC empty", "decrypt", "", R"({"algorithm":"aes_128_cbc"})", iv16, key16, "AES-CBC 解密失败，请检查 Key、IV、密文和 Padding"},
      {"CBC bad padding", "decrypt", base64(std::string(16, 'x')), R"({"algorithm":"aes_128_cbc"})", iv16, key16,
       "AES-CBC 解密失败，请检查 Key、IV、密文和 Padding"},
      {"GCM short input", "decrypt", base64(std::string(15, 'x')), R"({"algorithm":"aes_128_gcm"})", nonce12, key16,
       "未单独提供 Tag 时，输入必须包含末尾 16 字节认证标签"},
      {"GCM tag length", "decrypt", base64("xx"), R"({"algorithm":"aes_128_gcm","authentication_tag":"AAAA"})", nonce12,
       key16, "AES-GCM Authentication Tag 必须为 16 字节"},
      {"GCM tag encoding", "decrypt", base64("xx"), R"({"algorithm":"aes_128_gcm","authentication_tag":"AA","tag_encoding":"b64"})",
       nonce12, key16, "Authentication Tag 编码类型无效"},
      {"GCM tag before key", "decrypt", base64("xx"), R"({"authentication_tag":"AAAA"})", nonce12, key16,
       "AES-GCM Authentication Tag 必须为 16 字节"},
      {"output encoding", "encrypt", "x", R"({"algorithm":"aes_128_gcm","output_encoding":"b32"})", nonce12, key16,
       "输出编码类型无效"},
  };
  // The row name is printed on failure because several rows expect the same message, which alone
  // would not tell them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(run(make_request("symmetric_crypto", c.operation, c.input, c.iv, c.options, c.key))),
              c.message)
        << c.name;
  }

  // A plaintext that is no UTF-8 text cannot be shown as one.
  auto binary = run(make_request("symmetric_crypto", "encrypt", "ff00fe", nonce12,
                                 R"({"algorithm":"aes_128_gcm","input_encoding":"hex"})", key16));
  ASSERT_TRUE(binary) << failure_of(binary);
  // Key, nonce and tag are right, so the failure comes from turning the decrypted bytes into text;
  // 0xFF cannot occur in UTF-8.
  EXPECT_EQ(failure_of(run(make_request("symmetric_crypto", "decrypt", text_of(binary->data, "combined_base64"),
                                        nonce12, R"({"algorithm":"aes_128_gcm","output_encoding":"utf8"})", key16))),
            "结果不是有效 UTF-8，请切换为 Hex 或 Base64");
}

TEST(SymmetricCryptoTest, InputsAndOptionsAreReadAsDescribed) {
  // The IV in hex with white space between the digits, the key trimmed; blanks as tag count as none.
  const std::string iv = " 00 01 02 03\n04 05 06 07\r\n08 09 0a 0b\t";
  auto encrypted = run(
      make_request("symmetric_crypto", "encrypt", "abc", iv, R"({"algorithm":"aes_128_gcm"})", "  0123456789abcdef\n"));
  // Success shows that spaces, tabs and line breaks were removed from the IV, since a nonce that
  // is not exactly 12 bytes is refused.
  ASSERT_TRUE(encrypted) << failure_of(encrypted);
  // The key is written without blanks this time. Decryption succeeds only if the padded key used
  // above was trimmed to the same 16 bytes. The tag of three blanks leaves the tool to take the
  // last 16 bytes of the input.
  auto decrypted = run(make_request(
      "symmetric_crypto", "decrypt", text_of(encrypted->data, "combined_base64"), iv,
      R"({"algorithm":"aes_128_gcm","authentication_tag":"   ","output_encoding":"utf8"})", "0123456789abcdef"));
  ASSERT_TRUE(decrypted) << failure_of(decrypted);
  EXPECT_EQ(decrypted->output, "abc");

  // Options of the wrong type, or no options object, keep the defaults.
  for (const char* options : {R"({"algorithm":5,"tag_encoding":1})", "[1]", "null"}) {
    // The 32-byte key suits the default aes_256_gcm, so a request whose options are disregarded
    // still succeeds and the reported algorithm shows which default was used.
    auto r = run(
        make_request("symmetric_crypto", "encrypt", "abc", "000000000000000000000000", options, std::string(32, 'k')));
    ASSERT_TRUE(r) << options << ": " << failure_of(r);
    EXPECT_EQ(text_of(r->data, "algorithm"), "aes_256_gcm");
  }
}

// Covers the shared conversions between text and bytes. The last argument of the decoder is the
// label that opens its messages, here "X"; in tool requests that place is taken by names such as
// the one for the IV.
TEST(SymmetricCryptoTest, ByteEncodings) {
  // Upper- and lower-case digits may be mixed on input, whereas hex output is lower-case, as the
  // 01ab check below shows.
  EXPECT_EQ(*tb::decode_text_input("4A4b", "hex", "X"), "JK");
  EXPECT_EQ(*tb::decode_text_input("", "hex", "X"), "");
  EXPECT_EQ(*tb::decode_text_input(" QUJD ", "base64", "X"), "ABC");
  EXPECT_EQ(*tb::decode_text_input("QUI", "base64", "X"), "AB");
  EXPECT_EQ(failure_of(tb::decode_text_input("QUJ=", "base64", "X")), "X 不是有效 Base64") << "non-zero spare bits";
  // Two characters in four bytes: the length is even either way, so the illegal-character message
  // is reached instead of the odd-length one.
  EXPECT_EQ(failure_of(tb::decode_text_input("\xC3\xA9\xC3\xA9", "hex", "X")), "X 包含非法 Hex 字符");
  // Encoding names are matched exactly; the accepted spelling is "utf8".
  EXPECT_EQ(failure_of(tb::decode_text_input("x", "UTF8", "X")), "X 编码类型无效");
  EXPECT_EQ(*tb::encode_output_bytes("\x01\xAB", "hex"), "01ab");
  EXPECT_EQ(*tb::encode_output_bytes("ab", "base64"), "YWI=");
  EXPECT_EQ(failure_of(tb::encode_output_bytes("\xFF", "utf8")), "结果不是有效 UTF-8，请切换为 Hex 或 Base64");
}

}  // namespace
}  // namespace vuru::test::toolbox
