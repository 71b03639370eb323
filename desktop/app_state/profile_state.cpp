// The profile slot of the application state: the three writers that store what the service
// answered, and the account-context synchronisation of the online activation.

#include "core/profile/profile_service.hpp"
#include "desktop/app_state/app_state.hpp"

#include <utility>

namespace vuru::desktop {

namespace profile = core::profile;

std::uint64_t AppState::profile_generation() const {
  std::shared_lock lock{profile_mutex_};
  return profile_generation_;
}

core::CoreResult<profile::AccountProfileResponse> AppState::store_profile(
    core::CoreResult<profile::AccountProfileResponse> fetched, std::uint64_t generation) {
  if (!fetched) return fetched;
  {
    std::unique_lock lock{profile_mutex_};
    // A sign-out ran while the request was in flight: this answer belongs to the account that left.
    if (profile_generation_ != generation) return core::CoreError::authentication(std::string(kNoValidSession));
    profile_ = *fetched;
  }
  publish_record(events::EventKind::profile_state, *fetched);
  return fetched;
}

boost::asio::awaitable<core::CoreResult<profile::AccountProfileResponse>> AppState::refresh_profile() {
  const std::uint64_t generation = profile_generation();
  auto fetched = co_await services_->profile_service->get_profile();
  co_return store_profile(std::move(fetched), generation);
}

boost::asio::awaitable<core::CoreResult<profile::AccountProfileResponse>> AppState::update_profile(
    profile::ProfileUpdateRequest request) {
  const std::uint64_t generation = profile_generation();
  auto updated = co_await services_->profile_service->update_profile(std::move(request));
  co_return store_profile(std::move(updated), generation);
}

boost::asio::awaitable<core::CoreResult<profile::AccountProfileResponse>> AppState::upload_account_avatar(
    std::string bytes, std::string declared_mime, std::uint64_t expected_profile_revision) {
  const std::uint64_t generation = profile_generation();
  auto uploaded = co_await services_->profile_service->upload_avatar(std::move(bytes), std::move(declared_mime),
                                                                      expected_profile_revision);
  co_return store_profile(std::move(uploaded), generation);
}

}  // namespace vuru::desktop
