#include "desktop/commands/profile_commands.hpp"

#include <utility>

#include "core/common/base64.hpp"
#include "core/profile/profile_service.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/account_reply.hpp"
#include "desktop/ipc/parameters.hpp"

namespace vuru::desktop::commands {

namespace net = boost::asio;
namespace profile = core::profile;
namespace reply = account_reply;

namespace profile_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return reply::require_online(state, kProfileOfflineMessage);
}

core::CommandError validation_error(std::string code, std::string message) {
  return core::CommandError::validation(std::move(code), std::move(message));
}

}  // namespace profile_commands

net::awaitable<void> account_profile_get(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = profile_commands::require_online(*state)) co_return reply::error(invocation, *offline);
  auto fetched = co_await state->refresh_profile();
  reply::result(invocation, fetched);
}

net::awaitable<void> account_profile_update(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<profile::ProfileUpdateCommandRequest>("request");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = profile_commands::require_online(*state)) co_return reply::error(invocation, *offline);
  auto updated = co_await state->update_profile(profile::ProfileUpdateRequest::from_command(std::move(request)));
  reply::result(invocation, updated);
}

net::awaitable<void> account_avatar_upload(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<profile::AvatarUploadCommandRequest>("request");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = profile_commands::require_online(*state)) co_return reply::error(invocation, *offline);
  // The text is bounded before it is decoded.
  if (request.data_base64.size() > kMaxAvatarBase64Bytes) {
    co_return reply::error(invocation, profile_commands::validation_error("AVATAR_SIZE_INVALID", "头像内容超过允许大小"));
  }
  auto bytes = core::base64_decode_canonical(request.data_base64);
  if (!bytes) {
    co_return reply::error(invocation,
                           profile_commands::validation_error("AVATAR_BASE64_INVALID", "头像内容不是有效 Base64 数据"));
  }
  request.data_base64 = {};
  auto uploaded = co_await state->upload_account_avatar(std::move(*bytes), std::move(request.mime_type),
                                                        request.expected_profile_revision);
  reply::result(invocation, uploaded);
}

net::awaitable<void> account_avatar_content(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  if (auto offline = profile_commands::require_online(*state)) co_return reply::error(invocation, *offline);
  auto content = co_await state->profile_service()->avatar_content();
  reply::result(invocation, content);
}

}  // namespace vuru::desktop::commands
