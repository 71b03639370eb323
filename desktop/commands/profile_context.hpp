#pragma once
// What the profile commands work on: the profile service (the avatar content and its cache),
// whether the working mode is online now, and the state's three profile operations, each of which
// stores the answer in the state's profile slot and publishes profile-state
// (AppState::refresh_profile, update_profile, upload_account_avatar). None is empty in a
// registered context.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error/core_error.hpp"
#include "core/profile/profile_service.hpp"
#include "core/profile/records.hpp"

namespace vuru::desktop::commands {

struct ProfileContext {
  using ProfileAnswer = boost::asio::awaitable<core::CoreResult<core::profile::AccountProfileResponse>>;

  std::shared_ptr<core::profile::ProfileService> profile;
  std::function<bool()> is_online;
  std::function<ProfileAnswer()> refresh_profile;
  std::function<ProfileAnswer(core::profile::ProfileUpdateRequest request)> update_profile;
  std::function<ProfileAnswer(std::string bytes, std::string declared_mime, std::uint64_t expected_profile_revision)>
      upload_avatar;
};

}  // namespace vuru::desktop::commands
