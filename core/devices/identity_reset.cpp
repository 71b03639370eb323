#include "core/devices/identity_reset.hpp"

#include <fstream>
#include <system_error>

#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::devices {

std::filesystem::path identity_reset_marker(const std::filesystem::path& data_folder) {
  return data_folder / std::string(kIdentityResetMarkerName);
}

CoreResult<void> write_identity_reset_marker(const std::filesystem::path& marker) {
  (void)platform::create_private_folder(marker.parent_path());  // a failure shows in the write below
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << "1\n";
  out.flush();
  if (!out) return CoreError::io(std::errc::io_error, "设备身份重置标记无法写入");
  // A second fence only: the folder itself is private, so a failure here exposes nothing.
  std::error_code ec;
  std::filesystem::permissions(marker, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return {};
}

bool has_identity_reset_marker(const std::filesystem::path& marker) {
  std::error_code ec;
  return std::filesystem::exists(marker, ec);
}

CoreResult<std::shared_ptr<const device_identity::DeviceIdentity>> load_or_reset_identity(
    platform::CredentialStore& store, const device_identity::SecureStorageEntry& entry,
    const std::filesystem::path& marker) {
  if (!has_identity_reset_marker(marker)) return device_identity::load_or_create(store, entry);
  VURU_TRY(fresh, device_identity::generate());
  // Saving replaces the purged record; the marker stays until the new one is stored.
  if (auto saved = device_identity::save_to_secure_storage(store, entry, fresh); !saved) return std::move(saved).error();
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  if (ec) {
    // The next start only replaces the identity once more; nothing of the purged one comes back.
    log::warn(log::kCoreTarget, "设备身份重置标记无法删除", {{"error", ec.message()}});
  }
  log::info(log::kCoreTarget, "已为清除后的设备生成新的设备身份");
  return std::make_shared<const device_identity::DeviceIdentity>(std::move(fresh));
}

}  // namespace vuru::core::devices
