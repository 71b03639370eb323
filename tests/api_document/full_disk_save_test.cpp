// A save refused by a full disk: the old workspace file stays whole, the message says the disk is
// full, and the refusal is logged at warning level.

#include "core/api_document/service.hpp"

#include <gtest/gtest.h>

#include "core/api_document/model.hpp"
#include "core/document_keyring/envelope.hpp"
#include "core/error/command_error.hpp"
#include "core/log/log.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "tests/api_document/document_ids.hpp"
#include "tests/common/small_disk.hpp"

namespace vuru::core::api_document {
namespace {

TEST(FullDiskSave, ARefusedSaveKeepsTheOldFileAndSaysTheDiskIsFull) {
  vuru::test::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not_mounted();
  auto workspace = content_workspace::ContentWorkspace::open_for_environment(disk.path() / "app", "production").value();
  workspace->ensure_project_directory(test::kUser, test::kProject, "orders").value();
  auto store = std::make_shared<platform::InMemoryCredentialStore>();
  ASSERT_TRUE(document_keyring::save_master_key({*store, test::kOrigin}, test::kUser, test::kKeyring, 2, test::filled_key(3)));
  ApiDocumentService service(workspace, store, std::string(test::kOrigin));
  auto first = default_workspace(test::kProject);
  first.get_object()["title"] = "kept";
  ASSERT_TRUE(service.save_workspace(test::kUser, test::kProject, first));

  disk.fill();
  auto changed = first;
  // Larger than any page left over, so the write itself needs room.
  changed.get_object()["title"] = std::string(16384, 'n');
  static std::vector<std::string> lines;
  lines.clear();
  log::capture_for_test(&lines, *log::Filter::parse("warn"));
  auto refused = service.save_workspace(test::kUser, test::kProject, changed);
  log::capture_for_test(&lines, *log::Filter::parse("off"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("磁盘空间已满"), std::string::npos) << refused.error().display();
  // The page is told the same, with the file, under the usual code.
  const auto shown = CommandError::from_core(refused.error());
  EXPECT_EQ(shown.code, "LOCAL_IO_ERROR");
  EXPECT_EQ(shown.message, "客户端本地 I/O 操作失败：磁盘空间已满（" +
                               service.workspace_file_path(test::kUser, test::kProject).string() + "）");
  bool logged = false;
  for (const auto& line : lines) logged = logged || line.find("磁盘空间已满") != std::string::npos;
  EXPECT_TRUE(logged) << "the refusal is logged at warning level";

  disk.make_room();
  const auto loaded = service.load_workspace(test::kUser, test::kProject).value();
  EXPECT_EQ(loaded.content.get_object().at("title").get_string(), "kept");
}

}  // namespace
}  // namespace vuru::core::api_document
