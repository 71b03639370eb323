// The watches of durable writes: told of each write that succeeded, of none that failed, and of
// nothing once gone.
#include "core/common/durable_write_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/atomic_file.hpp"
#include "core/common/uuid.hpp"

namespace vuru::core {
namespace {

namespace fs = std::filesystem;

TEST(DurableWriteWatch, IsToldOfEachWriteThatSucceededWhileItLives) {
  const fs::path folder = fs::temp_directory_path() / ("vuru-watch-" + Uuid::v4().value().to_string());
  fs::create_directories(folder);
  int told_first = 0;
  int told_second = 0;
  {
    const DurableWriteWatch first{[&] { ++told_first; }};
    ASSERT_TRUE(replace_file_durably(folder / "a", "1"));
    {
      const DurableWriteWatch second{[&] { ++told_second; }};
      ASSERT_TRUE(replace_record_file_durably(folder / "b", "2"));
      ASSERT_TRUE(replace_file_durably(folder / "a", "3"));
    }
    // A write that fails (its parent is a file) tells nobody.
    EXPECT_FALSE(replace_file_durably(folder / "a" / "c", "4"));
    EXPECT_EQ(told_first, 3);
    EXPECT_EQ(told_second, 2);
  }
  ASSERT_TRUE(replace_file_durably(folder / "a", "5"));
  EXPECT_EQ(told_first, 3) << "a watch gone is told nothing";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vuru::core
