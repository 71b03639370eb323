// The paths picked in file dialogs: a grant names one kind of dialog and one path, and lapses.

#include "desktop/app_state/dialog_grants.hpp"

#include <gtest/gtest.h>

namespace vuru::desktop {
namespace {

TEST(DialogPathGrants, AGrantCoversOnlyItsKindItsPathAndItsLifetime) {
  DialogPathGrants grants;
  const auto now = DialogPathGrants::Clock::now();
  // The time is passed in, so expiry can be tested by adding to `now` without waiting.
  grants.grant(DialogPathKind::save_file, "/home/u/out/api.json", now);
  grants.grant(DialogPathKind::folder, "/home/u/space/", now);
  grants.grant(DialogPathKind::open_file, "relative/in.json", now);  // never filed

  const struct {
    DialogPathKind kind;
    const char* path;
    DialogPathGrants::Clock::duration later;
    bool granted;
  } cases[] = {
      {DialogPathKind::save_file, "/home/u/out/api.json", {}, true},
      {DialogPathKind::save_file, "/home/u/out/./api.json", {}, true},
      {DialogPathKind::save_file, "/home/u/other/../out/api.json", {}, true},
      {DialogPathKind::open_file, "/home/u/out/api.json", {}, false},
      {DialogPathKind::save_file, "/home/u/out/api.yaml", {}, false},
      {DialogPathKind::folder, "/home/u/space", {}, true},
      {DialogPathKind::folder, "/home/u/space/inner", {}, false},
      {DialogPathKind::open_file, "relative/in.json", {}, false},
      {DialogPathKind::save_file, "/home/u/out/api.json", DialogPathGrants::kLifetime - std::chrono::seconds(1), true},
      {DialogPathKind::save_file, "/home/u/out/api.json", DialogPathGrants::kLifetime, false},
  };
  // Paths are compared after normalising, so "./" and "other/.." make no difference, nor does the
  // slash at the end of the folder. A folder grant does not reach inside the folder. The lifetime
  // excludes its end: one second before kLifetime is granted, kLifetime itself is not.
  for (const auto& c : cases) {
    EXPECT_EQ(grants.is_granted(c.kind, c.path, now + c.later), c.granted) << c.path;
  }
  grants.clear();
  EXPECT_FALSE(grants.is_granted(DialogPathKind::save_file, "/home/u/out/api.json", now));
}

TEST(DialogPathGrants, OldestGrantGivesWayWhenTheListIsFull) {
  DialogPathGrants grants;
  const auto now = DialogPathGrants::Clock::now();
  // The bound is inclusive, so this files one grant more than fits; a limit of 3 would mean /f/0
  // to /f/3. They share one time, so the oldest is the one filed first.
  for (std::size_t i = 0; i <= DialogPathGrants::kMaxEntries; ++i) {
    grants.grant(DialogPathKind::open_file, "/f/" + std::to_string(i), now);
  }
  EXPECT_FALSE(grants.is_granted(DialogPathKind::open_file, "/f/0", now));
  EXPECT_TRUE(grants.is_granted(DialogPathKind::open_file, "/f/1", now));
  // The newest grant is kept: making room happens at the old end of the list.
  EXPECT_TRUE(grants.is_granted(DialogPathKind::open_file, "/f/" + std::to_string(DialogPathGrants::kMaxEntries), now));
}

TEST(DialogPathKinds, SaveOpenAndFolderPicks) {
  // The first flag decides alone when it is true; the second one matters only when the first is
  // false.
  EXPECT_EQ(dialog_path_kind(true, false), DialogPathKind::save_file);
  EXPECT_EQ(dialog_path_kind(true, true), DialogPathKind::save_file);
  EXPECT_EQ(dialog_path_kind(false, false), DialogPathKind::open_file);
  EXPECT_EQ(dialog_path_kind(false, true), DialogPathKind::folder);
}

}  // namespace
}  // namespace vuru::desktop
