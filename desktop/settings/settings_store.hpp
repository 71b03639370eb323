#pragma once
// SettingsStore: the desktop settings of this user, loaded once from
// <data folder>/Vexlin/Vuru/settings.json and held behind a blocking reader-writer lock whose
// readers fall back to the defaults once a writer failed half-way (the lock is then poisoned for
// good). Reads and saves may come from any thread; saves are serialised.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/error/core_error.hpp"
#include "core/json/error.hpp"
#include "core/sync/poisonable.hpp"
#include "desktop/settings/app_settings.hpp"

namespace vuru::desktop::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The fixed temporary name earlier versions wrote through; a save removes what is left under it.
inline constexpr std::string_view kSettingsTempFileName = "settings.json.tmp";

// Reads the stored form: an object of the four booleans (any other member skipped, a missing one
// defaulted, a known one repeated or not a boolean invalid) or an array of at most four booleans,
// with only white space around. Any fault gives the reader's error, never a partial result.
core::Result<AppSettings, core::json::Error> parse_settings_file(std::string_view text);

// The stored form: "{", one "  \"key\": value" line per member in order (commas after all but
// the last), "}" with no line break after it.
std::string written_form(const AppSettings& settings);

class SettingsStore {
 public:
  // Loads the file of the user's data folder (LOCALAPPDATA here, else the XDG data folder).
  // Fails only when no data folder is known. A missing file gives the defaults silently; an
  // unreadable or invalid one gives the defaults with a warning. A folder or other entry in the
  // file's place is set aside ("settings.json.corrupt-<UTC>", set_aside_to()) and the defaults
  // used; nothing else is written.
  static core::CoreResult<std::shared_ptr<SettingsStore>> load();
  // The same for an explicit file path.
  static std::shared_ptr<SettingsStore> load_from(std::filesystem::path path);

  explicit SettingsStore(std::filesystem::path path, AppSettings settings = {});

  // A copy of the settings; the defaults while the lock is poisoned. Never fails.
  AppSettings current() const;

  // Rewrites the file with the request applied through common's durable writer: folders
  // created, the whole written form put in a fresh private sibling (never through a link), and
  // that renamed over settings.json (atomic, so the old file stays whole until the new one
  // replaces it); only then do the new values take effect. Returns the settings now in force. A
  // failure of a file step changes nothing, in memory or on disk, and returns Io / InvalidConfig;
  // a poisoned lock changes nothing and returns Io "桌面设置写锁已经损坏". A folder or other entry
  // that has come to stand in the file's place is set aside as at load and the save goes on; the
  // set-aside listener is told where it went.
  core::CoreResult<AppSettings> save(const SettingsUpdateRequest& request);

  // Called, on the saving thread, with where a save set an entry in the file's place aside. Set
  // once, before the first save.
  void set_set_aside_listener(std::function<void(const std::filesystem::path& aside)> listener) {
    set_aside_listener_ = std::move(listener);
  }

  const std::filesystem::path& path() const noexcept { return path_; }
  // Where an entry that stood in the file's place at load was set aside; none otherwise.
  const std::optional<std::filesystem::path>& set_aside_to() const noexcept { return set_aside_to_; }

  void poison_for_test() noexcept { settings_.poison_for_test(); }

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> set_aside_to_;
  std::function<void(const std::filesystem::path&)> set_aside_listener_;
  core::sync::PoisonableRw<AppSettings> settings_;
};

}  // namespace vuru::desktop::settings
