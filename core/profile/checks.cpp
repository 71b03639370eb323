/*
 * Decides from its arguments alone, with no shared state, whether a profile change or an avatar
 * image is acceptable, and stops at the first failed rule. For a change, check_profile_update
 * validates the set fields as given and only then trims them, so a field of blanks passes and ends
 * up cleared. For an image, recognise_avatar_image runs the cheap checks and yields the format
 * that decode_avatar_image needs, so it has to come first. validate_avatar_image chains both in
 * one call; they can also be called apart, to put only the decoding on another thread.
 */
#include "core/profile/checks.hpp"

#include <algorithm>
#include <utility>

#include "core/common/text.hpp"

namespace vuru::core::profile {
namespace {

constexpr std::string_view kRevisionInvalidCode = "PROFILE_REVISION_INVALID";
constexpr std::string_view kRevisionInvalid = "Profile Revision 无效";
constexpr std::string_view kEmailInvalid = "邮箱格式无效";

CoreError profile_error(std::string_view code, std::string_view message) {
  return CoreError::account_profile(std::string(code), std::string(message));
}

// An unchanged or cleared field gives nullopt, which the validators accept, so clearing a field
// cannot fail a length or e-mail rule.
std::optional<std::string> set_text(const json::Patch<std::string>& patch) {
  if (patch.state != json::PatchState::value) return std::nullopt;
  return patch.value;
}

}  // namespace

CoreResult<void> validate_field_length(std::string_view label, const std::optional<std::string>& text,
                                       std::size_t limit) {
  if (!text) return {};
  // The limit is inclusive and counts characters, not bytes: "张三" counts as 2 although it takes 6
  // bytes in UTF-8. Outer blanks are trimmed first and use up none of it.
  if (count_scalar_values(trim_unicode_whitespace(*text)) <= limit) return {};
  return profile_error("PROFILE_FIELD_TOO_LONG",
                       std::string(label) + "不能超过 " + std::to_string(limit) + " 个字符");
}

CoreResult<void> validate_email(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string_view email = trim_unicode_whitespace(*text);
  // A blank text is no error here because normalize_optional_text later turns it into a cleared
  // field.
  if (email.empty()) return {};
  const auto invalid = [] { return profile_error("PROFILE_EMAIL_INVALID", kEmailInvalid); };
  // Unlike the name limits, this one counts bytes. The outer blanks are already gone, so
  // whitespace found here lies inside the address.
  if (email.size() > kEmailMaxBytes || contains_unicode_whitespace(email)) return invalid();
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return invalid();
  const std::string_view domain = email.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
    return invalid();
  return {};
}

json::Patch<std::string> normalize_optional_text(json::Patch<std::string> text) {
  if (text.state != json::PatchState::value || !text.value) return text;
  const std::string_view trimmed = trim_unicode_whitespace(*text.value);
  if (trimmed.empty()) return json::Patch<std::string>::null();
  // `trimmed` is a view into `text`, so it is copied into a string of its own before `text` goes
  // away.
  return json::Patch<std::string>::of(std::string(trimmed));
}

CoreResult<ProfileUpdateRequest> check_profile_update(ProfileUpdateRequest request) {
  if (request.expected_profile_revision == 0) return profile_error(kRevisionInvalidCode, kRevisionInvalid);
  if (auto r = validate_field_length("姓名", set_text(request.name), kNameMaxCharacters); !r) return std::move(r).error();
  if (auto r = validate_field_length("昵称", set_text(request.nickname), kNicknameMaxCharacters); !r)
    return std::move(r).error();
  if (auto r = validate_email(set_text(request.email)); !r) return std::move(r).error();
  // 1 to 4 are accepted, both ends included; an unchanged or cleared gender skips the range test.
  if (request.gender.state == json::PatchState::value && request.gender.value &&
      (*request.gender.value < 1 || *request.gender.value > 4)) {
    return profile_error("PROFILE_GENDER_INVALID", "性别字段不在支持范围内");
  }
  // The validators trim for themselves, so normalising last does not change their verdict: 128
  // characters between blanks pass and are kept as 128.
  request.name = normalize_optional_text(std::move(request.name));
  request.nickname = normalize_optional_text(std::move(request.nickname));
  request.email = normalize_optional_text(std::move(request.email));
  return request;
}

CoreResult<RecognisedAvatar> recognise_avatar_image(std::string_view image, std::string_view declared_type) {
  if (image.empty() || image.size() > kAvatarMaxBytes)
    return profile_error("AVATAR_SIZE_INVALID", "头像大小必须在 1 字节到 10 MiB 之间");
  // The format comes from the bytes; the declared type is only compared with it afterwards and
  // cannot choose the decoder.
  const auto sniffed = image::sniff_image(image);
  if (!sniffed) return profile_error("AVATAR_IMAGE_INVALID", "头像不是有效的 PNG、JPEG 或 WebP 图片");
  using image::ImageFormat;
  if (sniffed->format != ImageFormat::png && sniffed->format != ImageFormat::jpeg &&
      sniffed->format != ImageFormat::webp) {
    return profile_error("AVATAR_IMAGE_FORMAT_UNSUPPORTED", "仅支持 PNG、JPEG 和 WebP 头像");
  }
  // A blank declared type says nothing; any other is compared exactly as given.
  if (!is_blank(declared_type) && declared_type != sniffed->mime)
    return profile_error("AVATAR_MIME_MISMATCH", "头像声明类型与真实图片格式不一致");
  return RecognisedAvatar{sniffed->format, std::string(sniffed->mime)};
}

CoreResult<void> decode_avatar_image(const RecognisedAvatar& recognised, std::string_view image) {
  const auto undecodable = [] { return profile_error("AVATAR_IMAGE_INVALID", "无法解码头像图片"); };
  // The header's size decides the memory limit before any pixel is decoded.
  const auto size = image::read_image_size(recognised.format, image);
  if (!size || !image::within_decode_limits(*size, kAvatarDecodeLimits)) return undecodable();
  const auto decoded = image::decode_grey(recognised.format, image, kAvatarDecodeLimits);
  if (!decoded) return undecodable();
  // The memory limits alone do not bound the sides: 9000 × 9000 at 4 bytes per pixel is about 309
  // MiB, under 512 MiB, yet is refused here because 9000 exceeds 8192.
  if (decoded->width < 1 || decoded->width > kAvatarMaxSide || decoded->height < 1 || decoded->height > kAvatarMaxSide)
    return profile_error("AVATAR_DIMENSIONS_INVALID", "头像图片尺寸无效或过大");
  return {};
}

CoreResult<std::string> validate_avatar_image(std::string_view image, std::string_view declared_type) {
  VURU_TRY(recognised, recognise_avatar_image(image, declared_type));
  if (auto decoded = decode_avatar_image(recognised, image); !decoded) return std::move(decoded).error();
  return std::move(recognised.mime_type);
}

}  // namespace vuru::core::profile
