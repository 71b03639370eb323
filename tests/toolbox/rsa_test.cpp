#include "core/toolbox/tool_parts.hpp"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "core/json/json.hpp"
#include "tests/toolbox/toolbox_support.hpp"
#include "tests/toolbox/rsa_fixture.hpp"

namespace vuru::test::toolbox {
namespace {

namespace fx = rsa_fixture;

core::CoreResult<tb::ToolboxExecuteResponse> rsa(std::string_view operation, std::string_view input = "",
                                                 std::string_view secondary = "", std::string_view secret = "",
                                                 std::string_view options = "null") {
  return run(make_request("rsa", operation, input, secondary, options, secret));
}

TEST(RsaTest, ConvertWritesEveryFormOfTheKey) {
  for (std::string_view given : {fx::kPkcs8, fx::kPkcs1}) {
    auto response = rsa("convert", "", "", given);
    ASSERT_TRUE(response) << failure_of(response);
    const auto& data = response->data;
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"bits", "private_pkcs1", "private_pkcs8", "public_jwk",
                                                       "public_pkcs1", "public_spki"}));
    EXPECT_EQ(number_of(data, "bits"), 1024);
    // The same texts openssl writes for this key.
    EXPECT_EQ(text_of(data, "private_pkcs8"), fx::kPkcs8);
    EXPECT_EQ(text_of(data, "private_pkcs1"), fx::kPkcs1);
    EXPECT_EQ(text_of(data, "public_spki"), fx::kSpki);
    EXPECT_EQ(text_of(data, "public_pkcs1"), fx::kPkcs1Public);
    EXPECT_EQ(compact(member(data, "public_jwk")),
              R"({"alg":"RS256","e":"AQAB","kty":"RSA","n":")" + std::string(fx::kModulusJwk) + R"(","use":"sig"})");
    // The output is the data object as indented JSON.
    auto reparsed = core::json::parse_value(response->output);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*reparsed, data);
    EXPECT_TRUE(response->output.starts_with("{\n  \"bits\": 1024,\n  \"private_pkcs1\": \"-----BEGIN RSA PRIVATE KEY-----\\n"));
    EXPECT_TRUE(response->warnings.empty());
  }
  for (std::string_view refused : {fx::kSpki, fx::kPkcs1Public, std::string_view("not a key"), std::string_view("")}) {
    EXPECT_EQ(failure_of(rsa("convert", "", "", refused)), "无法解析 RSA PKCS#8 或 PKCS#1 私钥");
  }
}

TEST(RsaTest, SignMatchesOpenssl) {
  for (std::string_view key : {fx::kPkcs8, fx::kPkcs1}) {
    auto hello = rsa("sign", "hello rsa", "", key);
    ASSERT_TRUE(hello) << failure_of(hello);
    EXPECT_EQ(hello->output, fx::kSignatureOfHello);
    EXPECT_EQ(compact(hello->data),
              R"({"algorithm":"RSA-SHA256","signature":")" + std::string(fx::kSignatureOfHello) + "\"}");
    auto empty = rsa("sign", "", "", key);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->output, fx::kSignatureOfEmpty);
  }
  EXPECT_EQ(failure_of(rsa("sign", "x", "", fx::kSpki)), "无法解析 RSA PKCS#8 或 PKCS#1 私钥");
}

TEST(RsaTest, VerifyReadsAnyOfTheFourFormsAndFailsSoftly) {
  const std::string signature(fx::kSignatureOfHello);
  for (std::string_view key : {fx::kSpki, fx::kPkcs1Public, fx::kPkcs8, fx::kPkcs1}) {
    auto good = rsa("verify", "hello rsa", "\n  " + signature + " \r\n", key);
    ASSERT_TRUE(good) << failure_of(good);
    EXPECT_EQ(good->output, "RSA-SHA256 验签通过");
    EXPECT_EQ(compact(good->data), R"({"algorithm":"RSA-SHA256","verified":true})");
    auto changed = rsa("verify", "hello rsA", signature, key);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->output, "RSA-SHA256 验签失败");
    EXPECT_EQ(member(changed->data, "verified"), false);
  }
  // Unpadded Base64 reads; a signature of the wrong length is a failed check, not an error.
  std::string unpadded = signature;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  EXPECT_EQ(rsa("verify", "hello rsa", unpadded, fx::kSpki)->output, "RSA-SHA256 验签通过");
  EXPECT_EQ(rsa("verify", "hello rsa", "AAAA", fx::kSpki)->output, "RSA-SHA256 验签失败");

  std::string url_safe = signature;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe, signature);
  EXPECT_EQ(failure_of(rsa("verify", "hello rsa", url_safe, fx::kSpki)), "RSA 签名不是有效 Base64");
  EXPECT_EQ(failure_of(rsa("verify", "hello rsa", "not base64!", "junk")), "无法解析 RSA 公钥或私钥")
      << "the key is read first";
}

TEST(RsaTest, GenerateMakesAKeyThatTheOtherOperationsRead) {
  auto generated = rsa("generate");
  ASSERT_TRUE(generated) << failure_of(generated);
  const auto& data = generated->data;
  EXPECT_EQ(number_of(data, "bits"), 2048);
  EXPECT_EQ(generated->output, text_of(data, "private_pkcs8"));
  EXPECT_TRUE(generated->warnings.empty());
  const auto& jwk = member(data, "public_jwk");
  EXPECT_EQ(text_of(jwk, "e"), "AQAB");
  EXPECT_EQ(text_of(jwk, "kty"), "RSA");
  EXPECT_EQ(text_of(jwk, "alg"), "RS256");
  EXPECT_EQ(text_of(jwk, "use"), "sig");
  EXPECT_EQ(text_of(jwk, "n").size(), 342u) << "256 bytes of modulus";
  // Lines of 64 characters, line feeds only.
  const std::string pkcs8 = text_of(data, "private_pkcs8");
  EXPECT_EQ(pkcs8.find('\r'), std::string::npos);
  EXPECT_EQ(pkcs8.find('\n', 28) - pkcs8.find('\n') - 1, 64u);

  auto converted = rsa("convert", "", "", pkcs8);
  ASSERT_TRUE(converted) << failure_of(converted);
  EXPECT_EQ(converted->data, data);
  auto signature = rsa("sign", "message", "", text_of(data, "private_pkcs1"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(rsa("sign", "message", "", pkcs8)->output, signature->output) << "PKCS#1 v1.5 is deterministic";
  EXPECT_EQ(rsa("verify", "message", signature->output, text_of(data, "public_spki"))->output, "RSA-SHA256 验签通过");
}

TEST(RsaTest, KeySizes) {
  auto small = rsa("generate", "", "", "", R"({"key_bits":1024})");
  ASSERT_TRUE(small) << failure_of(small);
  EXPECT_EQ(small->warnings, std::vector<std::string>{"RSA 1024 仅用于旧系统兼容，不建议用于新系统"});
  for (const char* options : {R"({"key_bits":"4096"})", R"({"key_bits":4096.0})", R"({"key_bits":-1024})"}) {
    auto defaulted = rsa("generate", "", "", "", options);
    ASSERT_TRUE(defaulted) << failure_of(defaulted);
    EXPECT_EQ(number_of(defaulted->data, "bits"), 2048) << options;
  }
  for (const char* options : {R"({"key_bits":1536})", R"({"key_bits":0})", R"({"key_bits":8192})"})
    EXPECT_EQ(failure_of(rsa("generate", "", "", "", options)), "RSA 位数只能是 1024、2048、3072 或 4096") << options;
}

TEST(RsaTest, OperationsAndOversizedKeys) {
  for (const char* operation : {"encrypt", "", "keygen"}) EXPECT_EQ(failure_of(rsa(operation)), "RSA 操作无效");
  // A public key with a modulus above 4096 bits is not read (built from its numbers: generating
  // such a key would only cost time).
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_rand(n, 4104, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio, &text);
  const std::string pem(text, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(e);
  BN_free(n);
  EXPECT_EQ(failure_of(rsa("verify", "x", "AAAA", pem)), "无法解析 RSA 公钥或私钥");
}

TEST(RsaTest, JwkDropsLeadingZeroBytes) {
  const auto jwk = tb::rsa_public_jwk(std::string("\0\0\xFF", 3), std::string("\x01\x00\x01", 3));
  EXPECT_EQ(compact(jwk), R"({"alg":"RS256","e":"AQAB","kty":"RSA","n":"_w","use":"sig"})");
}

}  // namespace
}  // namespace vuru::test::toolbox
