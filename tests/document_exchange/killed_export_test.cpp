// An export killed in the middle leaves its temporary file (and the file it replaces, moved aside)
// in the user's folder; the note it left in the data folder lets the next start settle exactly
// those, and nothing else of the user's.

#include "core/common/outside_writes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/common/uuid_v7.hpp"
#include "tests/common/killed_export.hpp"
#include "tests/document_exchange/support.hpp"

namespace vuru::core::document_exchange {
namespace {

namespace fs = std::filesystem;

// Lists names only, without descending. Because the iterator is opened with an error code, a
// folder that is missing gives an empty set instead of an exception.
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

// The id of the one note in the folder.
std::string noted_id(const fs::path& notes) {
  // This iterator has no error code, so the notes folder must exist or the call throws. The id is
  // the note's file name without its extension, and an empty string means that no note is left.
  for (const auto& entry : fs::directory_iterator(notes)) {
    if (entry.path().extension() == ".note") return entry.path().stem().string();
  }
  return "";
}

TEST(KilledExport, TheNextStartRemovesWhatTheKilledExportLeftAndNothingElse) {
  struct Case {
    const char* name;
    bool target_existed;
    bool temporary_replaced_by_link;
  };
  const Case cases[] = {
      {"a new file", false, false},
      {"a file replaced", true, false},
      {"a link planted under the temporary name", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir user;
    testing::ScratchDir data;
    const auto notes = outside_write_notes_folder(data.path());
    const auto target = user / "api.json";
    if (c.target_existed) testing::write_text(target, "the previous export");
    // The user's own files, some named much like ours.
    const std::set<std::string> users_own = {"notes.txt", "api.tmp-draft", "api.tmp-" + new_uuid_v7().value().to_string(),
                                             "api.backup-" + new_uuid_v7().value().to_string()};
    // The last two names carry fresh, well-formed ids in the patterns of a temporary and a backup.
    // Only the id in the note tells them from the export's own files, so a sweep that matched by
    // pattern would delete them.
    for (const auto& name : users_own) testing::write_text(user / name, "the user's");

    ASSERT_TRUE(vuru::test::kill_export_before_rename(target, std::string(4096, 'x'), notes));
    // The id has to be read before the sweep, which drops the note; the temporary and backup paths
    // below are built from it.
    const auto id = noted_id(notes);
    ASSERT_FALSE(id.empty()) << "the write was noted before it began";
    ASSERT_TRUE(fs::exists(outside_write_temporary(target, id))) << "the kill left its temporary file";
    // A backup exists only where there was a target to move aside before the kill.
    EXPECT_EQ(fs::exists(outside_write_backup(target, id)), c.target_existed);
    const auto victim = data / "victim";
    if (c.temporary_replaced_by_link) {
      testing::write_text(victim, "elsewhere");
      // The real temporary must go first, because create_symlink fails on a path that is already
      // taken. The link points to a file outside the user's folder, so a sweep that followed it
      // would show in the victim's text.
      fs::remove(outside_write_temporary(target, id));
      fs::create_symlink(victim, outside_write_temporary(target, id));
    }

    const auto swept = sweep_outside_writes(notes);

    std::set<std::string> expected = users_own;
    // The replaced file is back under its own name, while a killed export to a new name leaves no
    // api.json at all.
    if (c.target_existed) expected.insert("api.json");
    // The planted link is not the file the export wrote, so it stays in place.
    if (c.temporary_replaced_by_link) expected.insert(outside_write_temporary(target, id).filename().string());
    EXPECT_EQ(entries_of(user.path()), expected);
    for (const auto& name : users_own) EXPECT_EQ(testing::read_text(user / name), "the user's") << name;
    if (c.target_existed) {
      EXPECT_EQ(testing::read_text(target), "the previous export");
    }
    if (c.temporary_replaced_by_link) {
      EXPECT_EQ(testing::read_text(victim), "elsewhere");
    }
    // A new file settles one path, its temporary; a replaced file settles two, temporary and
    // backup; the planted link settles none.
    EXPECT_EQ(swept.size(), c.temporary_replaced_by_link ? 0u : c.target_existed ? 2u : 1u);
    EXPECT_EQ(noted_id(notes), "") << "the note goes with what it named";
  }
}

TEST(KilledExport, AFinishedOrFailedExportTakesItsNoteAway) {
  testing::ScratchDir user;
  testing::ScratchDir data;
  const auto notes = outside_write_notes_folder(data.path());
  const auto target = user / "api.md";
  std::string seen_during_write;
  // The hook runs while the note is still on disk, and its result decides the export: true lets it
  // finish, false makes it fail.
  set_export_rename_hook_for_test([&] {
    seen_during_write = noted_id(notes);
    return true;
  });
  ASSERT_TRUE(write_export_file(target, "# api", notes));
  EXPECT_FALSE(seen_during_write.empty()) << "noted while the write ran";
  EXPECT_EQ(noted_id(notes), "");

  set_export_rename_hook_for_test([] { return false; });
  EXPECT_FALSE(write_export_file(target, "# changed", notes));
  // The hook outlives the call that uses it, so an empty one is set before later tests run.
  set_export_rename_hook_for_test({});
  EXPECT_EQ(noted_id(notes), "");
  EXPECT_EQ(testing::read_text(target), "# api");
  // The exact set shows that neither the finished nor the failed export left a temporary or a
  // backup behind.
  EXPECT_EQ(entries_of(user.path()), std::set<std::string>{"api.md"});
}

TEST(KilledExport, ANoteThatDoesNotReadAsOursTouchesNothing) {
  testing::ScratchDir user;
  testing::ScratchDir data;
  const auto notes = outside_write_notes_folder(data.path());
  const auto id = new_uuid_v7().value().to_string();
  const auto target = user / "api.json";
  // This file sits just where a usable note with this id and target would lead, so a note wrongly
  // accepted would cost it.
  testing::write_text(outside_write_temporary(target, id), "looks like ours");
  // A note holds the id on its first line and the target's path on the second. Each entry breaks
  // one rule and is written in a round of its own.
  const std::pair<std::string, std::string> notes_written[] = {
      {id + ".note", id + "\n" + "relative/api.json"},           // not an absolute path
      {new_uuid_v7().value().to_string() + ".note", id + "\n" + target.string()},  // another id than its name
      {"not-a-uuid.note", "not-a-uuid\n" + target.string()},
  };
  for (const auto& [name, text] : notes_written) {
    fs::create_directories(notes);
    testing::write_text(notes / name, text);
    EXPECT_TRUE(sweep_outside_writes(notes).empty()) << name;
    EXPECT_TRUE(fs::exists(outside_write_temporary(target, id))) << name;
    // entries_of passes whether the sweep leaves an empty notes folder or removes it, which is
    // also why each round creates the folder again.
    EXPECT_TRUE(entries_of(notes).empty()) << "a note that cannot be used is dropped: " << name;
  }
}

}  // namespace
}  // namespace vuru::core::document_exchange
