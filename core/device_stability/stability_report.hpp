#pragma once
// The report of the stable device signal for the device of the current session (steps 2 to 6 of
// the device-stability report; the application state stores the accepted answer, sets its report
// marker to the session id and publishes device-stability-state).
//
//   PUT api/v1/devices/current/stability-signal, body StableDeviceSignal, authorised
//   -> DeviceStabilitySignalResponse {"signal_version":1,"associated_physical_device_count":N}

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/device_stability/stable_signal.hpp"
#include "core/error/core_error.hpp"

namespace vuru::core::device_stability {

inline constexpr std::string_view kStabilitySignalPath = "api/v1/devices/current/stability-signal";
inline constexpr std::string_view kNoSessionForReport = "上报稳定设备信号前没有有效 Session";
inline constexpr std::string_view kCollectionFailedPrefix = "稳定设备摘要生成失败：";
inline constexpr std::string_view kVersionMismatch = "Server 返回的稳定设备信号版本不一致";

struct DeviceStabilitySignalResponse {
  std::uint16_t signal_version = 0;
  std::uint64_t associated_physical_device_count = 0;

  static constexpr std::string_view json_name = "DeviceStabilitySignalResponse";
  static constexpr auto json_fields = json::fields(
      json::field("signal_version", &DeviceStabilitySignalResponse::signal_version),
      json::field("associated_physical_device_count", &DeviceStabilitySignalResponse::associated_physical_device_count));
};

struct StabilityReport {
  Uuid session_id;  // the session the signal was reported for: the value of the report marker
  DeviceStabilitySignalResponse response;
};

// Needs a held session (Authentication kNoSessionForReport otherwise); collects the signal below
// `root` (DeviceIdentity "稳定设备摘要生成失败：" + the collection error's display text), validates it
// (InvalidConfig), sends it through the authorised-request scheme, and refuses an answer whose
// signal_version differs from the one sent (Protocol kVersionMismatch). Nothing is sent when
// collection or validation fails.
boost::asio::awaitable<CoreResult<StabilityReport>> report_stable_device_signal(auth::AuthManager& auth,
                                                                               std::filesystem::path root = "/");

}  // namespace vuru::core::device_stability
