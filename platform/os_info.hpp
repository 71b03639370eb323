#pragma once
// What the client reports about the operating system it runs on.
//
// Windows reads SOFTWARE\Microsoft\Windows NT\CurrentVersion from the registry. Here:
//
//   Windows                        here
//   platform "windows"          -> platform_name "linux"
//   "Windows" in descriptions   -> os_family_name "Linux"
//   ProductName                 -> NAME of os-release (etc/os-release, else usr/lib/os-release), else "Linux"
//   DisplayVersion              -> VERSION of os-release, else VERSION_ID
//   CurrentBuildNumber          -> the kernel release (uname), written "Kernel <release>"
//   the build's architecture    -> build_architecture(): "x86_64", "aarch64", ...
//   COMPUTERNAME                -> COMPUTERNAME when set, else the host name (default_device_name)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vuru::platform {

inline constexpr std::string_view platform_name = "linux";
inline constexpr std::string_view os_family_name = "Linux";

// The processor architecture this program was compiled for: "x86_64", "x86", "aarch64", "arm",
// "riscv64", "powerpc64", "s390x", "loongarch64", or "unknown".
std::string_view build_architecture();

// The name above for a uname machine text ("i686" gives "x86", "armv7l" gives "arm"); an
// unrecognised text is returned unchanged.
std::string architecture_name(std::string_view uname_machine);

struct OsInfo {
  std::string family;          // os-release NAME ("Debian GNU/Linux"), else "Linux"
  std::string version;         // os-release version and "Kernel <release>" joined by " · "; empty parts dropped
  std::string architecture;    // build_architecture(); the build's, not read from the system
  std::string pretty_name;     // os-release PRETTY_NAME, else the family
  std::string kernel_release;  // uname release ("6.1.0-18-amd64"); empty when unknown
  std::string machine;         // architecture_name() of uname machine; empty when unknown
};

struct OsInfoError {
  std::string detail;  // the os-release file that failed and the system's text for the failure

  const std::string& text() const { return detail; }
};

// The largest os-release file read.
inline constexpr std::size_t max_os_release_bytes = 64 * 1024;

// Reads os-release below `root` ("/" outside tests) and uname. Fails only when neither os-release
// file can be read. Synchronous, keeps no state.
Result<OsInfo, OsInfoError> read_os_info(const std::filesystem::path& root = "/");

// The suggested name of this device: computer_name() (COMPUTERNAME, else the host name) with ASCII
// white space removed around it; nothing when that leaves nothing.
std::optional<std::string> default_device_name();

}  // namespace vuru::platform
