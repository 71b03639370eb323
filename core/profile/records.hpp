#pragma once
// The profile records: the service's AccountProfileResponse (written for the front end as the
// AccountProfile JSON), the front end's update request with its tri-state fields, the update as
// the REST API receives it, and the avatar upload and content records.
//
// Read with the JSON layer's record rules (object by key in any order, unknown members skipped, a
// repeated member refused, or an array of the members in declaration order); written compactly in
// declaration order, UUIDs lower-case hyphenated, times RFC 3339 with the offset received.

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::profile {

struct AccountProfileResponse {
  Uuid user_id;
  std::string username;
  std::string namespace_slug;
  std::optional<std::string> avatar_url;
  std::optional<std::string> name;
  std::optional<std::string> nickname;
  std::uint32_t gender = 0;
  std::optional<std::string> email;
  bool email_verified = false;
  std::optional<Timestamp> email_verified_at;  // present, may be null
  std::uint64_t profile_revision = 0;
  Timestamp created_at;
  Timestamp updated_at;

  static constexpr std::string_view json_name = "AccountProfileResponse";
  static constexpr auto json_fields = json::fields(
      json::field("user_id", &AccountProfileResponse::user_id),
      json::field("username", &AccountProfileResponse::username),
      json::field("namespace_slug", &AccountProfileResponse::namespace_slug),
      json::field("avatar_url", &AccountProfileResponse::avatar_url),
      json::field("name", &AccountProfileResponse::name), json::field("nickname", &AccountProfileResponse::nickname),
      json::field("gender", &AccountProfileResponse::gender), json::field("email", &AccountProfileResponse::email),
      json::field("email_verified", &AccountProfileResponse::email_verified),
      json::field("email_verified_at", &AccountProfileResponse::email_verified_at, json::nullable_required),
      json::field("profile_revision", &AccountProfileResponse::profile_revision),
      json::field("created_at", &AccountProfileResponse::created_at),
      json::field("updated_at", &AccountProfileResponse::updated_at));
};

// One field of the update request as the front end sends it: {"state":"unset"|"null"|"value"},
// with `value` required for "value" (an object member, or the array element after the tag). For
// "unset" and "null" every other member is ignored.
template <class T>
struct ProfilePatchInput {
  json::PatchState state = json::PatchState::unset;
  std::optional<T> value;  // set exactly when state is value
};

// The `request` argument of account_profile_update; all five members required.
struct ProfileUpdateCommandRequest {
  std::uint64_t expected_profile_revision = 0;
  ProfilePatchInput<std::string> name;
  ProfilePatchInput<std::string> nickname;
  ProfilePatchInput<std::uint32_t> gender;
  ProfilePatchInput<std::string> email;

  static constexpr std::string_view json_name = "ProfileUpdateCommandRequest";
  static constexpr auto json_fields = json::fields(
      json::field("expected_profile_revision", &ProfileUpdateCommandRequest::expected_profile_revision),
      json::field("name", &ProfileUpdateCommandRequest::name),
      json::field("nickname", &ProfileUpdateCommandRequest::nickname),
      json::field("gender", &ProfileUpdateCommandRequest::gender),
      json::field("email", &ProfileUpdateCommandRequest::email));
};

// The change as the core receives it: each field unchanged, cleared or set.
struct ProfileUpdateRequest {
  std::uint64_t expected_profile_revision = 0;
  json::Patch<std::string> name;
  json::Patch<std::string> nickname;
  json::Patch<std::uint32_t> gender;
  json::Patch<std::string> email;

  static ProfileUpdateRequest from_command(ProfileUpdateCommandRequest request);
  // The PATCH body: expected_profile_revision always, then each field that is not unchanged, in
  // declaration order, null when cleared.
  boost::json::object to_body() const;
};

// The `request` argument of account_avatar_upload.
struct AvatarUploadCommandRequest {
  std::string data_base64;
  std::string mime_type;
  std::uint64_t expected_profile_revision = 0;

  static constexpr std::string_view json_name = "AvatarUploadCommandRequest";
  static constexpr auto json_fields =
      json::fields(json::field("data_base64", &AvatarUploadCommandRequest::data_base64),
                   json::field("mime_type", &AvatarUploadCommandRequest::mime_type),
                   json::field("expected_profile_revision", &AvatarUploadCommandRequest::expected_profile_revision));
};

struct AvatarUploadAuthorizationBody {
  std::string mime_type;
  std::uint64_t size = 0;
  std::string sha256;

  static constexpr std::string_view json_name = "AvatarUploadAuthorizationBody";
  static constexpr auto json_fields = json::fields(json::field("mime_type", &AvatarUploadAuthorizationBody::mime_type),
                                                   json::field("size", &AvatarUploadAuthorizationBody::size),
                                                   json::field("sha256", &AvatarUploadAuthorizationBody::sha256));
};

// Header name to value, ordered by name; read from an object whose values are all strings.
using RequiredHeaders = std::map<std::string, std::string>;

struct RequiredHeadersCodec {
  static Result<void, json::Error> read(json::Source& src, RequiredHeaders& out);
  static Result<void, json::Error> write(json::Sink& sink, const RequiredHeaders& headers);
};

struct AvatarUploadAuthorizationResponse {
  Uuid upload_id;
  std::string method;
  std::string url;
  RequiredHeaders required_headers;
  Timestamp expires_at;
  std::string expected_mime_type;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;

  static constexpr std::string_view json_name = "AvatarUploadAuthorizationResponse";
  static constexpr auto json_fields = json::fields(
      json::field("upload_id", &AvatarUploadAuthorizationResponse::upload_id),
      json::field("method", &AvatarUploadAuthorizationResponse::method),
      json::field("url", &AvatarUploadAuthorizationResponse::url),
      json::custom_field<RequiredHeadersCodec>("required_headers", &AvatarUploadAuthorizationResponse::required_headers),
      json::field("expires_at", &AvatarUploadAuthorizationResponse::expires_at),
      json::field("expected_mime_type", &AvatarUploadAuthorizationResponse::expected_mime_type),
      json::field("expected_size", &AvatarUploadAuthorizationResponse::expected_size),
      json::field("expected_sha256", &AvatarUploadAuthorizationResponse::expected_sha256));
};

struct AvatarUploadCompleteBody {
  Uuid upload_id;
  std::uint64_t expected_profile_revision = 0;

  static constexpr std::string_view json_name = "AvatarUploadCompleteBody";
  static constexpr auto json_fields =
      json::fields(json::field("upload_id", &AvatarUploadCompleteBody::upload_id),
                   json::field("expected_profile_revision", &AvatarUploadCompleteBody::expected_profile_revision));
};

// The result of account_avatar_content.
struct AvatarContent {
  std::string mime_type;
  std::string data_base64;
  std::optional<std::string> etag;
  bool from_cache = false;

  static constexpr std::string_view json_name = "AvatarContent";
  static constexpr auto json_fields = json::fields(
      json::field("mime_type", &AvatarContent::mime_type), json::field("data_base64", &AvatarContent::data_base64),
      json::field("etag", &AvatarContent::etag), json::field("from_cache", &AvatarContent::from_cache));
};

}  // namespace vuru::core::profile

template <class T>
struct vuru::core::json::Codec<vuru::core::profile::ProfilePatchInput<T>> {
  static Result<void, Error> read(Source& src, vuru::core::profile::ProfilePatchInput<T>& out) {
    VURU_TRY(tag, read_state_tag(src, "ProfilePatchInput"));
    out.state = tag.state;
    out.value.reset();
    if (tag.state != PatchState::value) return {};
    const boost::json::value* carried = nullptr;
    if (const auto* object = tag.rest.if_object()) {
      carried = object->if_contains("value");
      if (carried == nullptr) return missing_field("value");
    } else if (const auto* array = tag.rest.if_array()) {
      if (array->empty()) return invalid_length(0, "struct variant ProfilePatchInput::Value with 1 element");
      carried = &array->front();
    }
    if (carried == nullptr) return missing_field("value");
    auto value = from_value<T>(*carried);
    if (!value) return std::move(value).error();
    out.value = std::move(value).value();
    return {};
  }
  static Result<void, Error> write(Sink& sink, const vuru::core::profile::ProfilePatchInput<T>& patch) {
    sink.begin_object();
    sink.key("state");
    sink.string(kPatchStateNames[static_cast<std::size_t>(patch.state)]);
    if (patch.value) {
      sink.key("value");
      if (auto r = Codec<T>::write(sink, *patch.value); !r) return r;
    }
    sink.end_object();
    return {};
  }
};
