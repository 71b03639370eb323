// The RSA tool: key pairs in every PEM form and as a JWK, and RSASSA-PKCS1-v1_5 with SHA-256.

#include "core/toolbox/rsa_keys.hpp"
#include "core/toolbox/tool_support.hpp"
#include "core/toolbox/tool_parts.hpp"
#include "core/toolbox/tools.hpp"

namespace vuru::core::toolbox {
namespace {

// Makes, converts and uses RSA keys and returns each result as display text plus a JSON object.
// rsa_tool picks a handler by operation name; the handler gets one key, fresh or parsed from
// `secret`, and works on it for the length of the call. Generating and converting share key_set,
// which writes the key's PEM forms and its public JWK, while signing and verifying go straight to
// the SHA-256 helpers. No state is kept between calls.
constexpr std::uint64_t kDefaultKeyBits = 2048;
constexpr std::string_view kAlgorithm = "RSA-SHA256";

CoreError operation_failure(std::string_view description) { return detail::fail("RSA 操作失败：" + std::string(description)); }

// Fills the members one after another and gives up at the first writer failure, so a caller gets
// the complete set or an error, never a partial one.
CoreResult<boost::json::object> key_set(EVP_PKEY* key, std::uint64_t bits) {
  boost::json::object set;
  set["bits"] = bits;
  const std::pair<detail::PemForm, std::string_view> forms[] = {
      {detail::PemForm::pkcs8_private, "private_pkcs8"},
      {detail::PemForm::pkcs1_private, "private_pkcs1"},
      {detail::PemForm::spki_public, "public_spki"},
      {detail::PemForm::pkcs1_public, "public_pkcs1"},
  };
  for (const auto& [form, member] : forms) {
    auto pem = detail::write_rsa_pem(key, form);
    if (!pem) return operation_failure(pem.error().description);
    set[member] = *pem;
  }
  const auto [modulus, exponent] = detail::rsa_public_numbers(key);
  set["public_jwk"] = rsa_public_jwk(modulus, exponent);
  return set;
}

CoreResult<ToolOutput> generate(const boost::json::value& options) {
  const std::uint64_t bits = detail::option_whole(options, "key_bits").value_or(kDefaultKeyBits);
  // The value is checked while still 64 bits wide, so the narrowing to int below cannot change it.
  if (bits != 1024 && bits != 2048 && bits != 3072 && bits != 4096)
    return detail::fail("RSA 位数只能是 1024、2048、3072 或 4096");
  const detail::Pkey key = detail::generate_rsa_key(static_cast<int>(bits));
  if (!key) return detail::fail("RSA 密钥生成失败");
  VURU_TRY(set, key_set(key.get(), bits));
  // The PEM text is copied out here because `set` is moved into the result below.
  std::string output(set.at("private_pkcs8").as_string());
  std::vector<std::string> warnings;
  if (bits == 1024) warnings.emplace_back("RSA 1024 仅用于旧系统兼容，不建议用于新系统");
  return detail::make_output(std::move(output), std::move(set), std::move(warnings));
}

CoreResult<ToolOutput> convert(std::string_view secret) {
  const detail::Pkey key = detail::read_rsa_private_key(secret);
  if (!key) return detail::fail("无法解析 RSA PKCS#8 或 PKCS#1 私钥");
  // The size comes from the parsed key, since convert takes no options; it may be a size that
  // generate would refuse.
  VURU_TRY(set, key_set(key.get(), static_cast<std::uint64_t>(EVP_PKEY_get_bits(key.get()))));
  boost::json::value data = detail::sorted(set);
  std::string output = detail::pretty_json(data);
  return detail::make_output(std::move(output), std::move(data));
}

CoreResult<ToolOutput> sign(std::string_view input, std::string_view secret) {
  const detail::Pkey key = detail::read_rsa_private_key(secret);
  if (!key) return detail::fail("无法解析 RSA PKCS#8 或 PKCS#1 私钥");
  auto signature = detail::rsa_sign_sha256(key.get(), input);
  if (!signature) return operation_failure(signature.error().description);
  std::string text = base64_encode(*signature);
  boost::json::object data;
  data["algorithm"] = kAlgorithm;
  data["signature"] = text;
  return detail::make_output(std::move(text), std::move(data));
}

CoreResult<ToolOutput> verify(std::string_view input, std::string_view secondary, std::string_view secret) {
  detail::Pkey key;
  // Each read accepts one label, so the forms are tried in turn and the first readable one wins.
  // With a public and a private block in the same text, the public one is used.
  for (auto form : {detail::PemForm::spki_public, detail::PemForm::pkcs1_public, detail::PemForm::pkcs8_private,
                    detail::PemForm::pkcs1_private}) {
    key = detail::read_rsa_key(secret, form);
    if (key) break;
  }
  if (!key) return detail::fail("无法解析 RSA 公钥或私钥");
  // Text that does not decode is an error, while a decoded signature that does not match is a
  // normal result with `verified` false.
  const auto signature = base64_decode_lenient(detail::trim(secondary));
  if (!signature) return detail::fail("RSA 签名不是有效 Base64");
  const bool verified = detail::rsa_verify_sha256(key.get(), input, *signature);
  boost::json::object data;
  data["algorithm"] = kAlgorithm;
  data["verified"] = verified;
  return detail::make_output(verified ? "RSA-SHA256 验签通过" : "RSA-SHA256 验签失败", std::move(data));
}

}  // namespace

boost::json::value rsa_public_jwk(std::string_view modulus, std::string_view exponent) {
  // JWK integers are unpadded base64url without leading zero bytes. Exponent bytes 00 01 00 01
  // shrink to 01 00 01 and give "AQAB"; a lone zero byte is kept so that the value is not empty.
  const auto shortest = [](std::string_view bytes) {
    while (bytes.size() > 1 && bytes.front() == '\0') bytes.remove_prefix(1);
    return base64_encode(bytes, Base64Alphabet::url, false);
  };
  boost::json::object jwk;
  jwk["alg"] = "RS256";
  jwk["e"] = shortest(exponent);
  jwk["kty"] = "RSA";
  jwk["n"] = shortest(modulus);
  jwk["use"] = "sig";
  return jwk;
}

CoreResult<ToolOutput> rsa_tool(std::string_view operation, std::string_view input, std::string_view secondary,
                                std::string_view secret, const boost::json::value& options) {
  if (operation == "generate") return generate(options);
  if (operation == "convert") return convert(secret);
  if (operation == "sign") return sign(input, secret);
  if (operation == "verify") return verify(input, secondary, secret);
  return detail::fail("RSA 操作无效");
}

}  // namespace vuru::core::toolbox
