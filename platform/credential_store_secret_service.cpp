#include "platform/credential_store_secret_service.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vuru::platform {
namespace {

const SecretSchema& credential_schema() {
  static const SecretSchema schema = {
      "com.vexlin.vuru.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// True for the D-Bus failures that mean nobody is there to answer, as opposed to a provider that
// answered with an error.
bool means_unreachable(const GError& error) {
  if (error.domain == G_IO_ERROR) return error.code == G_IO_ERROR_CLOSED;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

constexpr std::string_view kUnavailable = "系统密钥环服务（Secret Service）不可用";

StoreError unavailable(const GError* error) {
  std::string message(kUnavailable);
  if (error != nullptr && error->message != nullptr) message += std::string("：") + error->message;
  return {StoreErrorKind::unavailable, std::move(message)};
}

StoreError unavailable(std::string_view reason) {
  return {StoreErrorKind::unavailable, std::string(kUnavailable) + "：" + std::string(reason)};
}

constexpr std::string_view kLocked = "系统密钥环已锁定，未能解锁（解锁提示被取消或解锁失败）";

StoreError locked(const GError* error = nullptr) {
  std::string message(kLocked);
  if (error != nullptr && error->message != nullptr) message += std::string("：") + error->message;
  return {StoreErrorKind::locked, std::move(message)};
}

StoreError locked_because(std::string_view reason) {
  return {StoreErrorKind::locked, std::string(kLocked) + "：" + std::string(reason)};
}

StoreError failure(std::string_view what, const GError* error) {
  if (error != nullptr && means_unreachable(*error)) return unavailable(error);
  if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return locked(error);
  std::string message(what);
  if (error != nullptr && error->message != nullptr) message += std::string("：") + error->message;
  return {StoreErrorKind::failed, std::move(message)};
}

Result<ServicePtr, StoreError> connect() {
  GError* raw_error = nullptr;
  // Returns the process-wide instance; the session is opened now so that a missing provider shows
  // up here as unavailable rather than later as a failed transfer.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (service == nullptr) return unavailable(error.get());
  return ServicePtr(service);
}

// The collection every entry is written to, or nothing when the provider has none yet (the first
// write makes it). A fresh proxy each time, so its lock state is the provider's current one.
Result<CollectionPtr, StoreError> default_collection(SecretService* service) {
  GError* raw_error = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                           nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return failure("查找系统密钥环的默认集合失败", error.get());
  return collection;
}

// The unlock prompts this process waits on, and whether it is stopping (stop_secret_service_prompts).
// Process-wide, as libsecret's connection to the service is.
struct PromptWaits {
  std::mutex mutex;
  std::vector<GMainContext*> contexts;  // the contexts of the waits under way, each with a reference
  std::atomic<bool> is_stopping{false};
};

PromptWaits& prompt_waits() {
  static auto* waits = new PromptWaits;  // never destroyed: a wait may still end during exit
  return *waits;
}

// What one unlock has come to. Shared with libsecret's callbacks, which may outlive the wait.
struct UnlockOutcome {
  bool is_done = false;
  bool has_vanished = false;  // the service's name lost its owner
  gint unlocked_count = 0;
  ErrorPtr error;
};
using SharedOutcome = std::shared_ptr<UnlockOutcome>;

void release_outcome(gpointer data) { delete static_cast<SharedOutcome*>(data); }

void on_unlocked(GObject* service, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<SharedOutcome*>(data);
  GList* raw_unlocked = nullptr;
  GError* raw_error = nullptr;
  (*outcome)->unlocked_count = secret_service_unlock_finish(SECRET_SERVICE(service), result, &raw_unlocked, &raw_error);
  const ObjectListPtr unlocked(raw_unlocked);
  (*outcome)->error.reset(raw_error);
  (*outcome)->is_done = true;
  release_outcome(outcome);
}

void on_service_vanished(GDBusConnection*, const gchar*, gpointer data) {
  (*static_cast<SharedOutcome*>(data))->has_vanished = true;
}

// Registers the running wait on `context` with the process, so that a stop wakes it.
class RegisteredWait {
 public:
  explicit RegisteredWait(GMainContext* context) : context_{context} {
    std::lock_guard lock(prompt_waits().mutex);
    prompt_waits().contexts.push_back(g_main_context_ref(context));
  }
  ~RegisteredWait() {
    auto& waits = prompt_waits();
    std::lock_guard lock(waits.mutex);
    waits.contexts.erase(std::find(waits.contexts.begin(), waits.contexts.end(), context_));
    g_main_context_unref(context_);
  }
  RegisteredWait(const RegisteredWait&) = delete;
  RegisteredWait& operator=(const RegisteredWait&) = delete;

 private:
  GMainContext* context_;
};

constexpr std::string_view kServiceVanished = "解锁提示打开期间密钥环服务已退出";
constexpr std::string_view kStopping = "客户端正在退出，不再等待解锁提示";

// Unlocks the objects through the provider's prompt, which may stay open as long as the user
// leaves it. libsecret's own wait ends only when the prompt completes, and never when the provider
// dies while it is open; so the call runs on a context of this wait's own, which also ends when
// the service's name loses its owner (unavailable) or the process stops (locked).
//
// A prompt that is still open when the wait ends is left to the user rather than dismissed:
// gnome-keyring 42 aborts on the Dismiss of an open unlock prompt (an assertion in its
// perform_next_unlock), which would lock every collection of the session. The abandoned call
// keeps the context and a few bytes until the process ends.
Result<void, StoreError> unlock_objects(SecretService* service, GList* objects) {
  auto& waits = prompt_waits();
  if (waits.is_stopping) return locked_because(kStopping);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto outcome = std::make_shared<UnlockOutcome>();
  {
    const RegisteredWait registered(context);
    // Watched before the call, so that a provider that is already gone ends the wait at once.
    const guint watch = g_bus_watch_name_on_connection(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
        G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, &on_service_vanished, new SharedOutcome(outcome), &release_outcome);
    secret_service_unlock(service, objects, nullptr, &on_unlocked, new SharedOutcome(outcome));
    while (!outcome->is_done && !outcome->has_vanished && !waits.is_stopping) g_main_context_iteration(context, TRUE);
    g_bus_unwatch_name(watch);
    // The watch's release is queued on the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!outcome->is_done) {
    if (outcome->has_vanished) return unavailable(kServiceVanished);
    return locked_because(kStopping);
  }
  if (outcome->error) {
    const StoreError failed = failure("解锁系统密钥环失败", outcome->error.get());
    return failed.kind == StoreErrorKind::unavailable ? failed : locked(outcome->error.get());
  }
  if (outcome->unlocked_count <= 0) return locked();
  return {};
}

// Unlocks the default collection when it is locked. A dismissed or failed unlock is
// StoreErrorKind::locked. A locked collection may keep its items out of a search, so no request
// goes on while it stays locked.
Result<void, StoreError> unlock_default_collection(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return std::move(collection).error();
  if (!*collection || secret_collection_get_locked(collection->get()) == FALSE) return {};
  GList objects{collection->get(), nullptr, nullptr};
  return unlock_objects(service, &objects);
}

// The attributes that find the item of (service, entry). The names hold no NUL (checked by
// CredentialStore), so their C strings are complete.
AttributesPtr attributes_of(std::string_view service, std::string_view entry) {
  const std::string service_text(service);
  const std::string entry_text(entry);
  return AttributesPtr(secret_attributes_build(&credential_schema(), "service", service_text.c_str(), "entry",
                                               entry_text.c_str(), nullptr));
}

// What every request about one item starts from: the connection, and the attributes that find it.
struct ItemRequest {
  ServicePtr service;
  AttributesPtr attributes;
};

// Connects and unlocks the default collection first: every request reads or changes an item that
// may be in it.
Result<ItemRequest, StoreError> request_for(std::string_view service, std::string_view entry) {
  auto connection = connect();
  if (!connection) return std::move(connection).error();
  if (auto unlocked = unlock_default_collection(connection->get()); !unlocked) return std::move(unlocked).error();
  return ItemRequest{std::move(*connection), attributes_of(service, entry)};
}

// The items that match, their secrets loaded. Matches found locked are unlocked through the
// prompt (the same bounded wait as the collection's) and searched for again.
Result<ObjectListPtr, StoreError> search_unlocked(SecretService* service, GHashTable* attributes) {
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  const auto search = [&]() -> Result<ObjectListPtr, StoreError> {
    GError* raw_error = nullptr;
    ObjectListPtr items(secret_service_search_sync(service, &credential_schema(), attributes, flags, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return failure("读取系统密钥环中的凭证失败", error.get());
    return items;
  };
  auto items = search();
  if (!items) return items;
  GList* locked_items = nullptr;
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data)) != FALSE) locked_items = g_list_prepend(locked_items, at->data);
  }
  if (locked_items == nullptr) return items;
  auto unlocked = unlock_objects(service, locked_items);
  g_list_free(locked_items);  // the items belong to `items`
  if (!unlocked) return std::move(unlocked).error();
  return search();
}

// The secret of the first item found that could be read. Every match found is unlocked first; a
// match that stays locked or whose secret does not come is an error, never "no entry".
Result<std::optional<std::string>, StoreError> secret_of(GList* items) {
  bool any_locked = false;
  bool any_unread = false;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item) != FALSE) {
      any_locked = true;
      continue;
    }
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      any_unread = true;
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>{std::string(bytes, length)};
  }
  if (any_locked) return locked();
  if (any_unread) return StoreError{StoreErrorKind::failed, "读取系统密钥环中的凭证失败：凭证内容无法取得"};
  return std::optional<std::string>{};
}

}  // namespace

void stop_secret_service_prompts() {
  auto& waits = prompt_waits();
  std::lock_guard lock(waits.mutex);
  waits.is_stopping = true;
  for (GMainContext* context : waits.contexts) g_main_context_wakeup(context);
}

Result<std::optional<std::string>, StoreError> SecretServiceCredentialStore::read_entry(std::string_view service,
                                                                                        std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto item = request_for(service, entry);
  if (!item) return std::move(item).error();
  auto items = search_unlocked(item->service.get(), item->attributes.get());
  if (!items) return std::move(items).error();
  auto secret = secret_of(items->get());
  if (!secret || secret->has_value()) return secret;
  // Nothing found counts only while the collection is unlocked: it may have been locked since.
  auto collection = default_collection(item->service.get());
  if (!collection) return std::move(collection).error();
  if (*collection && secret_collection_get_locked(collection->get()) != FALSE) return locked();
  return secret;
}

Result<void, StoreError> SecretServiceCredentialStore::write_entry(std::string_view service, std::string_view entry,
                                                                   std::string_view secret) {
  std::lock_guard lock(mutex_);
  auto item = request_for(service, entry);
  if (!item) return std::move(item).error();
  const std::string label = std::string(entry) + "." + std::string(service);
  // secret_value_new copies the bytes into the provider session's protected memory.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  // Storing under attributes that match an existing item replaces that item's secret.
  const gboolean stored = secret_service_store_sync(item->service.get(), &credential_schema(),
                                                    item->attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!stored) return failure("写入系统密钥环中的凭证失败", error.get());
  return {};
}

Result<bool, StoreError> SecretServiceCredentialStore::remove_entry(std::string_view service,
                                                                    std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto item = request_for(service, entry);
  if (!item) return std::move(item).error();
  GError* raw_error = nullptr;
  // FALSE without an error means that no item matched.
  const gboolean removed = secret_service_clear_sync(item->service.get(), &credential_schema(),
                                                     item->attributes.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return failure("删除系统密钥环中的凭证失败", error.get());
  return removed != FALSE;
}

}  // namespace vuru::platform
