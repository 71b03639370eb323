#pragma once
// Answering the service's signing challenge, the same in the three sign-in flows: check the
// algorithm (exactly "ed25519", byte for byte), then the expiry (strictly after now, no margin),
// then decode the signing payload (Base64URL without padding), then sign the decoded bytes (not
// the challenge text, not the payload text) with the device key.
//
// Registration and SMS login report a failure with the device-signature texts of the device
// identity; password login has its own two texts for the expiry and the payload.

#include <string>
#include <string_view>

#include "core/common/timestamp.hpp"
#include "core/device_identity/device_identity.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::auth_flows {

inline constexpr std::string_view kLoginChallengeExpired = "登录Challenge已经过期，请重新登录";
inline constexpr std::string_view kLoginPayloadNotBase64Url = "服务端登录签名载荷不是有效的Base64URL数据";

struct ChallengeTexts {
  std::string_view expired;      // Authentication
  std::string_view bad_payload;  // Protocol
};

inline constexpr ChallengeTexts kDeviceSignatureTexts{device_identity::kChallengeExpired,
                                                      device_identity::kPayloadNotBase64Url};
inline constexpr ChallengeTexts kPasswordLoginTexts{kLoginChallengeExpired, kLoginPayloadNotBase64Url};

// What the answering body carries besides the challenge id.
struct SignedChallenge {
  std::string public_key;  // 43 Base64URL characters
  std::string signature;   // 86 Base64URL characters
};

// Protocol "服务端要求了不支持的签名算法：" + algorithm; Authentication texts.expired; Protocol
// texts.bad_payload; in this order of checks.
CoreResult<SignedChallenge> answer_signing_challenge(const device_identity::DeviceIdentity& identity,
                                                     std::string_view algorithm, const Timestamp& expires_at,
                                                     std::string_view signing_payload, const Timestamp& now,
                                                     const ChallengeTexts& texts);

// The same over a prepare answer.
template <class Prepared>
CoreResult<SignedChallenge> answer_signing_challenge(const device_identity::DeviceIdentity& identity,
                                                     const Prepared& prepared, const Timestamp& now,
                                                     const ChallengeTexts& texts) {
  return answer_signing_challenge(identity, prepared.signature_algorithm, prepared.expires_at,
                                  prepared.signing_payload, now, texts);
}

}  // namespace vuru::core::auth_flows
