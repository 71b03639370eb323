/*
 * Turns the machine's stable signal into one authorised PUT and pairs the answer with the session
 * it was made for. Each step returns its own error and ends the coroutine, so the request goes out
 * only with a validated signal.
 */
#include "core/device_stability/stability_report.hpp"

namespace vuru::core::device_stability {

boost::asio::awaitable<CoreResult<StabilityReport>> report_stable_device_signal(auth::AuthManager& auth,
                                                                               std::filesystem::path root) {
  // Taken before the request suspends: the report carries this session's id, not one read after
  // the answer.
  auto session = auth.session_snapshot();
  if (!session) co_return CoreError::authentication(std::string(kNoSessionForReport));

  auto signal = collect_stable_device_signal(root);
  if (!signal) co_return CoreError::device_identity(std::string(kCollectionFailedPrefix) + signal.error().display());
  if (auto valid = signal->validate(); !valid) co_return std::move(valid).error();

  api::ApiRequest request{"PUT", std::string(kStabilitySignalPath), std::nullopt, {}, {}, std::nullopt};
  auto response = co_await auth.authorized_json<DeviceStabilitySignalResponse>(std::move(request), *signal);
  if (!response) co_return std::move(response).error();
  if (response->signal_version != signal->signal_version) co_return CoreError::protocol(std::string(kVersionMismatch));
  co_return StabilityReport{session->session_id, std::move(response).value()};
}

}  // namespace vuru::core::device_stability
