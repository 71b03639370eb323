/*
 * Reads and changes the signed-in user's profile and moves avatar images both ways, in coroutines
 * that return the first failure as a value. Requests to the service go through auth_manager_,
 * while uploaded image bytes go to the authorised address through avatar_http_. An upload depends
 * on its order: check the image, get an authorization for its type, size and digest, verify that
 * answer, send the bytes, report completion. A download is made conditional by the cached etag,
 * and new content passes the same image check before it replaces the entry. Concurrent calls share
 * that entry, under avatar_mutex_, and the single decoding thread.
 */
#include "core/profile/profile_service.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/ascii.hpp"
#include "core/common/base64.hpp"
#include "core/common/sha256.hpp"
#include "vuru/deployment.hpp"

namespace vuru::core::profile {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kAvatarConnectTimeout{10000};
constexpr std::chrono::milliseconds kAvatarRequestTimeout{60000};
constexpr std::string_view kUploadUrlInvalid = "头像上传授权地址不符合安全要求";
constexpr std::string_view kUndecodableAvatar = "无法解码头像图片";

CoreError avatar_error(std::string_view code, std::string_view message) {
  return CoreError::account_profile(std::string(code), std::string(message));
}

// Headers that decide how the request is framed or where it goes; an authorization may not set them.
bool is_framing_header(std::string_view name) {
  // Entries must be lower case, since the name is lowered before the comparison; one with a
  // capital would never match.
  static constexpr std::array<std::string_view, 9> kNames = {
      "host", "content-length", "transfer-encoding", "connection", "upgrade", "te", "trailer", "expect", "keep-alive"};
  const std::string lower = ascii_lower(name);
  // The prefix covers the whole family, such as Proxy-Authorization and Proxy-Connection, without
  // listing each name.
  if (lower.starts_with("proxy-")) return true;
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// Visible ASCII (32 to 126) and tabs only.
bool is_visible_text(std::string_view value) {
  // An empty value passes, since all_of holds for an empty range; that is how an empty etag can
  // reach the cache.
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast makes bytes from 128 up compare as such whether or not char is signed, so UTF-8
    // text beyond ASCII is refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Drops the parameters: "image/png; q=1" gives "image/png", and without a ';' the whole value is
// kept. A missing or unprintable header gives an empty string, which recognise_avatar_image takes
// as no declaration.
std::string declared_content_type(const net::HttpHeaders& headers) {
  const auto value = net::find_header(headers, "content-type");
  if (!value || !is_visible_text(*value)) return {};
  return std::string(trim_blanks(value->substr(0, value->find(';'))));
}

// Empty items are skipped and names lowered: "Up.A, ,b," gives "up.a" and "b".
std::vector<std::string> split_hosts(std::string_view text) {
  std::vector<std::string> hosts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view host = trim_blanks(text.substr(0, comma));
    if (!host.empty()) hosts.push_back(ascii_lower(host));
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away and
    // the last host would repeat forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return hosts;
}

}  // namespace

std::vector<std::string> deployment_avatar_upload_hosts() { return split_hosts(deployment::kAvatarUploadHosts); }

CoreResult<net::Url> validate_avatar_upload_url(std::string_view text, const std::vector<std::string>& allowed_hosts,
                                                const RequiredHeaders& required_headers) {
  auto parsed = net::Url::parse(text);
  // A text that does not parse keeps the parser's own error; the later refusals share one code and
  // message.
  if (!parsed) return std::move(parsed).error();
  const net::Url& url = *parsed;
  // Url::parse keeps a bare "#" as an empty fragment.
  const bool is_https = url.scheme() == "https" && url.has_host() && url.username().empty() && !url.has_password() &&
                        !url.has_fragment() && text.find('#') == std::string_view::npos;
  if (!is_https) return avatar_error("AVATAR_UPLOAD_URL_INVALID", kUploadUrlInvalid);
  // The whole host must match an entry, so listing "a.b" does not admit "x.a.b", and an empty list
  // refuses every address.
  if (std::find(allowed_hosts.begin(), allowed_hosts.end(), ascii_lower(url.host())) == allowed_hosts.end())
    return avatar_error("AVATAR_UPLOAD_URL_INVALID", kUploadUrlInvalid);
  for (const auto& [name, value] : required_headers) {
    (void)value;
    // One such header refuses the whole authorization; it is not dropped while the rest is used.
    if (is_framing_header(name)) return avatar_error("AVATAR_UPLOAD_URL_INVALID", kUploadUrlInvalid);
  }
  // `url` refers into `parsed`, so the value is moved out only after its last use.
  return std::move(parsed).value();
}

CoreResult<void> verify_avatar_upload_authorization(const AvatarUploadAuthorizationResponse& authorization,
                                                    std::string_view mime_type, std::uint64_t size,
                                                    std::string_view digest, const Timestamp& now) {
  // The expiry instant itself already counts as expired. The digest is compared without regard to
  // case because hex digits mean the same in either.
  const bool matches = now < authorization.expires_at && authorization.expected_mime_type == mime_type &&
                       authorization.expected_size == size && ascii_iequals(authorization.expected_sha256, digest);
  if (!matches) return avatar_error("AVATAR_UPLOAD_AUTHORIZATION_MISMATCH", "头像上传授权与当前图片不匹配");
  return {};
}

CoreResult<std::shared_ptr<ProfileService>> ProfileService::build_avatar_http_client(
    std::shared_ptr<auth::AuthManager> auth_manager, ProfileServiceOptions options) {
  net::HttpClientOptions http;
  http.user_agent = std::string(kAvatarUserAgent);
  http.connect_timeout = kAvatarConnectTimeout;
  http.total_timeout = kAvatarRequestTimeout;
  // A redirect could carry the image and the authorization's headers to a host that
  // validate_avatar_upload_url never saw.
  http.follow_redirects = false;
  // Copied, not moved: `options` is still passed whole to the constructor below.
  http.extra_ca_pem = options.extra_ca_pem_for_test;
  auto client = net::HttpClient::create(std::move(http));
  if (!client) return CoreError(std::move(client).error());
  // The constructor is private, so std::make_shared could not call it; `new` inside this member
  // can.
  return std::shared_ptr<ProfileService>(
      new ProfileService(std::move(auth_manager), std::move(client).value(), std::move(options)));
}

// An empty host list or an empty clock in `options` selects the fallback, so clock_ can be called
// without a test.
ProfileService::ProfileService(std::shared_ptr<auth::AuthManager> auth_manager,
                               std::shared_ptr<net::HttpClient> avatar_http, ProfileServiceOptions options)
    : auth_manager_(std::move(auth_manager)),
      avatar_http_(std::move(avatar_http)),
      upload_hosts_(options.avatar_upload_hosts.empty() ? deployment_avatar_upload_hosts()
                                                        : std::move(options.avatar_upload_hosts)),
      clock_(options.clock ? std::move(options.clock) : std::function<Timestamp()>(&Timestamp::now_utc)) {
  // Hosts from `options` may come in any case, while validate_avatar_upload_url looks up the
  // lowered host; without this an entry with a capital would never match.
  for (auto& host : upload_hosts_) host = ascii_lower(host);
}

asio::awaitable<CoreResult<AccountProfileResponse>> ProfileService::get_profile() {
  api::ApiRequest request{"GET", std::string(kProfilePath)};
  co_return co_await auth_manager_->authorized_json<AccountProfileResponse>(std::move(request));
}

asio::awaitable<CoreResult<AccountProfileResponse>> ProfileService::update_profile(ProfileUpdateRequest request) {
  auto checked = check_profile_update(std::move(request));
  if (!checked) co_return std::move(checked).error();
  // Built from `checked`, which holds the trimmed fields; `request` has been moved from. The body
  // lives in the coroutine frame until the request ends.
  const boost::json::value body = checked->to_body();
  api::ApiRequest patch{"PATCH", std::string(kProfilePath)};
  co_return co_await auth_manager_->authorized_json<AccountProfileResponse>(std::move(patch), body);
}

// Both arguments are views, so the caller must keep their text alive until the result arrives.
// upload_avatar and store_avatar_response do so by holding the strings in their own frames.
asio::awaitable<CoreResult<std::string>> ProfileService::check_avatar_image(std::string_view image,
                                                                          std::string_view declared_type) {
  // The cheap checks run before the pool is involved, so an image refused by size or format never
  // waits for its single thread.
  auto recognised = recognise_avatar_image(image, declared_type);
  if (!recognised) co_return std::move(recognised).error();
  const RecognisedAvatar format = *recognised;
  // Capturing `format` by reference works because this coroutine's frame, which owns it, stays
  // suspended until the check is finished.
  auto decoded = co_await decode_pool_.run_check([&format, image] { return decode_avatar_image(format, image); },
                                                 std::string(kUndecodableAvatar));
  if (!decoded) {
    // The pool reports a decoder that threw as a toolbox error; to the user it is an undecodable image.
    if (decoded.error().kind() == CoreError::Kind::Toolbox) co_return avatar_error("AVATAR_IMAGE_INVALID", kUndecodableAvatar);
    co_return std::move(decoded).error();
  }
  co_return format.mime_type;
}

// `authorization` and `url` are references that must stay valid until the upload ends;
// upload_avatar keeps both in its frame. The method is used as given, since the caller has already
// limited it to PUT or POST.
asio::awaitable<CoreResult<void>> ProfileService::put_object(const AvatarUploadAuthorizationResponse& authorization,
                                                            const net::Url& url, std::string bytes) {
  net::HttpRequest request;
  request.method = authorization.method;
  request.url = url.serialization();
  // Ascending byte order of the names (the map's order); their values may be credentials.
  for (const auto& [name, value] : authorization.required_headers) {
    request.headers.emplace_back(name, value);
    request.sensitive_header_names.push_back(name);
  }
  request.body = std::move(bytes);
  // Only the status decides the outcome, so the body of the answer is not needed.
  request.read_body = false;
  request.send_default_accept = false;
  auto response = co_await avatar_http_->send(std::move(request));
  if (!response) co_return CoreError(std::move(response).error());
  // Redirects are not followed: a 3xx is a failed upload like any other non-2xx.
  if (response->status < 200 || response->status > 299) {
    co_return avatar_error("AVATAR_UPLOAD_FAILED", "头像对象上传失败：HTTP " + std::to_string(response->status));
  }
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<AccountProfileResponse>> ProfileService::upload_avatar(std::string bytes,
                                                                                std::string declared_mime,
                                                                                std::uint64_t expected_profile_revision) {
  // Tested first, so that a useless revision costs neither a decode nor an uploaded object.
  if (expected_profile_revision == 0) co_return avatar_error("PROFILE_REVISION_INVALID", "Profile Revision 无效");
  auto mime = co_await check_avatar_image(bytes, declared_mime);
  if (!mime) co_return std::move(mime).error();
  // Digest and size are taken now because `bytes` is moved into put_object later.
  const std::string digest = sha256_hex(bytes);
  const std::uint64_t size = bytes.size();

  // Sends the type recognised from the bytes, not `declared_mime`, which may be blank.
  const AvatarUploadAuthorizationBody authorization_body{*mime, size, digest};
  api::ApiRequest authorize{"POST", std::string(kAvatarAuthorizationPath)};
  auto authorization = co_await auth_manager_->authorized_json<AvatarUploadAuthorizationResponse>(
      std::move(authorize), authorization_body);
  if (!authorization) co_return std::move(authorization).error();

  // Read after the answer has arrived, so the time spent waiting for it counts towards the expiry.
  const Timestamp now = clock_();
  if (auto verified = verify_avatar_upload_authorization(*authorization, *mime, size, digest, now); !verified)
    co_return std::move(verified).error();
  auto url = validate_avatar_upload_url(authorization->url, upload_hosts_, authorization->required_headers);
  if (!url) co_return std::move(url).error();
  // Compared exactly, so "put" is refused. This is the last test before the image leaves for the
  // upload host.
  if (authorization->method != "PUT" && authorization->method != "POST")
    co_return avatar_error("AVATAR_UPLOAD_METHOD_INVALID", "头像上传授权返回了不支持的方法");

  auto uploaded = co_await put_object(*authorization, *url, std::move(bytes));
  if (!uploaded) co_return std::move(uploaded).error();

  // The caller's revision goes to the service only here, once the object is uploaded. If this call
  // fails, the object has been sent already and the cached avatar stays as it was.
  const AvatarUploadCompleteBody complete_body{authorization->upload_id, expected_profile_revision};
  api::ApiRequest complete{"POST", std::string(kAvatarCompletePath)};
  auto profile = co_await auth_manager_->authorized_json<AccountProfileResponse>(std::move(complete), complete_body);
  if (!profile) co_return std::move(profile).error();
  // The entry now shows the old picture. Without it the next avatar_content sends no If-None-Match
  // and downloads anew.
  clear_avatar_cache();
  co_return std::move(profile).value();
}

void ProfileService::clear_avatar_cache() {
  std::lock_guard lock{avatar_mutex_};
  avatar_.reset();
}

// Returns a full copy, up to 10 MiB of image bytes, so the caller can use it after the lock is
// released.
std::optional<CachedAvatar> ProfileService::cached_avatar() const {
  std::lock_guard lock{avatar_mutex_};
  return avatar_;
}

asio::awaitable<CoreResult<AvatarContent>> ProfileService::avatar_content() {
  const auto session = auth_manager_->session_snapshot();
  if (!session) co_return CoreError::authentication(std::string(kNoSessionForAvatar));
  const Uuid user_id = session->user.id;
  // Working on a copy means a 304 can still be answered if another call clears or replaces the
  // entry during the request.
  const std::optional<CachedAvatar> cached = cached_avatar();
  // Another user's entry counts as no entry: its etag is not sent and its bytes are not served.
  const bool is_own = cached && cached->user_id == user_id;

  api::ApiRequest request{"GET", std::string(kAvatarContentPath)};
  if (is_own && cached->etag) request.headers.emplace_back("If-None-Match", *cached->etag);
  auto answer = co_await auth_manager_->authorized_bytes(request);
  if (!answer) co_return std::move(answer).error();
  if (answer->status == 304) {
    if (is_own) {
      // The final `true` marks content served from the cache; store_avatar_response sets `false`
      // there.
      co_return AvatarContent{cached->mime_type, base64_encode(cached->bytes), cached->etag, true};
    }
    // Nothing of this user's to serve: ask once more, unconditionally.
    api::ApiRequest again{"GET", std::string(kAvatarContentPath)};
    // A second 304 gets no special treatment: having no body, it ends as AVATAR_CONTENT_INVALID in
    // store_avatar_response.
    answer = co_await auth_manager_->authorized_bytes(std::move(again));
    if (!answer) co_return std::move(answer).error();
  }
  co_return co_await store_avatar_response(user_id, std::move(answer).value());
}

asio::awaitable<CoreResult<AvatarContent>> ProfileService::store_avatar_response(const Uuid& user_id,
                                                                                api::ApiBytesResponse response) {
  // Tested before the image check so that a bad download gets its own code, not the
  // AVATAR_SIZE_INVALID meant for a chosen picture.
  if (response.body.empty() || response.body.size() > kAvatarMaxBytes)
    co_return avatar_error("AVATAR_CONTENT_INVALID", "头像内容为空或超过允许大小");
  const std::string declared = declared_content_type(response.headers);
  auto mime = co_await check_avatar_image(response.body, declared);
  if (!mime) co_return std::move(mime).error();
  std::optional<std::string> etag;
  // An etag with other bytes is left out, since it would be sent back as a request header. The
  // image is still cached, but the next request for it is unconditional.
  if (const auto value = net::find_header(response.headers, "etag"); value && is_visible_text(*value))
    etag = std::string(*value);
  // Must be built before the entry below, which moves the type, the bytes and the etag away.
  AvatarContent content{*mime, base64_encode(response.body), etag, false};
  {
    // The inner block holds the lock just for the replacement; encoding is done before it. With
    // two downloads at once, the later one to get here stays in the cache.
    std::lock_guard lock{avatar_mutex_};
    avatar_ = CachedAvatar{user_id, std::move(mime).value(), std::move(response.body), std::move(etag)};
  }
  co_return content;
}

}  // namespace vuru::core::profile
