/*
 * Keeps for each context the last processed event number, recent message ids and the domains still
 * to be refreshed, in memory and in one JSON file. Opening loads that file, or starts empty when
 * it is absent or unusable. From then on reads are answered from memory, and each change rewrites
 * the whole file under the mutex before it reports success. Events add pending domains through
 * record_processed_event; save_cursor takes finished ones out and returns what is left.
 */
#include "core/realtime/cursor_store.hpp"

#include <algorithm>
#include <cerrno>

#include "core/common/atomic_file.hpp"
#include "core/common/sha256.hpp"
#include "core/json/text_source.hpp"
#include "core/log/log.hpp"
#include "platform/data_folder.hpp"

namespace vuru::core::realtime {
namespace {

constexpr std::string_view kUnsupportedVersion = "不支持的 Realtime 游标存储版本";
constexpr std::string_view kNoParent = "Realtime 游标文件路径没有父目录";

// For failures that have no system error behind them: the error code stays empty and only the
// message tells the cause.
CoreError store_error(std::string_view message) { return IoError{std::error_code(), std::string(message)}; }
CoreError errno_error(int e, std::string_view what) {
  return IoError{std::error_code(e, std::generic_category()), std::string(what)};
}

// Compares the fields although the map key is derived from them. Loading does not recompute keys,
// so an entry in the file can sit under a key that does not belong to its fields.
bool same_identity(const StoredRealtimeCursor& c, const RealtimeCursorContext& ctx) {
  return c.environment_id == ctx.environment_id && c.api_origin == ctx.api_origin && c.user_id == ctx.user_id &&
         c.device_id == ctx.device_id && c.protocol_version == ctx.protocol_version;
}

// Copies only the identity; the event number, recent ids and pending domains keep their default
// values.
StoredRealtimeCursor fresh_cursor(const RealtimeCursorContext& ctx) {
  StoredRealtimeCursor c;
  c.environment_id = ctx.environment_id;
  c.api_origin = ctx.api_origin;
  c.user_id = ctx.user_id;
  c.device_id = ctx.device_id;
  c.protocol_version = ctx.protocol_version;
  return c;
}

// Each domain once, in the fixed order.
std::vector<RealtimeRefreshDomain> normalised(const std::vector<RealtimeRefreshDomain>& domains) {
  std::vector<RealtimeRefreshDomain> out;
  // Walking the fixed list and not the input gives the order and removes repeats in one pass.
  for (const auto d : kAllRefreshDomains)
    if (std::find(domains.begin(), domains.end(), d) != domains.end()) out.push_back(d);
  return out;
}

// Quotes and escapes through the JSON writer. If the writer fails, an empty JSON string takes the
// text's place, so the document around it stays well formed.
std::string cursor_string(std::string_view text) {
  auto written = json::to_text(std::string(text));
  return written ? std::move(written).value() : std::string("\"\"");
}

// `write` must return finished JSON for one item, since nothing is escaped here. Items stand two
// spaces deeper than `indent`, and the closing bracket stands at `indent`.
template <class T, class Write>
void write_array(std::string& out, const std::vector<T>& items, std::string_view indent, Write write) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += indent;
    out += "  ";
    out += write(items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += indent;
  out += "]";
}

}  // namespace

std::string cursor_key(const RealtimeCursorContext& c) {
  // The line breaks keep neighbouring fields apart: without them "ab" + "c" and "a" + "bc" would
  // give the same key. A change to the order, the separator or the fields makes entries already on
  // disk unfindable.
  const std::string joined = c.environment_id + "\n" + c.api_origin + "\n" + c.user_id.to_string() + "\n" +
                             c.device_id.to_string() + "\n" + std::to_string(c.protocol_version);
  return sha256_hex(joined);
}

// Builds the text by hand with a fixed member order and layout. The member names must stay in step
// with what deserialize_cursors reads back.
std::string serialize_cursors(const StoredRealtimeCursors& content) {
  std::string out = "{\n  \"schema_version\": " + std::to_string(content.schema_version) + ",\n  \"contexts\": ";
  if (content.contexts.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [key, c] : content.contexts) {
      out += "    " + cursor_string(key) + ": {\n";
      out += "      \"environment_id\": " + cursor_string(c.environment_id) + ",\n";
      out += "      \"api_origin\": " + cursor_string(c.api_origin) + ",\n";
      out += "      \"user_id\": \"" + c.user_id.to_string() + "\",\n";
      out += "      \"device_id\": \"" + c.device_id.to_string() + "\",\n";
      out += "      \"protocol_version\": " + std::to_string(c.protocol_version) + ",\n";
      out += "      \"last_processed_event_id\": " + std::to_string(c.last_processed_event_id) + ",\n";
      out += "      \"recent_message_ids\": ";
      write_array(out, c.recent_message_ids, "      ", [](const Uuid& id) { return "\"" + id.to_string() + "\""; });
      out += ",\n      \"pending_refresh_domains\": ";
      write_array(out, c.pending_refresh_domains, "      ",
                  [](RealtimeRefreshDomain d) { return "\"" + std::string(domain_name(d)) + "\""; });
      out += "\n    }";
      out += ++i < content.contexts.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

// Accepts the two top-level members in either order and skips unknown ones, but refuses a repeated
// or missing one. Any failure discards everything read so far, so a caller gets either the whole
// content or an error.
CoreResult<StoredRealtimeCursors> deserialize_cursors(std::string_view text) {
  json::TextSource src(text);
  auto fail = [&](json::Error e) -> CoreResult<StoredRealtimeCursors> { return CoreError(src.fix_position(std::move(e))); };
  if (auto r = src.begin_object("struct StoredRealtimeCursors"); !r) return fail(r.error());
  // Empty until the member has been read, which is how a repeated member and a missing one are
  // both noticed.
  std::optional<std::uint32_t> version;
  std::optional<std::map<std::string, StoredRealtimeCursor>> contexts;
  while (true) {
    auto key = src.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    const std::string name(**key);
    if (name == "schema_version") {
      if (version) return fail(json::Error{"duplicate field `schema_version`"});
      auto v = json::read<std::uint32_t>(src);
      if (!v) return fail(v.error());
      version = *v;
    } else if (name == "contexts") {
      if (contexts) return fail(json::Error{"duplicate field `contexts`"});
      if (auto r = src.begin_object("a map"); !r) return fail(r.error());
      std::map<std::string, StoredRealtimeCursor> read;
      while (true) {
        auto ck = src.next_key();
        if (!ck) return fail(ck.error());
        if (!*ck) break;
        std::string cursor_name(**ck);
        // Without this test emplace would silently keep the first of two entries with the same
        // key.
        if (read.contains(cursor_name)) return fail(json::Error{"duplicate field `" + cursor_name + "`"});
        auto cursor = json::read<StoredRealtimeCursor>(src);
        if (!cursor) return fail(cursor.error());
        // The file may list domains in another order or more than once; the rest of the store
        // works with the normalised form.
        cursor->pending_refresh_domains = normalised(cursor->pending_refresh_domains);
        read.emplace(std::move(cursor_name), std::move(cursor).value());
      }
      if (auto r = src.end_object(); !r) return fail(r.error());
      contexts = std::move(read);
    } else if (auto r = src.skip(); !r) {
      return fail(r.error());
    }
  }
  if (auto r = src.end_object(); !r) return fail(r.error());
  if (auto r = src.finish(); !r) return fail(r.error());
  if (!version) return fail(json::Error{"missing field `schema_version`"});
  if (!contexts) return fail(json::Error{"missing field `contexts`"});
  // Checked last because the version may follow the contexts in the text. A file of another
  // version whose contexts have a different shape therefore fails earlier, with a reading error.
  if (*version != 1) return store_error(kUnsupportedVersion);
  return StoredRealtimeCursors{1, std::move(*contexts)};
}

CoreResult<std::filesystem::path> RealtimeCursorStore::default_path() {
  auto folder = platform::vuru_data_folder();
  if (!folder) return CoreError::invalid_config("无法确定本机数据目录：LOCALAPPDATA、XDG_DATA_HOME 与 HOME 均未设置");
  return *folder / "realtime" / "cursors-v1.json";
}

CoreResult<std::shared_ptr<RealtimeCursorStore>> RealtimeCursorStore::open() {
  VURU_TRY(path, default_path());
  return open_at(std::move(path));
}

// Has three outcomes. A missing file gives an empty store, a regular file that cannot be read
// fails the call, and unusable content or something other than a regular file is moved aside and
// replaced by an empty store.
CoreResult<std::shared_ptr<RealtimeCursorStore>> RealtimeCursorStore::open_at(std::filesystem::path path) {
  auto text = read_whole_file(path);
  std::string why;
  if (!text) {
    // Nothing is created on disk here; the file appears with the first write.
    if (text.error().code == std::errc::no_such_file_or_directory) {
      return std::make_shared<RealtimeCursorStore>(std::move(path), StoredRealtimeCursors{});
    }
    // The start fails on this: the text names the file and the system's reason.
    if (!is_not_a_regular_file(text.error())) {
      return IoError{text.error().code, "无法读取 Realtime 游标文件 " + path.string() + "：" + text.error().code.message(),
                     path.string()};
    }
    why = text.error().message;
  } else {
    auto content = deserialize_cursors(*text);
    if (content) return std::make_shared<RealtimeCursorStore>(std::move(path), std::move(content).value());
    why = content.error().display();
  }
  // What this build cannot use (a damaged file, a folder in its place) is kept for inspection
  // under another name; the store starts empty and the next hello marks every domain pending.
  auto aside = set_damaged_file_aside(path);
  // Fails instead of starting empty, because the next write would go to the path where the
  // unusable file still lies.
  if (!aside) return errno_error(aside.error().code.value(), "无法移走无法读取的 Realtime 游标文件");
  log::warn(log::kCoreTarget, "Realtime 游标文件无法读取，已移到一旁并从空游标开始",
            {{"error", why}, {"moved_to", aside->string()}});
  auto store = std::make_shared<RealtimeCursorStore>(std::move(path), StoredRealtimeCursors{});
  // The path is moved out only now because the log entry above still needed it.
  store->set_aside_to_ = std::move(aside).value();
  return store;
}

// An unknown context, or an entry whose identity differs, gives a default reading and not an
// error. Nothing is added to the store.
CoreResult<CursorReading> RealtimeCursorStore::read_cursor(const RealtimeCursorContext& context) const {
  std::lock_guard lock(mutex_);
  const auto found = content_.contexts.find(cursor_key(context));
  if (found == content_.contexts.end() || !same_identity(found->second, context)) return CursorReading{};
  return CursorReading{found->second.pending_refresh_domains, found->second.last_processed_event_id};
}

// Records one event and tells whether it was new. With the last number at 10, event 12 with an
// unseen message id is new and moves the number to 12. Event 11 arriving afterwards is not new:
// its domains are not added and the number stays at 12.
CoreResult<RecordOutcome> RealtimeCursorStore::record_processed_event(const RealtimeCursorContext& context,
                                                                      const RealtimeBusinessEvent& event,
                                                                      const std::vector<RealtimeRefreshDomain>& domains) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched; the fresh cursor is used only when the key is
  // absent.
  auto [it, inserted] = content_.contexts.try_emplace(cursor_key(context), fresh_cursor(context));
  StoredRealtimeCursor& cursor = it->second;
  // An entry of another identity is started over, so that its event number cannot make this
  // context's events look old.
  if (!same_identity(cursor, context)) cursor = fresh_cursor(context);
  const auto& recent = cursor.recent_message_ids;
  bool is_new = std::find(recent.begin(), recent.end(), event.message_id) == recent.end() &&
                event.event_id > cursor.last_processed_event_id;
  if (is_new) {
    cursor.recent_message_ids.push_back(event.message_id);
    // The oldest ids stand at the front and are dropped first. Usually the excess is one, but
    // loading does not shorten the list, so a file with a longer list can make it larger.
    if (cursor.recent_message_ids.size() > kRecentMessageIdLimit) {
      const auto excess = cursor.recent_message_ids.size() - kRecentMessageIdLimit;
      cursor.recent_message_ids.erase(cursor.recent_message_ids.begin(),
                                      cursor.recent_message_ids.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    // Domains still pending from earlier events are kept, and normalising the joined list removes
    // the overlap.
    auto merged = cursor.pending_refresh_domains;
    merged.insert(merged.end(), domains.begin(), domains.end());
    cursor.pending_refresh_domains = normalised(merged);
  }
  // Runs for events that are not new as well: a known message id under a higher event number still
  // moves the number forward, and a lower number never moves it back.
  cursor.last_processed_event_id = std::max(cursor.last_processed_event_id, event.event_id);
  const std::uint64_t last = cursor.last_processed_event_id;
  if (auto w = write_locked(); !w) return std::move(w).error();
  return RecordOutcome{last, is_new};
}

// Replaces the pending list with the full one and raises the event number if `event_id` is higher.
// The recent message ids stay, so messages already recorded are still recognised.
CoreResult<void> RealtimeCursorStore::mark_all_domains_pending(const RealtimeCursorContext& context,
                                                               std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = content_.contexts.try_emplace(cursor_key(context), fresh_cursor(context));
  it->second.pending_refresh_domains.assign(kAllRefreshDomains.begin(), kAllRefreshDomains.end());
  it->second.last_processed_event_id = std::max(it->second.last_processed_event_id, event_id);
  return write_locked();
}

// Removes `domains` from the context's pending list; it does not store them as the new list. With
// A, B and C pending, passing B leaves A and C. An unknown context is not created, though the file
// is still written.
CoreResult<CursorReading> RealtimeCursorStore::save_cursor(const RealtimeCursorContext& context,
                                                           const std::vector<RealtimeRefreshDomain>& domains) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = content_.contexts.find(cursor_key(context)); found != content_.contexts.end()) {
      auto& pending = found->second.pending_refresh_domains;
      std::erase_if(pending, [&](RealtimeRefreshDomain d) {
        return std::find(domains.begin(), domains.end(), d) != domains.end();
      });
    }
    if (auto w = write_locked(); !w) return std::move(w).error();
  }
  // read_cursor takes the mutex itself, so the block above must have released it first. Another
  // thread may change the cursor in between, and the reading then shows that later state.
  return read_cursor(context);
}

// The caller must hold mutex_, since content_ is read here without locking. The whole content is
// written each time, not just the changed context.
CoreResult<void> RealtimeCursorStore::write_locked() const {
  const auto folder = path_.parent_path();
  // A bare file name such as "cursors.json" has an empty parent path and is refused before
  // anything is created on disk.
  if (folder.empty()) return store_error(kNoParent);
  if (const auto ec = platform::create_private_folder(folder)) return errno_error(ec.value(), "无法创建 Realtime 游标目录");
  auto written = replace_record_file_durably(path_, serialize_cursors(content_));
  if (!written) return errno_error(written.error().code.value(), "无法替换 Realtime 游标文件");
  // A successful write may carry a path: the place to which something other than a regular file
  // was moved to make room.
  if (*written) {
    log::warn(log::kCoreTarget, "Realtime 游标文件的位置上不是普通文件，已移到一旁并重新写入",
              {{"path", path_.string()}, {"moved_to", (*written)->string()}});
    // Called while the caller still holds mutex_, so the listener must not call back into a method
    // of this store that locks it.
    if (set_aside_listener_) set_aside_listener_(**written);
  }
  return {};
}

}  // namespace vuru::core::realtime
