/*
 * Serves the profile commands by running one of the context's profile operations behind the online
 * guard and replying its outcome. Three of them leave the guard and reply to reply_unless_refused.
 * The avatar upload does these steps itself, because its size and Base64 checks must sit between
 * the guard and the operation.
 */
#include "desktop/commands/profile_commands.hpp"

#include <utility>

#include "core/common/base64.hpp"
#include "core/profile/profile_service.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace profile = core::profile;

namespace profile_commands {

std::optional<core::CommandError> require_online(const ProfileContext& context) {
  return require_online_mode(context.is_online(), kProfileOfflineMessage);
}

}  // namespace profile_commands

asio::awaitable<void> account_profile_get(const ProfileContext& context, ipc::Invocation invocation) {
  auto refresh = [&] { return context.refresh_profile(); };
  co_await reply_unless_refused(invocation, profile_commands::require_online(context), std::move(refresh));
}

asio::awaitable<void> account_profile_update(const ProfileContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<profile::ProfileUpdateCommandRequest>("request");
  // The conversion consumes `request`, and it happens inside the lambda so that it runs only after
  // parse and guard have passed.
  auto call = [&] { return context.update_profile(profile::ProfileUpdateRequest::from_command(std::move(request))); };
  co_await reply_unless_refused(p, invocation, profile_commands::require_online(context), std::move(call));
}

asio::awaitable<void> account_avatar_upload(const ProfileContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<profile::AvatarUploadCommandRequest>("request");
  // Entered before the content checks, so an offline upload of an oversized picture gets the
  // offline refusal.
  p.refuse(profile_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);
  // The text is bounded before it is decoded.
  if (request.data_base64.size() > kMaxAvatarBase64Bytes) {
    co_return ipc::reject(invocation, core::CommandError::validation("AVATAR_SIZE_INVALID", "头像内容超过允许大小"));
  }
  auto bytes = core::base64_decode_canonical(request.data_base64);
  if (!bytes) {
    co_return ipc::reject(invocation,
                          core::CommandError::validation("AVATAR_BASE64_INVALID", "头像内容不是有效 Base64 数据"));
  }
  // From here on only `bytes` counts; nothing below may read the text again.
  request.data_base64 = {};
  // Bound to a local: the arguments must not be temporaries of the co_await.
  auto upload = context.upload_avatar(std::move(*bytes), std::move(request.mime_type), request.expected_profile_revision);
  auto uploaded = co_await std::move(upload);
  ipc::reply(invocation, uploaded);
}

asio::awaitable<void> account_avatar_content(const ProfileContext& context, ipc::Invocation invocation) {
  // Asks the profile service directly, not one of the state's operations.
  auto fetch = [&] { return context.profile->avatar_content(); };
  co_await reply_unless_refused(invocation, profile_commands::require_online(context), std::move(fetch));
}

}  // namespace vuru::desktop::commands
