#pragma once
// The stable device signal: a SHA-256 digest over the machine id and up to four hardware
// descriptions, normalised so that letter case and spacing do not change it and with the
// placeholder texts board makers leave in these values dropped. It lets the service recognise the
// physical machine across reinstallations that create a new device identity. Computed on demand,
// never stored.
//
// Digest input: a fixed 35-byte domain label and 0x00, then the record "machine_guid" 0x00 <value>
// 0xFF, then one such record for each usable value of "manufacturer", "product_name", "baseboard"
// and "bios_vendor" in that order (an unusable value adds nothing, not even its label).
//
// Platform values: the values come from platform::read_device_signal_sources (machine-id and the
// DMI values; see platform/device_signals.hpp); the failure details name those sources instead of
// the registry; `architecture` is the build's architecture (platform::build_architecture). The
// record labels, the domain label and the digest layout are what the service compares and stay
// fixed. A machine without a readable DMI folder (many VMs and containers) has no hardware values:
// collection fails as the Windows client fails when its BIOS key cannot be opened, and no signal
// is reported. Machine id alone is not sent: it changes with a reinstall, which defeats the signal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/common/result.hpp"
#include "core/error/core_error.hpp"
#include "core/json/json.hpp"
#include "platform/device_signals.hpp"

namespace vuru::core::device_stability {

inline constexpr std::uint16_t kSignalVersion = 1;
inline constexpr std::size_t kDigestTextLength = 43;
inline constexpr std::size_t kMaxArchitectureLength = 32;
// 35 ASCII bytes; changing it would change every digest the service knows.
inline constexpr std::string_view kDomainLabel = "vexlin.vuru.stable-device-signal.v1";
static_assert(kDomainLabel.size() == 35);

inline constexpr std::string_view kSignalErrorPrefix = "稳定设备信号处理失败：";
inline constexpr std::string_view kMachineIdUnavailable = "Linux machine-id 不可用：";
inline constexpr std::string_view kHardwareUnavailable = "无法读取 Linux DMI 环境摘要：";
inline constexpr std::string_view kNotEnoughSignals = "稳定设备摘要缺少足够的 Linux 设备信号";
inline constexpr std::string_view kVersionInvalid = "稳定设备信号版本必须大于 0";
inline constexpr std::string_view kDigestInvalid = "稳定设备信号不是有效的 SHA-256 Base64URL 摘要";
inline constexpr std::string_view kArchitectureInvalid = "设备 Architecture 字段无效";

// The value reported to the service (the body of PUT api/v1/devices/current/stability-signal).
struct StableDeviceSignal {
  std::string stable_device_signal;  // Base64URL of the 32-byte digest, 43 characters
  std::uint16_t signal_version = kSignalVersion;
  std::optional<std::string> architecture;

  static constexpr std::string_view json_name = "StableDeviceSignal";
  static constexpr auto json_fields =
      json::fields(json::field("stable_device_signal", &StableDeviceSignal::stable_device_signal),
                   json::field("signal_version", &StableDeviceSignal::signal_version),
                   json::field("architecture", &StableDeviceSignal::architecture));

  // In order: version above 0; 43 characters of [A-Za-z0-9_-]; an architecture, when present, of 1
  // to 32 characters of [A-Za-z0-9._-]. InvalidConfig with the failing check's message.
  CoreResult<void> validate() const;
};

// Why the signal could not be collected; displays as "稳定设备信号处理失败：" + detail.
struct SignalCollectionError {
  std::string detail;
  std::string display() const { return std::string(kSignalErrorPrefix) + detail; }
};

// Trims white space (Unicode), lower-cases ASCII letters, and joins the white-space separated
// pieces with single spaces.
std::string normalize_value(std::string_view text);

// After normalisation: empty, "n/a", "none", "unknown", "default string", "system product name" or
// "to be filled by o.e.m.".
bool is_placeholder_value(std::string_view text);

// The signal of the given raw values; fails when the machine id is blank or no hardware value is
// usable.
Result<StableDeviceSignal, SignalCollectionError> stable_signal_from_sources(const platform::DeviceSignalSources& sources);

// Reads the values below `root` ("/" outside tests) and computes the signal. Synchronous, no state.
Result<StableDeviceSignal, SignalCollectionError> collect_stable_device_signal(const std::filesystem::path& root = "/");

}  // namespace vuru::core::device_stability
