// A start that cannot read its device identity ends with a window that says why and what to do,
// and leaves the stored identity as it was.
#include "desktop/composition/start_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/common/io_fault.hpp"

#include "desktop/composition/app_state_builder.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/common/desktop_driver.hpp"

namespace vuru::desktop {
namespace {

TEST(StartFailure, AnUnreadableKeyringEndsTheStartWithAWindowThatSaysWhy) {
  testing::DesktopDriver desktop;
  const struct Case {
    const char* name;
    platform::StoreError error;
  } cases[] = {
      {"no Secret Service", {platform::StoreErrorKind::unavailable, "系统密钥环服务（Secret Service）不可用"}},
      {"unlock dismissed", {platform::StoreErrorKind::locked, "系统密钥环已锁定，未能解锁（解锁提示被取消或解锁失败）"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<platform::InMemoryCredentialStore>();
    store->fail_next_read_for_test(c.error);
    AppStateOptions options;
    options.credential_store = store;
    options.settings = settings::SettingsStore::load_from(desktop.temp_folder() / c.name / "settings.json");
    auto built = composition::build_app_state(std::move(options));
    ASSERT_FALSE(built) << "the start went on without the stored identity";
    EXPECT_EQ(built.error().kind(), core::CoreError::Kind::SecureStorage);
    EXPECT_EQ(store->entry_count_for_test(), 0u) << "a new identity was written";

    const auto notice = composition::start_failure_notice(built.error());
    EXPECT_EQ(notice.title, "Vexlin Vuru 工作台无法启动");
    EXPECT_NE(notice.reason.find(c.error.message), std::string::npos) << notice.reason;
    EXPECT_NE(notice.advice.find("系统密钥环"), std::string::npos) << notice.advice;
    EXPECT_NE(notice.advice.find("重新启动客户端"), std::string::npos) << notice.advice;
  }
}

// A realtime cursor file the start cannot read (here a link that leads round to itself; a folder
// in its place is set aside instead) ends the start with the file and the system's reason, and
// advice that names the file and the mend; starting again alone would meet the same file.
TEST(StartFailure, AnUnreadableCursorFileNamesTheFileAndTheReason) {
  testing::DesktopDriver desktop;
  const auto cursor = desktop.temp_folder() / "realtime" / "cursors-v1.json";
  std::filesystem::create_directories(cursor.parent_path());
  std::filesystem::create_symlink(cursor.filename(), cursor);
  AppStateOptions options;
  options.credential_store = std::make_shared<platform::InMemoryCredentialStore>();
  options.settings = settings::SettingsStore::load_from(desktop.temp_folder() / "settings.json");
  options.realtime_options.cursor_path = cursor;
  auto built = composition::build_app_state(std::move(options));
  ASSERT_FALSE(built) << "the start went on without its cursor file";
  ASSERT_EQ(built.error().kind(), core::CoreError::Kind::Io);

  const auto notice = composition::start_failure_notice(built.error());
  EXPECT_NE(notice.reason.find("Realtime 游标文件 " + cursor.string() + "："), std::string::npos) << notice.reason;
  EXPECT_NE(notice.reason.find(std::strerror(ELOOP)), std::string::npos) << notice.reason;
  EXPECT_NE(notice.advice.find(cursor.string()), std::string::npos) << notice.advice;
  EXPECT_EQ(notice.advice.find("请重新启动客户端"), std::string::npos) << notice.advice;
}

// What a local file fault advises: the file, and the mend for the fault.
TEST(StartFailure, ALocalFileFaultSaysWhichFileAndWhatToMend) {
  const std::string file = "/data/Vexlin/Vuru/settings.json";
  const struct Case {
    const char* name;
    std::error_code code;
    const char* mend;
  } cases[] = {
      {"permission", std::make_error_code(std::errc::permission_denied), "权限"},
      {"disk full", std::make_error_code(std::errc::no_space_on_device), "腾出磁盘空间"},
      {"read-only", std::make_error_code(std::errc::read_only_file_system), "只读"},
      {"random source", core::random_source_failure(), "随机"},
      {"other", std::make_error_code(std::errc::io_error), "修复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::CoreError error = core::IoError{c.code, "无法读取文件 " + file + "：" + c.code.message(), file};
    const auto notice = composition::start_failure_notice(error);
    EXPECT_EQ(notice.reason, error.display());
    EXPECT_NE(notice.advice.find(file), std::string::npos) << notice.advice;
    EXPECT_NE(notice.advice.find(c.mend), std::string::npos) << notice.advice;
    EXPECT_EQ(notice.advice.find("请重新启动客户端"), std::string::npos) << notice.advice;
  }
}

TEST(StartFailure, EveryOtherFailureStillSaysWhatToDo) {
  for (const core::CoreError& error : {core::CoreError::device_identity("Linux安全存储中的设备身份数据已损坏"),
                                       core::CoreError::invalid_config("无法创建托盘图标：x")}) {
    const auto notice = composition::start_failure_notice(error);
    EXPECT_EQ(notice.reason, error.display());
    EXPECT_FALSE(notice.advice.empty());
  }
}

}  // namespace
}  // namespace vuru::desktop
