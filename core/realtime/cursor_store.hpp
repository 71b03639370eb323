#pragma once
// The realtime cursor store: per context (environment, API origin, user, device, protocol
// version) the last processed event id, the recently seen message ids and the refresh domains
// still to re-read. The content lives in memory behind one mutex, held through each file write;
// the file realtime/cursors-v1.json under the data folder is rewritten after every change (a
// temporary file, fsync, rename over the target, fsync of the folder) and read once at open.
//
// A file that cannot be decoded or names another schema version, and a folder or other entry in
// the file's place, is moved aside as cursors-v1.json.corrupt-<UTC time> and the store starts
// empty, so start-up is never blocked.
// Operations are synchronous; callers on the event loop run them on a blocking thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/realtime/events.hpp"

namespace vuru::core::realtime {

inline constexpr std::size_t kRecentMessageIdLimit = 2048;

struct RealtimeCursorContext {
  std::string environment_id;
  std::string api_origin;
  Uuid user_id;
  Uuid device_id;
  std::uint32_t protocol_version = kProtocolVersion;
  friend bool operator==(const RealtimeCursorContext&, const RealtimeCursorContext&) = default;
};

// SHA-256 hex of the five fields joined by line feeds.
std::string cursor_key(const RealtimeCursorContext& context);

struct StoredRealtimeCursor {
  std::string environment_id;
  std::string api_origin;
  Uuid user_id;
  Uuid device_id;
  std::uint32_t protocol_version = 0;
  std::uint64_t last_processed_event_id = 0;
  std::vector<Uuid> recent_message_ids;                      // oldest first
  std::vector<RealtimeRefreshDomain> pending_refresh_domains;  // fixed domain order, each once

  static constexpr std::string_view json_name = "StoredRealtimeCursor";
  static constexpr auto json_fields = json::fields(
      json::field("environment_id", &StoredRealtimeCursor::environment_id),
      json::field("api_origin", &StoredRealtimeCursor::api_origin),
      json::field("user_id", &StoredRealtimeCursor::user_id),
      json::field("device_id", &StoredRealtimeCursor::device_id),
      json::field("protocol_version", &StoredRealtimeCursor::protocol_version),
      json::field("last_processed_event_id", &StoredRealtimeCursor::last_processed_event_id),
      json::field("recent_message_ids", &StoredRealtimeCursor::recent_message_ids),
      json::field("pending_refresh_domains", &StoredRealtimeCursor::pending_refresh_domains));
};

struct StoredRealtimeCursors {
  std::uint32_t schema_version = 1;
  std::map<std::string, StoredRealtimeCursor> contexts;  // by key, byte order
};

// The pretty-printed file text (two-space indent, LF, no final line feed).
std::string serialize_cursors(const StoredRealtimeCursors& content);
// Json for undecodable text; Io "不支持的 Realtime 游标存储版本" for another schema version.
CoreResult<StoredRealtimeCursors> deserialize_cursors(std::string_view text);

struct CursorReading {
  std::vector<RealtimeRefreshDomain> pending_refresh_domains;
  std::uint64_t last_processed_event_id = 0;
};

struct RecordOutcome {
  std::uint64_t last_processed_event_id = 0;
  bool is_new = false;
};

class RealtimeCursorStore {
 public:
  // realtime/cursors-v1.json under platform::vuru_data_folder().
  static CoreResult<std::filesystem::path> default_path();
  static CoreResult<std::shared_ptr<RealtimeCursorStore>> open();
  static CoreResult<std::shared_ptr<RealtimeCursorStore>> open_at(std::filesystem::path path);

  CoreResult<CursorReading> read_cursor(const RealtimeCursorContext& context) const;
  CoreResult<RecordOutcome> record_processed_event(const RealtimeCursorContext& context,
                                                   const RealtimeBusinessEvent& event,
                                                   const std::vector<RealtimeRefreshDomain>& domains);
  CoreResult<void> mark_all_domains_pending(const RealtimeCursorContext& context, std::uint64_t event_id);
  CoreResult<CursorReading> save_cursor(const RealtimeCursorContext& context,
                                        const std::vector<RealtimeRefreshDomain>& domains);

  const std::filesystem::path& path() const noexcept { return path_; }
  // Where the entry found at open was set aside; none when it was sound or missing.
  const std::optional<std::filesystem::path>& set_aside_to() const noexcept { return set_aside_to_; }
  // Called, on the writing thread and under the store's lock, with where a write set aside a
  // folder or other entry that had come to stand in the file's place (the write then went on).
  // Set once, before the first write.
  void set_set_aside_listener(std::function<void(const std::filesystem::path& aside)> listener) {
    set_aside_listener_ = std::move(listener);
  }

  explicit RealtimeCursorStore(std::filesystem::path path, StoredRealtimeCursors content)
      : path_(std::move(path)), content_(std::move(content)) {}

 private:
  CoreResult<void> write_locked() const;

  std::filesystem::path path_;
  std::optional<std::filesystem::path> set_aside_to_;
  std::function<void(const std::filesystem::path&)> set_aside_listener_;
  mutable std::mutex mutex_;
  StoredRealtimeCursors content_;
};

}  // namespace vuru::core::realtime
