// Document keyring text forms: Base64URL (what it accepts, in either reading, is the canonical
// unpadded or padded form of the bytes it gives), 32-byte keys and their fingerprints.

#include "core/document_keyring/envelope.hpp"
#include "fuzz/fuzz_target.hpp"

namespace keyring = vuru::core::document_keyring;

VURU_FUZZ_TARGET(keyring) {
  const std::string_view text = vuru::fuzz::as_text(data, size);
  if (auto bytes = keyring::decode_base64url(text)) {
    const std::string unpadded = keyring::encode_base64url(*bytes);
    std::string padded = unpadded;
    while (padded.size() % 4 != 0) padded.push_back('=');
    VURU_FUZZ_CHECK(text == unpadded || text == padded);
  }
  auto key = keyring::decode_key_bytes(text, "FUZZ", "fuzz");
  const auto fingerprint = keyring::key_fingerprint_sha256(text);
  VURU_FUZZ_CHECK(key.has_value() == fingerprint.has_value());
  return 0;
}
