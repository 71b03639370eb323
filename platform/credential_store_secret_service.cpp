#include "platform/credential_store_secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>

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

StoreError unavailable(const GError* error) {
  std::string message = "系统密钥环服务（Secret Service）不可用";
  if (error != nullptr && error->message != nullptr) message += std::string("：") + error->message;
  return {StoreErrorKind::unavailable, std::move(message)};
}

constexpr std::string_view kLocked = "系统密钥环已锁定，未能解锁（解锁提示被取消或解锁失败）";

StoreError locked(const GError* error = nullptr) {
  std::string message(kLocked);
  if (error != nullptr && error->message != nullptr) message += std::string("：") + error->message;
  return {StoreErrorKind::locked, std::move(message)};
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

// Unlocks the default collection when it is locked, through the provider's prompt (this blocks
// until the user answers it). A dismissed or failed unlock is StoreErrorKind::locked. A locked
// collection may keep its items out of a search, so no request goes on while it stays locked.
Result<void, StoreError> unlock_default_collection(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return std::move(collection).error();
  if (!*collection || secret_collection_get_locked(collection->get()) == FALSE) return {};
  GList objects{collection->get(), nullptr, nullptr};
  GList* raw_unlocked = nullptr;
  GError* raw_error = nullptr;
  const gint count = secret_service_unlock_sync(service, &objects, nullptr, &raw_unlocked, &raw_error);
  const ObjectListPtr unlocked(raw_unlocked);
  ErrorPtr error(raw_error);
  if (error) {
    const StoreError failed = failure("解锁系统密钥环失败", error.get());
    return failed.kind == StoreErrorKind::unavailable ? failed : locked(error.get());
  }
  if (count <= 0) return locked();
  return {};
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

Result<std::optional<std::string>, StoreError> SecretServiceCredentialStore::read_entry(std::string_view service,
                                                                                        std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto item = request_for(service, entry);
  if (!item) return std::move(item).error();
  GError* raw_error = nullptr;
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  const ObjectListPtr items(secret_service_search_sync(item->service.get(), &credential_schema(),
                                                       item->attributes.get(), flags, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return failure("读取系统密钥环中的凭证失败", error.get());
  auto secret = secret_of(items.get());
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
