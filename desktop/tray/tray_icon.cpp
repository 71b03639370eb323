/*
 * Implements the in-memory menu and its factory, starting from the kTrayItems defaults and
 * guarding later updates with a mutex.
 */
#include "desktop/tray/tray_icon.hpp"

namespace vuru::desktop::tray {

MemoryTrayIcon::MemoryTrayIcon() {
  // The enum value is the array index: status is 0, quit is 6.
  for (const auto& spec : kTrayItems) entries_[static_cast<std::size_t>(spec.item)] = {std::string(spec.label), spec.enabled};
}

void MemoryTrayIcon::set_label(TrayItem item, std::string_view label) {
  std::lock_guard lock{mutex_};
  entries_[static_cast<std::size_t>(item)].label = std::string(label);
}

void MemoryTrayIcon::set_enabled(TrayItem item, bool enabled) {
  std::lock_guard lock{mutex_};
  entries_[static_cast<std::size_t>(item)].enabled = enabled;
}

MemoryTrayIcon::Entry MemoryTrayIcon::entry(TrayItem item) const {
  std::lock_guard lock{mutex_};
  return entries_[static_cast<std::size_t>(item)];
}

core::Result<std::unique_ptr<TrayIcon>, std::string> MemoryTrayFactory::create(MenuHandler on_menu) {
  auto created = std::make_unique<MemoryTrayIcon>();
  // Borrowed: valid only while the owner of the returned pointer keeps the icon.
  icon = created.get();
  handler = std::move(on_menu);
  return std::unique_ptr<TrayIcon>(std::move(created));
}

}  // namespace vuru::desktop::tray
