// A command's blocking work: its value, its core error as the error object, and a task that
// ends without a result as the command's own retryable error.

#include "desktop/commands/blocking_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/common/async.hpp"

namespace vuru::desktop::commands {
namespace {

TEST(BlockingTask, ValueCoreErrorAndAbnormalEnd) {
  const auto failed = task_failed_error(core::command_category::kApiDocument, "DOCUMENT_EXPORT_TASK_FAILED",
                                        "文档导出任务异常终止");
  std::function<core::CoreResult<int>()> fine = [] { return core::CoreResult<int>(7); };
  auto value = ::vuru::test::run_to_completion(run_blocking_task(BlockingPool::shared(), std::move(fine), failed));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  std::function<core::CoreResult<int>()> refused = [] {
    return core::CoreResult<int>(core::CoreError::api_document("DOCUMENT_EXPORT_SIZE_INVALID", "导出文件为空或超过 64 MiB"));
  };
  auto error = ::vuru::test::run_to_completion(run_blocking_task(BlockingPool::shared(), std::move(refused), failed));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, "DOCUMENT_EXPORT_SIZE_INVALID");
  EXPECT_EQ(error.error().category, "API_DOCUMENT");
  EXPECT_FALSE(error.error().retryable);

  std::function<core::CoreResult<int>()> thrown = []() -> core::CoreResult<int> { throw std::runtime_error("boom"); };
  auto aborted = ::vuru::test::run_to_completion(run_blocking_task(BlockingPool::shared(), std::move(thrown), failed));
  ASSERT_FALSE(aborted);
  const auto json = aborted.error().to_json();
  EXPECT_EQ(json.at("code"), "DOCUMENT_EXPORT_TASK_FAILED");
  EXPECT_EQ(json.at("message"), "文档导出任务异常终止");
  EXPECT_EQ(json.at("retryable"), true);
  EXPECT_EQ(json.at("status"), nullptr);
  EXPECT_EQ(json.at("details"), nullptr);
}

}  // namespace
}  // namespace vuru::desktop::commands
