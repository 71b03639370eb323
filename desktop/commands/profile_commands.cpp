#include "desktop/commands/profile_commands.hpp"

#include <utility>

#include "core/common/base64.hpp"
#include "core/profile/profile_service.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace profile = core::profile;

namespace profile_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return require_online_access(state, kProfileOfflineMessage);
}

}  // namespace profile_commands

asio::awaitable<void> account_profile_get(AppHandle& app, ipc::Invocation invocation) {
  auto refresh = [](AppState& state) { return state.refresh_profile(); };
  co_await reply_guarded(app, invocation, profile_commands::require_online, std::move(refresh));
}

asio::awaitable<void> account_profile_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<profile::ProfileUpdateCommandRequest>("request");
  auto call = [&](AppState& state) {
    return state.update_profile(profile::ProfileUpdateRequest::from_command(std::move(request)));
  };
  co_await reply_guarded(p, invocation, profile_commands::require_online, std::move(call));
}

asio::awaitable<void> account_avatar_upload(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<profile::AvatarUploadCommandRequest>("request");
  const auto state = p.guarded_state(profile_commands::require_online);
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
  request.data_base64 = {};
  auto uploaded = co_await state->upload_account_avatar(std::move(*bytes), std::move(request.mime_type),
                                                        request.expected_profile_revision);
  ipc::reply(invocation, uploaded);
}

asio::awaitable<void> account_avatar_content(AppHandle& app, ipc::Invocation invocation) {
  auto fetch = [](AppState& state) { return state.profile_service()->avatar_content(); };
  co_await reply_guarded(app, invocation, profile_commands::require_online, std::move(fetch));
}

}  // namespace vuru::desktop::commands
