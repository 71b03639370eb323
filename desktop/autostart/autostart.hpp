#pragma once
// The auto-start entry: whether the desktop session starts this program at sign-in, with the one
// argument "--minimized". Windows keeps it in the Run registry key; here it is an XDG autostart
// desktop entry, $XDG_CONFIG_HOME/autostart/vexlin-vuru.desktop (~/.config when the variable is
// unset). Failures are the display texts of the file-system errors.

#include <filesystem>
#include <string>

#include "core/common/result.hpp"

namespace vuru::desktop {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  virtual core::Result<bool, std::string> is_enabled() = 0;
  virtual core::Result<void, std::string> enable() = 0;
  virtual core::Result<void, std::string> disable() = 0;
};

class XdgAutostartEntry final : public AutostartEntry {
 public:
  // `executable` is what the entry launches; empty means this process's own executable.
  explicit XdgAutostartEntry(std::filesystem::path executable = {});

  core::Result<bool, std::string> is_enabled() override;
  core::Result<void, std::string> enable() override;
  core::Result<void, std::string> disable() override;

  // Where the entry lives for the current environment; an error text when no folder is known.
  static core::Result<std::filesystem::path, std::string> entry_path();

 private:
  std::filesystem::path executable_;
};

}  // namespace vuru::desktop
