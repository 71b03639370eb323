#pragma once
// Per-user data folders. Windows keeps these under LOCALAPPDATA; here LOCALAPPDATA is honoured when
// set (tests point it at a temporary folder), else $XDG_DATA_HOME, else ~/.local/share.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vuru::platform {

// The per-user application-data root, or nothing when neither variable nor a home folder is known.
std::optional<std::filesystem::path> local_app_data();

// <root>/Vexlin/Vuru: the folder of the client's stored JSON files.
std::optional<std::filesystem::path> vuru_data_folder();

// The data folder holds what later subsystems keep (leases, documents, caches), so it is private:
// folders 0700, files 0600.

// Creates `folder` and whichever of its parents are missing, each with mode 0700; an existing
// folder is left as it is. The error of the first step that failed, or none.
std::error_code create_private_folder(const std::filesystem::path& folder);

// Narrows an existing folder to its owner: the folder and every folder below it to 0700, every
// regular file to 0600. Links are neither followed nor changed; a missing folder is no error.
std::error_code tighten_private_folder(const std::filesystem::path& folder);

// The suggested device name: COMPUTERNAME when set, else the host name, else nothing.
std::optional<std::string> computer_name();

}  // namespace vuru::platform
