#pragma once
// ProfileService: the signed-in user's profile at the service, the avatar upload through a
// service-issued upload authorization, and the avatar download with its one-entry cache.
//
// REST requests go through the AuthManager's authorised requests (its ApiClient); the object
// upload goes through the service's own avatar HTTP client ("Vexlin-Vuru-Avatar/1.0.4", 10 s to
// connect, 60 s per request, redirects never followed) and carries no access token. The avatar
// image check decodes the whole image; it runs on a blocking pool of one thread, so at most one
// decode (bounded by 512 MiB) is in memory at a time.
//
// Thread safety: every operation may run concurrently from any task. The avatar cache sits behind
// a mutex held only to copy or replace the entry, never across a request or an image check.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/auth_manager.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/net/http_client.hpp"
#include "core/net/url.hpp"
#include "core/profile/checks.hpp"
#include "core/profile/records.hpp"
#include "core/toolbox/tool_pool.hpp"

namespace vuru::core::profile {

inline constexpr std::string_view kAvatarUserAgent = "Vexlin-Vuru-Avatar/1.0.4";
inline constexpr std::string_view kProfilePath = "api/v1/account/profile";
inline constexpr std::string_view kAvatarAuthorizationPath = "api/v1/account/profile/avatar/upload-authorization";
inline constexpr std::string_view kAvatarCompletePath = "api/v1/account/profile/avatar/upload-complete";
inline constexpr std::string_view kAvatarContentPath = "api/v1/account/profile/avatar/content";
inline constexpr std::string_view kNoSessionForAvatar = "读取头像前没有有效 Session";

// The one entry of the avatar cache; it serves only `user_id`.
struct CachedAvatar {
  Uuid user_id;
  std::string mime_type;  // canonical
  std::string bytes;
  std::optional<std::string> etag;  // byte for byte; may be empty
};

struct ProfileServiceOptions {
  // Hosts an upload authorization may name, compared exactly with the URL's lower-cased host.
  // Empty: the deployment's list (VURU_AVATAR_UPLOAD_HOSTS).
  std::vector<std::string> avatar_upload_hosts;
  std::optional<std::string> extra_ca_pem_for_test;  // for the avatar HTTP client
  std::function<Timestamp()> clock;                  // empty: Timestamp::now_utc
};

// The deployment's allow-list of avatar upload hosts.
std::vector<std::string> deployment_avatar_upload_hosts();

class ProfileService {
 public:
  // Builds the avatar HTTP client (its failure is CoreError::Http) and an empty avatar cache.
  static CoreResult<std::shared_ptr<ProfileService>> build_avatar_http_client(
      std::shared_ptr<auth::AuthManager> auth_manager, ProfileServiceOptions options = {});

  ProfileService(const ProfileService&) = delete;
  ProfileService& operator=(const ProfileService&) = delete;

  // GET api/v1/account/profile.
  boost::asio::awaitable<CoreResult<AccountProfileResponse>> get_profile();
  // Checks and normalises the change, then PATCH api/v1/account/profile; nothing is sent when a
  // check fails.
  boost::asio::awaitable<CoreResult<AccountProfileResponse>> update_profile(ProfileUpdateRequest request);
  // Revision and image checks, authorization, its verification, the object upload, completion,
  // then the avatar cache is emptied. The bytes are never logged.
  boost::asio::awaitable<CoreResult<AccountProfileResponse>> upload_avatar(std::string bytes, std::string declared_mime,
                                                                          std::uint64_t expected_profile_revision);
  // The signed-in user's avatar: from the cache after a 304, downloaded and checked otherwise.
  boost::asio::awaitable<CoreResult<AvatarContent>> avatar_content();
  // Checks a downloaded answer and stores it as the entry of `user_id`.
  boost::asio::awaitable<CoreResult<AvatarContent>> store_avatar_response(const Uuid& user_id,
                                                                          api::ApiBytesResponse response);

  void clear_avatar_cache();
  std::optional<CachedAvatar> cached_avatar() const;

  // The avatar image check on the blocking pool.
  boost::asio::awaitable<CoreResult<std::string>> check_avatar_image(std::string_view image,
                                                                     std::string_view declared_type);

 private:
  ProfileService(std::shared_ptr<auth::AuthManager> auth_manager, std::shared_ptr<net::HttpClient> avatar_http,
                 ProfileServiceOptions options);

  boost::asio::awaitable<CoreResult<void>> put_object(const AvatarUploadAuthorizationResponse& authorization,
                                                      const net::Url& url, std::string bytes);

  std::shared_ptr<auth::AuthManager> auth_manager_;
  std::shared_ptr<net::HttpClient> avatar_http_;
  std::vector<std::string> upload_hosts_;
  std::function<Timestamp()> clock_;
  toolbox::ToolPool decode_pool_{1};
  mutable std::mutex avatar_mutex_;
  std::optional<CachedAvatar> avatar_;
};

// The upload address: an absolute URL (CoreError::Url otherwise) with scheme https, a host that
// `allowed_hosts` lists, no user name, password or fragment; and no header of `required_headers`
// that frames or routes the request. "AVATAR_UPLOAD_URL_INVALID" otherwise.
CoreResult<net::Url> validate_avatar_upload_url(std::string_view text, const std::vector<std::string>& allowed_hosts,
                                                const RequiredHeaders& required_headers);
// The authorization names this image and has not expired at `now`;
// "AVATAR_UPLOAD_AUTHORIZATION_MISMATCH" otherwise.
CoreResult<void> verify_avatar_upload_authorization(const AvatarUploadAuthorizationResponse& authorization,
                                                    std::string_view mime_type, std::uint64_t size,
                                                    std::string_view digest, const Timestamp& now);

}  // namespace vuru::core::profile
