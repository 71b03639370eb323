#include "desktop/app_state/repeated_warnings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace vuru::desktop::test {
namespace {

// A fresh folder below the system's temporary one, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vuru-warnings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// One step of a script: a failure with its text, or the step's success ("ok"), or a new sign-in
// ("reset"); `shown` says whether a failure is to be shown.
struct Step {
  std::string code;
  std::string text;
  bool shown = false;
};

TEST(RepeatedWarningsTest, EachCauseIsShownOnceUntilItsStepSucceedsOrASignInResets) {
  const std::vector<Step> script = {
      {"DEVICE_STABILITY_SYNC_FAILED", "无法读取 /sys/class/dmi/id", true},
      {"DEVICE_STABILITY_SYNC_FAILED", "无法读取 /sys/class/dmi/id", false},
      {"DEVICE_STABILITY_SYNC_FAILED", "无法读取 /sys/class/dmi/id", false},
      // Another code is another warning.
      {"REALTIME_START_FAILED", "连接被拒绝", true},
      // Another text under the same code is another cause.
      {"DEVICE_STABILITY_SYNC_FAILED", "权限不足", true},
      {"DEVICE_STABILITY_SYNC_FAILED", "权限不足", false},
      // The step worked once: its next failure, even word for word, is news.
      {"DEVICE_STABILITY_SYNC_FAILED", "ok"},
      {"DEVICE_STABILITY_SYNC_FAILED", "权限不足", true},
      // A success of one step leaves the others' warnings shown.
      {"REALTIME_START_FAILED", "连接被拒绝", false},
      {"", "reset"},
      {"REALTIME_START_FAILED", "连接被拒绝", true},
  };
  RepeatedWarnings warnings;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& step = script[i];
    if (step.text == "reset") {
      warnings.reset();
    } else if (step.text == "ok") {
      warnings.succeeded(step.code);
    } else {
      EXPECT_EQ(warnings.is_new(step.code, step.text), step.shown) << "step " << i << ": " << step.code << " " << step.text;
    }
  }
}

// A fact of the machine is remembered in its file: a later start (another instance over the same
// file) does not show it again, a sign-in does not forget it, a success or another text does.
TEST(RepeatedWarningsTest, AMachineFactIsShownOnceAcrossStartsUntilItsStepSucceeds) {
  const Folder folder;
  const auto file = folder.path / "data" / "machine-warnings-v1.json";
  const std::string code = "DEVICE_STABILITY_SYNC_FAILED";
  const std::string dmi = "无法读取 Linux DMI 环境摘要：No such file or directory";
  {
    RepeatedWarnings first{file};
    EXPECT_TRUE(first.is_new_machine_fact(code, dmi));
    EXPECT_FALSE(first.is_new_machine_fact(code, dmi));
    first.reset();
    EXPECT_FALSE(first.is_new_machine_fact(code, dmi)) << "a sign-in leaves the machine's warnings told";
  }
  {
    RepeatedWarnings second{file};
    EXPECT_FALSE(second.is_new_machine_fact(code, dmi)) << "told at an earlier start";
    EXPECT_TRUE(second.is_new_machine_fact(code, "无法读取 Linux DMI 环境摘要：Permission denied"));
    second.succeeded(code);
  }
  {
    RepeatedWarnings third{file};
    EXPECT_TRUE(third.is_new_machine_fact(code, dmi)) << "the step succeeded in between";
  }

  // A damaged file tells again and is replaced by a readable one.
  std::ofstream(file, std::ios::trunc) << "{not json";
  RepeatedWarnings damaged{file};
  EXPECT_TRUE(damaged.is_new_machine_fact(code, dmi));
  RepeatedWarnings after{file};
  EXPECT_FALSE(after.is_new_machine_fact(code, dmi));
}

}  // namespace
}  // namespace vuru::desktop::test
