#pragma once
// Per-user data folders. Windows keeps these under LOCALAPPDATA; here LOCALAPPDATA is honoured when
// set (tests point it at a temporary folder), else $XDG_DATA_HOME, else ~/.local/share.

#include <filesystem>
#include <optional>
#include <string>

namespace vuru::platform {

// The per-user application-data root, or nothing when neither variable nor a home folder is known.
std::optional<std::filesystem::path> local_app_data();

// <root>/Vexlin/Vuru: the folder of the client's stored JSON files.
std::optional<std::filesystem::path> vuru_data_folder();

// The suggested device name: COMPUTERNAME when set, else the host name, else nothing.
std::optional<std::string> computer_name();

}  // namespace vuru::platform
