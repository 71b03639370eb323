#pragma once
// The local checks of the profile module: the update's field rules and the avatar image check.
// Every failure is a CoreError::AccountProfile value with its code and message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"
#include "core/image/image.hpp"
#include "core/json/tagged.hpp"
#include "core/profile/records.hpp"

namespace vuru::core::profile {

inline constexpr std::size_t kNameMaxCharacters = 128;
inline constexpr std::size_t kNicknameMaxCharacters = 64;
inline constexpr std::size_t kEmailMaxBytes = 254;

inline constexpr std::size_t kAvatarMaxBytes = 10 * 1024 * 1024;
inline constexpr std::uint32_t kAvatarMaxSide = 8192;
// The decoded pixel buffer of an avatar (width × height × bytes per pixel of its colour type), and
// what its decoder may hold at once, are both bounded by 512 MiB; no pixel-count limit of its own.
inline constexpr image::DecodeLimits kAvatarDecodeLimits{image::kNoLimit, 512ull * 1024 * 1024,
                                                         512ull * 1024 * 1024};

// Without a text it passes; otherwise the trimmed text may hold at most `limit` characters
// (Unicode scalar values). "PROFILE_FIELD_TOO_LONG", "<label>不能超过 <limit> 个字符".
CoreResult<void> validate_field_length(std::string_view label, const std::optional<std::string>& text,
                                       std::size_t limit);
// The e-mail rule on the trimmed text; "PROFILE_EMAIL_INVALID", "邮箱格式无效".
CoreResult<void> validate_email(const std::optional<std::string>& text);
// A set text trimmed of White_Space; nothing left makes it cleared. Unchanged and cleared stay.
json::Patch<std::string> normalize_optional_text(json::Patch<std::string> text);
// The update's checks in order (revision, name, nickname, e-mail, gender), the first failure
// returned; then the normalised request.
CoreResult<ProfileUpdateRequest> check_profile_update(ProfileUpdateRequest request);

// The avatar image check: size, format by signature, declared type, header limits, full decode and
// dimensions, in this order. Returns "image/png", "image/jpeg" or "image/webp". Decodes the whole
// image: callers run it on a blocking pool.
CoreResult<std::string> validate_avatar_image(std::string_view image, std::string_view declared_type);

// The part of validate_avatar_image that needs no decoding (size, format, declared type); the
// recognised format and its canonical type.
struct RecognisedAvatar {
  image::ImageFormat format = image::ImageFormat::png;
  std::string mime_type;
};
CoreResult<RecognisedAvatar> recognise_avatar_image(std::string_view image, std::string_view declared_type);
// The decoding part: header limits, decode, dimensions.
CoreResult<void> decode_avatar_image(const RecognisedAvatar& recognised, std::string_view image);

}  // namespace vuru::core::profile
