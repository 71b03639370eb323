#pragma once
// The persisted identity reset. Purging this device writes a marker file into the data folder
// before it deletes the stored device identity; start-up honours the marker by replacing the
// stored identity with a new one, so a purged identity is never loaded again even when its
// deletion from secure storage failed. The marker is removed once the new identity is stored.

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/device_identity/device_identity.hpp"
#include "core/error/core_error.hpp"
#include "platform/credential_store.hpp"

namespace vuru::core::devices {

inline constexpr std::string_view kIdentityResetMarkerName = "device-identity-reset";

std::filesystem::path identity_reset_marker(const std::filesystem::path& data_folder);

// Writes the marker (creating the folder); Io error when it cannot be written.
CoreResult<void> write_identity_reset_marker(const std::filesystem::path& marker);
bool has_identity_reset_marker(const std::filesystem::path& marker);

// Start-up: with the marker present a new identity is generated and stored over the entry (the
// purged one is never read) and the marker removed; without it, load_or_create.
CoreResult<std::shared_ptr<const device_identity::DeviceIdentity>> load_or_reset_identity(
    platform::CredentialStore& store, const device_identity::SecureStorageEntry& entry,
    const std::filesystem::path& marker);

}  // namespace vuru::core::devices
