#include "desktop/app_state/repeated_warnings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuru::desktop::test {
namespace {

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

}  // namespace
}  // namespace vuru::desktop::test
