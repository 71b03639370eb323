#include "desktop/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace vuru::desktop::shell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vuru-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = fs::path(pattern) / "vexlin-vuru";
  }
  void TearDown() override { fs::remove_all(folder_.parent_path()); }

  // Blocks until a later start is waiting on the socket.
  static void wait_for_later_start(const InstanceLock& lock) {
    pollfd p{lock.listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, -1), 1);
  }

  fs::path folder_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverToTheRunningInstance) {
  auto first = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*first));
  InstanceLock& lock = std::get<InstanceLock>(*first);
  ASSERT_GE(lock.listen_fd(), 0);

  for (int start = 0; start < 2; ++start) {
    std::optional<core::Result<InstanceRole, std::string>> second;
    std::thread later([&] { second.emplace(acquire_instance({"vexlin-vuru", "--minimized"}, folder_)); });
    wait_for_later_start(lock);
    EXPECT_TRUE(lock.serve_one());
    later.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(**second));
  }
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheInstanceEnds) {
  {
    auto first = acquire_instance({"vexlin-vuru"}, folder_);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*first));
  }
  // A socket file left behind (as by a crash) does not stop the next instance from listening.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto next = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*next));
  EXPECT_GE(std::get<InstanceLock>(*next).listen_fd(), 0);
}

TEST_F(SingleInstanceTest, ServingWithNobodyWaitingReturnsAtOnce) {
  auto first = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(std::get<InstanceLock>(*first).serve_one());
}

}  // namespace
}  // namespace vuru::desktop::shell
