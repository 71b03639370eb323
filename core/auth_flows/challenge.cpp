/*
 * Turns a signing challenge into the public key and signature to send back, returning at the first
 * failed check so that the device key signs only after algorithm, expiry and payload have passed.
 */
#include "core/auth_flows/challenge.hpp"

#include "core/common/base64.hpp"

namespace vuru::core::auth_flows {

CoreResult<SignedChallenge> answer_signing_challenge(const device_identity::DeviceIdentity& identity,
                                                     std::string_view algorithm, const Timestamp& expires_at,
                                                     std::string_view signing_payload, const Timestamp& now,
                                                     const ChallengeTexts& texts) {
  if (algorithm != device_identity::kSignatureAlgorithm) {
    return CoreError::protocol(std::string(device_identity::kUnsupportedAlgorithm) + std::string(algorithm));
  }
  // An expiry equal to now is refused: with both at 12:00:00, expires_at > now is false.
  if (!(expires_at > now)) return CoreError::authentication(std::string(texts.expired));
  const auto payload = base64url_decode(signing_payload);
  if (!payload) return CoreError::protocol(std::string(texts.bad_payload));
  auto signature = device_identity::sign_base64url(identity, *payload);
  // A signing failure is passed on unchanged; texts covers only expiry and payload.
  if (!signature) return std::move(signature).error();
  return SignedChallenge{device_identity::public_key_base64url(identity), std::move(signature).value()};
}

}  // namespace vuru::core::auth_flows
