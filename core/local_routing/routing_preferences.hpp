#pragma once
// RoutingPreferencesStore: which projects each account routes locally, in one JSON file of the
// local-routing data folder (local-routing-preferences-v1.json). Loaded once; authoritative in
// memory while the client runs; every change saves the whole content durably while still holding
// the write lock. Account keys are the account UUID in hyphenated lower case; a key written in
// another form stays in the file and never matches. Accounts are never removed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"
#include "core/local_routing/platform_error.hpp"
#include "core/sync/poisonable.hpp"

namespace vuru::core::local_routing {

inline constexpr std::string_view kRoutingPreferencesFile = "local-routing-preferences-v1.json";

struct AccountRoutingPreferences {
  std::set<Uuid> local_project_ids;
};

// Keyed by the account key as written; ascending byte order.
struct AccountRoutingMap {
  std::map<std::string, AccountRoutingPreferences> entries;
};

struct StoredRoutingPreferences {
  std::uint32_t schema_version = 1;
  AccountRoutingMap accounts;

  static constexpr std::string_view json_name = "StoredRoutingPreferences";
  static constexpr auto json_fields = json::fields(json::field("schema_version", &StoredRoutingPreferences::schema_version),
                                                   json::field("accounts", &StoredRoutingPreferences::accounts));
};

class RoutingPreferencesStore {
 public:
  // The file of the data folder: RoutingPreferences kDataFolderMissing without one.
  static Result<std::unique_ptr<RoutingPreferencesStore>, PlatformError> load();
  // A missing file is the empty state and writes nothing; a file that cannot be decoded or names
  // another schema version is set aside as "<name>.corrupt-<UTC>" (set_aside_to()) and the state
  // starts empty, so routing is not kept off by it. Io when the file cannot be read or set aside.
  static Result<std::unique_ptr<RoutingPreferencesStore>, PlatformError> load_from(std::filesystem::path path);

  Result<std::set<Uuid>, PlatformError> local_project_ids(const Uuid& account_id) const;
  Result<bool, PlatformError> is_project_local(const Uuid& account_id, const Uuid& project_id) const;
  // The account's set after the change; a failed save keeps the change in memory.
  Result<std::set<Uuid>, PlatformError> set_project_local(const Uuid& account_id, const Uuid& project_id, bool enabled);
  // Keeps only the known ids; saves every time.
  Result<std::set<Uuid>, PlatformError> retain_account_projects(const Uuid& account_id, const std::set<Uuid>& known);

  const std::filesystem::path& path() const noexcept { return path_; }
  // Where a damaged file found at load was set aside; none when the file was sound or missing.
  const std::optional<std::filesystem::path>& set_aside_to() const noexcept { return set_aside_to_; }
  void poison_for_test() noexcept { preferences_.poison_for_test(); }
  // Told where a folder or other entry found in the file's place by a save of the running client
  // went (the save then goes on); set before the store is shared.
  void set_set_aside_listener(std::function<void(const std::filesystem::path& aside)> listener) {
    set_aside_listener_ = std::move(listener);
  }

 private:
  RoutingPreferencesStore(std::filesystem::path path, StoredRoutingPreferences content)
      : path_{std::move(path)}, preferences_{std::move(content)} {}
  Result<void, PlatformError> save(const StoredRoutingPreferences& content) const;

  std::filesystem::path path_;
  std::optional<std::filesystem::path> set_aside_to_;
  std::function<void(const std::filesystem::path&)> set_aside_listener_;
  sync::PoisonableRw<StoredRoutingPreferences> preferences_;
};

}  // namespace vuru::core::local_routing

namespace vuru::core::json {

template <>
struct Codec<local_routing::AccountRoutingPreferences> {
  static Result<void, Error> read(Source& src, local_routing::AccountRoutingPreferences& out);
  static Result<void, Error> write(Sink& sink, const local_routing::AccountRoutingPreferences& value);
};

template <>
struct Codec<local_routing::AccountRoutingMap> {
  static Result<void, Error> read(Source& src, local_routing::AccountRoutingMap& out);
  static Result<void, Error> write(Sink& sink, const local_routing::AccountRoutingMap& value);
};

}  // namespace vuru::core::json
