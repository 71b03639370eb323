#pragma once
// The machine values behind the stable device signal: raw inputs only; the digest is computed above
// this layer.
//
// Windows reads them from the registry under HKEY_LOCAL_MACHINE. Here:
//
//   Windows                                                 here (below the root folder)
//   SOFTWARE\Microsoft\Cryptography, MachineGuid         -> etc/machine-id, else var/lib/dbus/machine-id
//   HARDWARE\DESCRIPTION\System\BIOS (the key itself)    -> the folder sys/class/dmi/id
//     SystemManufacturer                                 -> sys/class/dmi/id/sys_vendor
//     SystemProductName                                  -> sys/class/dmi/id/product_name
//     BaseBoardProduct                                   -> sys/class/dmi/id/board_name
//     BIOSVendor                                         -> sys/class/dmi/id/bios_vendor
//
// Only world-readable DMI values are used. product_uuid and the serial numbers need root, and a
// signal that changed with the account running the client would not be stable.
//
// File contents are read as UTF-8 with invalid sequences replaced by U+FFFD, and trailing NUL
// characters removed, as registry strings are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vuru::platform {

struct DeviceSignalSources {
  // The machine id text with its line end removed, otherwise untouched. Blank when the files exist
  // but hold nothing usable.
  std::string machine_id;
  // Each hardware value with surrounding white space removed; absent when its file is missing,
  // unreadable or blank.
  std::optional<std::string> manufacturer;
  std::optional<std::string> product_name;
  std::optional<std::string> baseboard;
  std::optional<std::string> bios_vendor;
};

enum class DeviceSignalErrorKind {
  machine_id_unavailable,  // no machine-id file can be read (Windows: MachineGuid unavailable)
  hardware_unavailable,    // the DMI folder cannot be opened (Windows: the BIOS key cannot be opened)
};

struct DeviceSignalError {
  DeviceSignalErrorKind kind = DeviceSignalErrorKind::machine_id_unavailable;
  std::string detail;  // the file that failed and the system's text for the failure, with its number

  const std::string& text() const { return detail; }
};

// The largest file read as one value; a longer file counts as unreadable.
inline constexpr std::size_t max_device_value_bytes = 4096;

// Reads the machine id and the four hardware values below `root` ("/" outside tests). The machine id
// comes from the first of the two files whose text is not blank (systemd's "uninitialized" counts as
// blank); when both are readable but blank, the blank text is returned. Synchronous, keeps no state.
Result<DeviceSignalSources, DeviceSignalError> read_device_signal_sources(
    const std::filesystem::path& root = "/");

// One DMI value, sys/class/dmi/id/<name> below `root`, with surrounding white space removed; nothing
// when the file is missing, unreadable or blank. Never fails.
std::optional<std::string> read_dmi_value(const std::filesystem::path& root, std::string_view name);

}  // namespace vuru::platform
