/*
 * Exercises the cursor store against real files. Each test has a directory of its own, opens a
 * store on a path inside it, and checks both the readings the calls return and what lies on disk.
 * Tests about loading must write the file before they open the store, and a second open on the
 * same path plays the part of a restart.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/sha256.hpp"
#include "core/realtime/cursor_store.hpp"

namespace vuru::core::realtime {
namespace {

namespace fs = std::filesystem;

// The text must parse, since a failed result has no value to take.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

// Built anew on each call, so the tests also show that a cursor is found by the values of its
// context and not by the object passed.
RealtimeCursorContext context_a() {
  return {"prod", "https://api.example.test/", uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a20"),
          uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a21"), 1};
}

// The event id is compared with the cursor and the message id with the remembered messages, so
// callers vary the two separately. Fields not set here keep their defaults.
RealtimeBusinessEvent event(std::uint64_t id, std::string_view message,
                            RealtimeEventType type = RealtimeEventType::webhook_inbox_item_received) {
  RealtimeBusinessEvent e;
  e.event_id = id;
  e.message_id = uuid(message);
  e.event_type = type;
  return e;
}

// Binary mode keeps the bytes as stored, for the exact comparison with the golden text. A file
// that can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CursorStoreTest : public ::testing::Test {
 protected:
  // Only the paths are made here, not the directories: a test that plants a file must create the
  // parent first, while the others leave that to the store. The random name keeps parallel runs
  // apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vuru-cursor-" + Uuid::v4().value().to_string());
    path_ = dir_ / "realtime" / "cursors-v1.json";
  }
  // remove_all accepts a missing directory, so a test that never wrote anything also ends well.
  void TearDown() override { fs::remove_all(dir_); }
  std::shared_ptr<RealtimeCursorStore> open() { return RealtimeCursorStore::open_at(path_).value(); }

  fs::path dir_;
  fs::path path_;
};

// The fields are joined by newlines, with none after the last, and the version is written in
// decimal. Another order or separator would give other keys, and cursors already on disk would no
// longer be found.
TEST_F(CursorStoreTest, KeyIsSha256OfTheFiveFields) {
  EXPECT_EQ(cursor_key(context_a()),
            sha256_hex("prod\nhttps://api.example.test/\n0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a20\n"
                       "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a21\n1"));
}

TEST_F(CursorStoreTest, RecordsEventsAndWritesTheGolden) {
  auto store = open();
  // An unknown context reads as cursor 0, and reading alone creates no file.
  EXPECT_EQ(store->read_cursor(context_a())->last_processed_event_id, 0u);
  EXPECT_FALSE(fs::exists(path_));

  const auto d = std::vector{RealtimeRefreshDomain::webhooks};
  auto first = store->record_processed_event(context_a(), event(3, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a30"), d);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_new);
  // The same message again, with a higher id: not new, but the cursor rises.
  auto again = store->record_processed_event(context_a(), event(5, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a30"),
                                             {RealtimeRefreshDomain::project_tree});
  // The message id decides here: 5 is above the cursor 3, but the message is already remembered.
  // The cursor still takes the higher id.
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->last_processed_event_id, 5u);
  // A fresh message at or below the cursor: not new either.
  EXPECT_FALSE(store->record_processed_event(context_a(), event(4, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a31"), d)->is_new);
  EXPECT_TRUE(store->record_processed_event(context_a(), event(6, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a32"),
                                            {RealtimeRefreshDomain::project_tree})->is_new);

  // The outcome of the four events: the cursor is 6, and message ...1f31 is absent because event 4
  // came below cursor 5 and was not remembered. Messages stand in order of arrival. The pending
  // domains are the union over the events, with project_tree first although webhooks came first.
  const std::string golden = "{\n"
                             "  \"schema_version\": 1,\n"
                             "  \"contexts\": {\n"
                             "    \"" + cursor_key(context_a()) + "\": {\n"
                             "      \"environment_id\": \"prod\",\n"
                             "      \"api_origin\": \"https://api.example.test/\",\n"
                             "      \"user_id\": \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a20\",\n"
                             "      \"device_id\": \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a21\",\n"
                             "      \"protocol_version\": 1,\n"
                             "      \"last_processed_event_id\": 6,\n"
                             "      \"recent_message_ids\": [\n"
                             "        \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a30\",\n"
                             "        \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a32\"\n"
                             "      ],\n"
                             "      \"pending_refresh_domains\": [\n"
                             "        \"project_tree\",\n"
                             "        \"webhooks\"\n"
                             "      ]\n"
                             "    }\n"
                             "  }\n"
                             "}";
  // The comparison is byte for byte, so member order, two-space indentation and the missing final
  // newline are all part of the format.
  EXPECT_EQ(read_file(path_), golden);
  EXPECT_FALSE(fs::exists(path_.parent_path() / "cursors-v1.json.tmp"));

  // A second run reads what the first wrote.
  auto reopened = open();
  auto reading = reopened->read_cursor(context_a()).value();
  EXPECT_EQ(reading.last_processed_event_id, 6u);
  EXPECT_EQ(reading.pending_refresh_domains.size(), 2u);
  // The domains passed to save_cursor are those to take off the pending list, so project_tree is
  // what remains.
  auto cleared = reopened->save_cursor(context_a(), {RealtimeRefreshDomain::webhooks}).value();
  EXPECT_EQ(cleared.pending_refresh_domains, std::vector{RealtimeRefreshDomain::project_tree});
}

// A temporary file left at the old fixed name (by an earlier version, or planted) lends the saved
// file neither its mode nor, as a link, its target.
TEST_F(CursorStoreTest, SavesAPrivateFileWhateverLiesBesideIt) {
  fs::create_directories(path_.parent_path());
  const fs::path leftover = path_.parent_path() / "cursors-v1.json.tmp";
  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  // The link leads to a file with mode 0644, so writing through it would change "keep", and taking
  // over its mode would show up in the check for 0600.
  fs::create_symlink(elsewhere, leftover);
  ::chmod(elsewhere.c_str(), 0644);
  auto store = open();
  ASSERT_TRUE(store->record_processed_event(context_a(), event(3, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a30"),
                                            {RealtimeRefreshDomain::webhooks}));
  struct stat info {};
  // lstat does not follow links, so a link at the final path would fail the regular-file check
  // instead of being judged by its target.
  ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask covers the set-id and sticky bits as well as the permissions, so the file has owner
  // read and write and nothing more.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(elsewhere), "keep");
  EXPECT_EQ(store->read_cursor(context_a())->last_processed_event_id, 3u);
}

TEST_F(CursorStoreTest, MarkingAndForeignIdentity) {
  auto store = open();
  // Marking works on a context without a cursor: it creates one at 500 with all five domains
  // pending.
  ASSERT_TRUE(store->mark_all_domains_pending(context_a(), 500));
  auto r = store->read_cursor(context_a()).value();
  EXPECT_EQ(r.last_processed_event_id, 500u);
  EXPECT_EQ(r.pending_refresh_domains.size(), 5u);
  // A lower id does not pull the cursor back: after 500, marking with 100 leaves 500.
  ASSERT_TRUE(store->mark_all_domains_pending(context_a(), 100));
  EXPECT_EQ(store->read_cursor(context_a())->last_processed_event_id, 500u);

  // One differing field, the device, makes another key, so this context sees nothing of the cursor
  // at 500.
  auto other = context_a();
  other.device_id = uuid("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a99");
  EXPECT_EQ(store->read_cursor(other)->last_processed_event_id, 0u);
  EXPECT_EQ(store->save_cursor(other, {RealtimeRefreshDomain::webhooks})->last_processed_event_id, 0u);
}

TEST_F(CursorStoreTest, RecentIdsKeepTheNewest2048) {
  // A stored cursor holding 2048 ids; the next new event pushes the oldest out.
  auto id_of = [](std::uint64_t i) {
    // The number goes into the last two bytes, high byte first: 2049 is 0x0801, so its id ends in
    // 0801. This holds up to 65535.
    Uuid::Bytes b{};
    b[14] = static_cast<std::uint8_t>(i >> 8);
    b[15] = static_cast<std::uint8_t>(i);
    return Uuid(b);
  };
  StoredRealtimeCursors content;
  // The cursor stands at 2048, so event 2049 lies above it and counts as new.
  StoredRealtimeCursor cursor{"prod", "https://api.example.test/", context_a().user_id, context_a().device_id, 1, 2048,
                              {}, {}};
  // Oldest first, the order in which the store drops them.
  for (std::uint64_t i = 1; i <= 2048; ++i) cursor.recent_message_ids.push_back(id_of(i));
  content.contexts.emplace(cursor_key(context_a()), cursor);
  fs::create_directories(path_.parent_path());
  std::ofstream(path_) << serialize_cursors(content);

  auto store = open();
  RealtimeBusinessEvent e;
  e.event_id = 2049;
  e.message_id = id_of(2049);
  ASSERT_TRUE(store->record_processed_event(context_a(), e, {})->is_new);
  const auto text = read_file(path_);
  // Adding one to a full list drops exactly one: id 1 is gone, id 2 is now the oldest, and 0x801,
  // the new one, is present.
  EXPECT_EQ(text.find("00000000-0000-0000-0000-000000000001\""), std::string::npos);
  EXPECT_NE(text.find("00000000-0000-0000-0000-000000000002\""), std::string::npos);
  EXPECT_NE(text.find("00000000-0000-0000-0000-000000000801\""), std::string::npos);
}

TEST_F(CursorStoreTest, UnusableFilesAreMovedAsideAndTheStoreStartsEmpty) {
  // Three ways to be unusable: text that is not JSON, a schema version other than 1, and a
  // well-formed cursor with a domain name the store does not know. One bad name condemns the whole
  // file.
  const std::string bad[] = {
      "{not json",
      R"({"schema_version":2,"contexts":{}})",
      R"({"schema_version":1,"contexts":{"k":{"environment_id":"e","api_origin":"o","user_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a20","device_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a21","protocol_version":1,"last_processed_event_id":1,"recent_message_ids":[],"pending_refresh_domains":["usage"]}}})",
  };
  for (const auto& text : bad) {
    // Clearing the directory removes the file set aside in the round before; otherwise the count
    // below would grow past 1.
    fs::remove_all(dir_);
    fs::create_directories(path_.parent_path());
    std::ofstream(path_) << text;
    auto store = RealtimeCursorStore::open_at(path_);
    ASSERT_TRUE(store) << text;
    // The bad file is renamed, not copied, and opening writes no new one in its place.
    EXPECT_FALSE(fs::exists(path_));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      if (entry.path().filename().string().starts_with("cursors-v1.json.corrupt-")) ++aside;
    }
    EXPECT_EQ(aside, 1) << text;
    EXPECT_EQ((*store)->read_cursor(context_a())->last_processed_event_id, 0u);
  }
}

// Unknown members are skipped at both levels, "x" and "extra". The user id in upper case without
// hyphens still matches the context, and webhooks, listed twice, is reported once, after
// project_tree.
TEST_F(CursorStoreTest, ExtraMembersLoadAndDuplicateDomainsCountOnce) {
  fs::create_directories(path_.parent_path());
  std::ofstream(path_) << R"({"schema_version":1,"x":1,"contexts":{")" << cursor_key(context_a())
                       << R"(":{"environment_id":"prod","api_origin":"https://api.example.test/","user_id":"0190A1B2C3D47E5F8A6B7C8D9E0F1A20","device_id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a21","protocol_version":1,"last_processed_event_id":9,"recent_message_ids":[],"pending_refresh_domains":["webhooks","project_tree","webhooks"],"extra":[]}}})";
  auto store = open();
  auto r = store->read_cursor(context_a()).value();
  EXPECT_EQ(r.last_processed_event_id, 9u);
  EXPECT_EQ(r.pending_refresh_domains,
            (std::vector{RealtimeRefreshDomain::project_tree, RealtimeRefreshDomain::webhooks}));
}

}  // namespace
}  // namespace vuru::core::realtime
