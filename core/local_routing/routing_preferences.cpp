/*
 * Keeps the set of locally routed project ids of each account, in memory behind a lock and in a
 * JSON state file. The codecs translate between the sets and the file, and loading either takes
 * over the file's content or starts empty. Queries are answered from memory alone. A change edits
 * the memory and saves the whole state while it still holds the write lock, so that the file
 * receives changes in the order they were made.
 */
#include "core/local_routing/routing_preferences.hpp"

#include <vector>

#include "core/common/atomic_file.hpp"
#include "core/json/messages.hpp"
#include "core/log/log.hpp"
#include "core/json/pretty.hpp"
#include "core/local_routing/state_file.hpp"

namespace vuru::core::json {
namespace {

// The on-disk form of one account: ids in any UUID form, duplicates collapse on reading.
struct AccountPreferencesForm {
  std::vector<Uuid> local_project_ids;
  static constexpr std::string_view json_name = "AccountRoutingPreferences";
  static constexpr auto json_fields =
      json::fields(json::field("local_project_ids", &AccountPreferencesForm::local_project_ids));
};

}  // namespace

Result<void, Error> Codec<local_routing::AccountRoutingPreferences>::read(Source& src,
                                                                         local_routing::AccountRoutingPreferences& out) {
  AccountPreferencesForm form;
  if (auto r = Codec<AccountPreferencesForm>::read(src, form); !r) return r;
  out.local_project_ids = std::set<Uuid>(form.local_project_ids.begin(), form.local_project_ids.end());
  return {};
}

Result<void, Error> Codec<local_routing::AccountRoutingPreferences>::write(
    Sink& sink, const local_routing::AccountRoutingPreferences& value) {
  // The set iterates in sorted order, so the same choice gives the same array whatever order the
  // projects were chosen in.
  AccountPreferencesForm form{std::vector<Uuid>(value.local_project_ids.begin(), value.local_project_ids.end())};
  return Codec<AccountPreferencesForm>::write(sink, form);
}

Result<void, Error> Codec<local_routing::AccountRoutingMap>::read(Source& src, local_routing::AccountRoutingMap& out) {
  if (auto r = src.begin_object("a map"); !r) return r;
  for (;;) {
    auto key = src.next_key();
    // Once begin_object has succeeded, each way out of this function goes through end_object or
    // end_object_with, and a new early return has to do the same.
    if (!key) return src.end_object_with(std::move(key).error());
    // A key result that holds no key marks the end of the object.
    if (!*key) break;
    std::string name(**key);
    // A repeated account is an error, unlike a repeated project id, because emplace would silently
    // keep the first entry and drop the second.
    if (out.entries.contains(name)) return src.end_object_with(duplicate_field(name));
    local_routing::AccountRoutingPreferences entry;
    if (auto r = Codec<local_routing::AccountRoutingPreferences>::read(src, entry); !r)
      return src.end_object_with(std::move(r).error());
    out.entries.emplace(std::move(name), std::move(entry));
  }
  return src.end_object();
}

Result<void, Error> Codec<local_routing::AccountRoutingMap>::write(Sink& sink, const local_routing::AccountRoutingMap& value) {
  sink.begin_object();
  for (const auto& [key, entry] : value.entries) {
    sink.key(key);
    if (auto r = Codec<local_routing::AccountRoutingPreferences>::write(sink, entry); !r) return r;
  }
  sink.end_object();
  return {};
}

}  // namespace vuru::core::json

namespace vuru::core::local_routing {
namespace {

constexpr std::string_view kWriteLockBroken = "本机路由偏好写锁已经损坏";
constexpr std::string_view kReadLockBroken = "本机路由偏好读锁已经损坏";

}  // namespace

Result<std::unique_ptr<RoutingPreferencesStore>, PlatformError> RoutingPreferencesStore::load() {
  auto path = local_routing_file(kRoutingPreferencesFile);
  if (!path) return PlatformError::routing_preferences(std::string(kDataFolderMissing));
  return load_from(std::move(*path));
}

Result<std::unique_ptr<RoutingPreferencesStore>, PlatformError> RoutingPreferencesStore::load_from(
    std::filesystem::path path) {
  // A failure to read ends the load here and leaves the file in place; only content that was read
  // but not accepted counts as damage. When there are no bytes, the default content is used.
  VURU_TRY(bytes, read_state_file(path));
  StoredRoutingPreferences content;
  std::optional<std::string> damage;
  if (bytes) {
    auto parsed = json::from_text<StoredRoutingPreferences>(*bytes);
    if (!parsed) {
      damage = parsed.error().text();
    } else if (parsed->schema_version != 1) {
      damage = "不支持的本机路由偏好版本：" + std::to_string(parsed->schema_version);
    } else {
      content = std::move(parsed).value();
    }
  }
  std::optional<std::filesystem::path> aside;
  if (damage) {
    // Kept for inspection under another name; the empty state routes nothing locally until the
    // user chooses projects again, rather than keeping routing off at every start.
    auto moved = set_damaged_file_aside(path);
    // Loading stops if the damaged file cannot be moved, because a store started empty would write
    // its next save to that same path.
    if (!moved) return PlatformError::io(moved.error().text());
    log::warn(log::kCoreTarget, "本机路由偏好文件无法读取，已移到一旁并从空偏好开始",
              {{"error", *damage}, {"moved_to", moved->string()}});
    aside = std::move(moved).value();
  }
  std::unique_ptr<RoutingPreferencesStore> store(new RoutingPreferencesStore(std::move(path), std::move(content)));
  store->set_aside_to_ = std::move(aside);
  return store;
}

Result<std::set<Uuid>, PlatformError> RoutingPreferencesStore::local_project_ids(const Uuid& account_id) const {
  auto guard = preferences_.read();
  if (guard.poisoned()) return PlatformError::routing_preferences(std::string(kReadLockBroken));
  // Accounts are matched as text in the form to_string gives, while project ids are compared as
  // Uuid values.
  auto it = guard->accounts.entries.find(account_id.to_string());
  // An account without an entry has no local projects; this is not an error, and the lookup adds
  // no entry.
  if (it == guard->accounts.entries.end()) return std::set<Uuid>{};
  return it->second.local_project_ids;
}

Result<bool, PlatformError> RoutingPreferencesStore::is_project_local(const Uuid& account_id, const Uuid& project_id) const {
  VURU_TRY(ids, local_project_ids(account_id));
  return ids.contains(project_id);
}

Result<std::set<Uuid>, PlatformError> RoutingPreferencesStore::set_project_local(const Uuid& account_id,
                                                                                const Uuid& project_id, bool enabled) {
  // Checked before the lock is taken, so a refused call changes neither memory nor file.
  if (account_id.is_nil() || project_id.is_nil())
    return PlatformError::routing_preferences("账号 ID 和项目 ID 不能是 Nil UUID");
  auto guard = preferences_.write();
  if (guard.poisoned()) return PlatformError::routing_preferences(std::string(kWriteLockBroken));
  // The index creates the entry for an account seen for the first time, even when the call only
  // disables a project. Repeating a call leaves the set as it was but still saves.
  auto& ids = guard->accounts.entries[account_id.to_string()].local_project_ids;
  if (enabled) {
    ids.insert(project_id);
  } else {
    ids.erase(project_id);
  }
  // ids refers into the guarded map, so the result is copied while the lock is held.
  std::set<Uuid> copy = ids;
  if (auto saved = save(*guard); !saved) return std::move(saved).error();
  return copy;
}

Result<std::set<Uuid>, PlatformError> RoutingPreferencesStore::retain_account_projects(const Uuid& account_id,
                                                                                      const std::set<Uuid>& known) {
  auto guard = preferences_.write();
  if (guard.poisoned()) return PlatformError::routing_preferences(std::string(kWriteLockBroken));
  auto& ids = guard->accounts.entries[account_id.to_string()].local_project_ids;
  // This only removes: with {a, b, c} stored and {b, d} known, {b} remains and d is not added. An
  // empty known set clears the account.
  std::erase_if(ids, [&](const Uuid& id) { return !known.contains(id); });
  std::set<Uuid> copy = ids;
  if (auto saved = save(*guard); !saved) return std::move(saved).error();
  return copy;
}

Result<void, PlatformError> RoutingPreferencesStore::save(const StoredRoutingPreferences& content) const {
  // A bare file name has no parent path and is refused before anything is written.
  if (!path_.has_parent_path()) return PlatformError::routing_preferences("本机路由偏好路径没有父目录");
  auto value = json::to_value(content);
  if (!value) return PlatformError::json(value.error().text());
  auto written = write_state_file(path_, json::pretty_text(*value));
  if (!written) return std::move(written).error();
  // The outer result tells whether the save worked; the inner value is present only when something
  // else had to be moved out of the way. The save still counts as a success then.
  if (*written) {
    log::warn(log::kCoreTarget, "本机路由偏好文件的位置上不是普通文件，已移到一旁后保存", {{"moved_to", (*written)->string()}});
    // Both callers still hold the write lock here, so a listener must not call back into this
    // store.
    if (set_aside_listener_) set_aside_listener_(**written);
  }
  return {};
}

}  // namespace vuru::core::local_routing
