#pragma once
// Verification of minisign signatures, the format release packages are signed in.
//
// Public key file: an "untrusted comment:" line, then Base64 of "Ed" + key id (8 bytes) +
// Ed25519 public key (32 bytes). Signature file: an "untrusted comment:" line, Base64 of the
// algorithm ("ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself)
// + key id + Ed25519 signature (64 bytes), a "trusted comment:" line, and Base64 of the global
// signature over the signature bytes followed by the trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace vuru::desktop::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a key file's text (the two lines above). Fails with a text naming what is wrong.
core::Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view key_file);

// What a valid signature vouches for besides the data: its trusted comment (the text after
// "trusted comment: ").
struct VerifiedSignature {
  std::string trusted_comment;
};

// Checks `signature_file` (the .sig text) over `data`: algorithm, key id, the signature and the
// trusted comment's signature. Fails with a text naming the failed check.
core::Result<VerifiedSignature, std::string> verify_minisign(const MinisignPublicKey& key,
                                                             std::string_view signature_file, std::string_view data);

}  // namespace vuru::desktop::update
