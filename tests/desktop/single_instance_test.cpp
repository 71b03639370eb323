#include "desktop/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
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
  void TearDown() override {
    fs::remove_all(folder_.parent_path());
  }

  // Blocks until a later start is waiting on the socket.
  static void wait_for_later_start(const InstanceLock& lock) {
    pollfd p{lock.listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, -1), 1);
  }

  // A temporary folder and a home, both made below `root`, without XDG_RUNTIME_DIR.
  static InstanceFolderSources temporary_and_home_below(const fs::path& root) {
    InstanceFolderSources sources;
    sources.temp_dir = root / "tmp";
    sources.home_dir = root / "home";
    fs::create_directories(sources.temp_dir);
    fs::create_directories(*sources.home_dir);
    return sources;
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
    std::optional<AcquiredInstance> second;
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

// A start that cannot trust what it finds runs on its own: an instance without the lock.
void expect_untrusted_start(const AcquiredInstance& role) {
  ASSERT_TRUE(role.has_value()) << role.error();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*role)) << "handed over where it should not";
  EXPECT_EQ(std::get<InstanceLock>(*role).listen_fd(), -1);
}

TEST_F(SingleInstanceTest, AFolderThatIsNotThisUsersOwnIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    long expected_uid;  // -1: the real one
  };
  const long other_uid = static_cast<long>(::getuid()) + 1;
  const fs::path elsewhere = folder_.parent_path() / "elsewhere";
  const Case cases[] = {
      {"another user's folder", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0700); }, other_uid},
      {"a folder open to others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0777); }, -1},
      {"a link to a folder",
       [&](const fs::path& f) {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, f);
       },
       -1},
      {"a file", [](const fs::path& f) { std::ofstream{f}; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove_all(elsewhere);
    c.prepare(folder_);
    InstanceOwners owners = InstanceOwners::own();
    if (c.expected_uid >= 0) owners = {static_cast<uid_t>(c.expected_uid), static_cast<uid_t>(c.expected_uid)};
    expect_untrusted_start(acquire_instance({"vexlin-vuru", "secret-argument"}, folder_, owners));
    // Nothing was planted through the link.
    EXPECT_FALSE(fs::exists(elsewhere / "instance.lock"));
    EXPECT_FALSE(fs::exists(elsewhere / "instance.sock"));
  }
}

TEST_F(SingleInstanceTest, AMissingFolderIsCreatedForThisUserAlone) {
  auto first = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(first.has_value());
  struct stat info {};
  ASSERT_EQ(::lstat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_GE(std::get<InstanceLock>(*first).listen_fd(), 0);
}

TEST_F(SingleInstanceTest, ALockThatIsALinkIsNotFollowed) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  const fs::path target = folder_.parent_path() / "victim";
  fs::create_symlink(target, folder_ / "instance.lock");
  expect_untrusted_start(acquire_instance({"vexlin-vuru"}, folder_));
  EXPECT_FALSE(fs::exists(target)) << "the lock was created through the link";
}

// Connects to the instance socket the way a later start does, without the start's own steps.
int connect_to_instance(const fs::path& folder) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A same-user process that sends its hand-over one byte at a time, each well within any per-byte
// wait, and never ends it: the hand-over is cut off after its overall read time and acknowledged
// while the peer is still sending. (Its 200 bytes would take 10 s; the read time is 200 ms.)
TEST_F(SingleInstanceTest, AHandOverSentSlowlyIsCutOffAfterItsReadTime) {
  auto first = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(first.has_value()) << first.error();
  InstanceLock& lock = std::get<InstanceLock>(*first);
  const int peer = connect_to_instance(folder_);
  ASSERT_GE(peer, 0);
  bool acknowledged_while_sending = false;
  std::thread dripping([&] {
    for (int sent = 0; sent < 200; ++sent) {
      // A send that fails has met the instance's close, after its acknowledgement.
      const bool is_sent = ::send(peer, "x", 1, MSG_NOSIGNAL) == 1;
      pollfd p{peer, POLLIN, 0};
      if (!is_sent || ::poll(&p, 1, 50) == 1) {
        char ack = 0;
        acknowledged_while_sending = ::read(peer, &ack, 1) == 1 && ack == '!';
        return;
      }
    }
  });
  EXPECT_TRUE(lock.serve_one(std::chrono::milliseconds{200}));
  dripping.join();
  EXPECT_TRUE(acknowledged_while_sending);
  ::close(peer);
}

// Later starts are served on the lock's own thread: the caller goes on at once, a slow hand-over
// does not stop the next start from being served, and each one served is reported there.
TEST_F(SingleInstanceTest, LaterStartsAreServedOnAThreadOfTheirOwn) {
  auto first = acquire_instance({"vexlin-vuru"}, folder_);
  ASSERT_TRUE(first.has_value()) << first.error();
  InstanceLock& lock = std::get<InstanceLock>(*first);
  std::atomic<int> served{0};
  std::promise<std::thread::id> served_on;
  lock.serve_later_starts(
      [&] {
        if (++served == 1) served_on.set_value(std::this_thread::get_id());
      },
      std::chrono::milliseconds{200});
  // A peer that sends a little and then nothing more, ahead of a real later start.
  const int silent = connect_to_instance(folder_);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::send(silent, "{", 1, MSG_NOSIGNAL), 1);
  auto later = acquire_instance({"vexlin-vuru", "--minimized"}, folder_);
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  auto on = served_on.get_future();
  EXPECT_NE(on.get(), std::this_thread::get_id());
  ::close(silent);
}

// Without XDG_RUNTIME_DIR, another account can make the predictable name in the shared temporary
// folder first; the start then uses the folder under the home's cache folder, and later starts
// still find it.
TEST_F(SingleInstanceTest, APreEmptedTemporaryFolderGivesWayToOneInTheHome) {
  const fs::path root = folder_.parent_path();
  const InstanceFolderSources sources = temporary_and_home_below(root);
  const std::vector<fs::path> folders = instance_folders(sources).candidates;
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), sources.temp_dir / ("vexlin-vuru-" + std::to_string(::getuid())));

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> pre_empt;
  };
  const Case cases[] = {
      {"a folder open to others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0777); }},
      {"a file", [](const fs::path& f) { std::ofstream{f}; }},
      {"a link", [&](const fs::path& f) { fs::create_directory_symlink(root, f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folders.front());
    c.pre_empt(folders.front());
    auto running = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
    ASSERT_TRUE(running.has_value()) << running.error();
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*running));
    InstanceLock& lock = std::get<InstanceLock>(*running);
    ASSERT_GE(lock.listen_fd(), 0) << "single instance was turned off";
    struct stat info {};
    ASSERT_EQ(::lstat((*sources.home_dir / ".cache" / "vexlin-vuru-instance").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    std::optional<AcquiredInstance> second;
    std::thread later([&] { second.emplace(acquire_instance({"vexlin-vuru"}, instance_folders(sources))); });
    wait_for_later_start(lock);
    EXPECT_TRUE(lock.serve_one());
    later.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(**second));
  }
  fs::remove_all(folders.front());
}

// The temporary folder's name was taken by another account when the first instance started, so
// that instance runs in the home's folder; once the name is free again, a later start still finds
// the running instance there instead of claiming the temporary folder beside it.
TEST_F(SingleInstanceTest, ALaterStartFindsTheInstanceInTheHomeOnceTheTemporaryNameIsFree) {
  const fs::path root = folder_.parent_path();
  const InstanceFolderSources sources = temporary_and_home_below(root);
  const fs::path temporary = instance_folders(sources).candidates.front();
  // Another account's folder, as this user sees it: not this user's own mode.
  ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
  auto first = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
  ASSERT_TRUE(first.has_value()) << first.error();
  InstanceLock& lock = std::get<InstanceLock>(*first);
  ASSERT_GE(lock.listen_fd(), 0);
  lock.serve_later_starts([] {});

  const struct Case {
    const char* name;
    std::function<void()> free_the_name;
  } cases[] = {
      {"the name removed", [&] { fs::remove_all(temporary); }},
      {"a folder of this user's own left there", [&] {
         fs::remove_all(temporary);
         ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
         std::ofstream{temporary / "instance.lock"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.free_the_name();
    auto later = acquire_instance({"vexlin-vuru", "--minimized"}, instance_folders(sources));
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later)) << "a second instance runs in " << temporary;
  }
  fs::remove_all(temporary);
}

// Stands in for another account that makes the temporary folder's name and removes it again, in a
// loop, until `stop`: its folder is not of this user's mode, it appears whole (made beside the name
// and moved there), and only that folder of its own is removed, never one this user made.
void take_and_free_the_name(const fs::path& name, const std::atomic<bool>& stop) {
  const fs::path staging = name.parent_path() / "other-account-staging";
  while (!stop.load()) {
    if (::mkdir(staging.c_str(), 0755) != 0 && errno != EEXIST) return;
    ::chmod(staging.c_str(), 0755);
    struct stat own {};
    if (::lstat(staging.c_str(), &own) != 0) return;
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
      std::this_thread::yield();
      continue;
    }
    std::this_thread::yield();
    struct stat there {};
    if (::lstat(name.c_str(), &there) == 0 && there.st_ino == own.st_ino) ::rmdir(name.c_str());
  }
  ::rmdir(staging.c_str());
}

// Several starts at once while another account takes and frees the temporary folder's name: in
// every round exactly one of them becomes the instance and every other hands over to it, whichever
// folder it runs in. (Between this user's rounds the temporary folder is removed, as a clean-up of
// the temporary folder would, so that each round meets the name free or taken.)
TEST_F(SingleInstanceTest, SimultaneousStartsLeaveOneInstanceWhileAnotherAccountTogglesTheTemporaryName) {
  const fs::path root = folder_.parent_path();
  const InstanceFolderSources sources = temporary_and_home_below(root);
  const fs::path temporary = instance_folders(sources).candidates.front();
  constexpr int kRounds = 40;
  constexpr int kStarts = 6;
  std::atomic<bool> stop{false};
  std::thread other_account([&] { take_and_free_the_name(temporary, stop); });

  int rounds_with_other_count = 0;
  for (int round = 0; round < kRounds; ++round) {
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 07777) == 0700) {
      fs::remove_all(temporary);
    }
    std::vector<std::optional<AcquiredInstance>> roles(kStarts);
    std::latch ready{kStarts};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        ready.arrive_and_wait();
        auto role = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
        // The instance hears the others' hand-overs from here on.
        if (role && std::holds_alternative<InstanceLock>(*role)) std::get<InstanceLock>(*role).serve_later_starts([] {});
        roles[i].emplace(std::move(role));
      });
    }
    for (std::thread& t : starts) t.join();
    int instances = 0;
    for (const auto& role : roles) {
      ASSERT_TRUE(role->has_value()) << "round " << round << ": " << role->error();
      if (std::holds_alternative<InstanceLock>(**role)) {
        ++instances;
        EXPECT_GE(std::get<InstanceLock>(**role).listen_fd(), 0) << "round " << round;
      }
    }
    if (instances != 1) ++rounds_with_other_count;
  }
  stop = true;
  other_account.join();
  EXPECT_EQ(rounds_with_other_count, 0) << "of " << kRounds << " rounds did not end with exactly one instance";
  fs::remove_all(temporary);
}

// The temporary folder of a running instance goes away under it (a clean-up of the temporary
// folder removes it), and the name stays free or another account takes it: a later start never
// becomes a second instance beside it, though it can no longer reach it. Once the instance ends,
// the next start is the instance again.
TEST_F(SingleInstanceTest, AStartNeverRunsBesideAnInstanceWhoseTemporaryFolderWentAway) {
  const fs::path root = folder_.parent_path();
  const InstanceFolderSources sources = temporary_and_home_below(root);
  const fs::path temporary = instance_folders(sources).candidates.front();
  const struct Case {
    const char* name;
    std::function<void()> after_removal;
  } cases[] = {
      {"the name left free", [] {}},
      {"the name taken by another account", [&] { ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temporary);
    std::optional<AcquiredInstance> first{acquire_instance({"vexlin-vuru"}, instance_folders(sources))};
    ASSERT_TRUE(first->has_value()) << first->error();
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(**first));
    ASSERT_TRUE(fs::exists(temporary / "instance.sock")) << "the instance listens in the temporary folder";
    fs::remove_all(temporary);
    c.after_removal();

    {
      auto later = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
      EXPECT_FALSE(later.has_value() && std::holds_alternative<InstanceLock>(*later)) << "a second instance runs";
    }
    first.reset();
    auto next = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
    ASSERT_TRUE(next.has_value()) << next.error();
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*next));
    EXPECT_GE(std::get<InstanceLock>(*next).listen_fd(), 0);
  }
  fs::remove_all(temporary);
}

// A start that finds the lock held while nobody listens yet (another start only looking, or an
// instance on its way out) keeps trying the lock and becomes the instance once it is free, instead
// of failing after its attempts to reach a listener.
TEST_F(SingleInstanceTest, ALockFreedWhileAStartWaitsMakesThatStartTheInstance) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  const int holder = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::optional<AcquiredInstance> started;
  std::thread start([&] { started.emplace(acquire_instance({"vexlin-vuru"}, folder_)); });
  // Time for the start to meet the held lock before it goes; a start that came later would find
  // it free, with the same outcome.
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  ::close(holder);
  start.join();
  ASSERT_TRUE(started->has_value()) << started->error();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(**started));
  EXPECT_GE(std::get<InstanceLock>(**started).listen_fd(), 0);
}

// With XDG_RUNTIME_DIR, its folder is the only candidate; with or without it, the home's folder
// guards the starts and holds the running lock.
TEST_F(SingleInstanceTest, TheRuntimeFolderIsTheOnlyCandidateWhenSetAndTheHomeGuardsEither) {
  InstanceFolderSources sources;
  sources.runtime_dir = "/run/user/1000";
  sources.home_dir = "/home/someone";
  const InstanceFolders with_runtime = instance_folders(sources);
  EXPECT_EQ(with_runtime.candidates, std::vector<fs::path>{"/run/user/1000/vexlin-vuru"});
  EXPECT_EQ(with_runtime.start_guard, fs::path{"/home/someone/.cache/vexlin-vuru-instance"});

  sources.runtime_dir.reset();
  const InstanceFolders without = instance_folders(sources);
  EXPECT_EQ(without.candidates,
            (std::vector<fs::path>{"/tmp/vexlin-vuru-" + std::to_string(::getuid()), "/home/someone/.cache/vexlin-vuru-instance"}));
  EXPECT_EQ(without.start_guard, fs::path{"/home/someone/.cache/vexlin-vuru-instance"});

  sources.home_dir.reset();
  sources.runtime_dir = "/run/user/1000";
  EXPECT_EQ(instance_folders(sources).start_guard, std::nullopt);
}

// In a desktop session (XDG_RUNTIME_DIR set) the runtime folder of a running instance is removed
// under it: a later start does not become a second instance, and ends with a notice that names the
// process to end. Once the instance ends, the next start is the instance again.
TEST_F(SingleInstanceTest, AStartNeverRunsBesideAnInstanceWhoseRuntimeFolderWentAway) {
  const fs::path root = folder_.parent_path();
  InstanceFolderSources sources;
  sources.runtime_dir = root / "run";
  sources.home_dir = root / "home";
  fs::create_directories(*sources.home_dir);
  ASSERT_EQ(::mkdir(sources.runtime_dir->c_str(), 0700), 0);
  std::optional<AcquiredInstance> first{acquire_instance({"vexlin-vuru"}, instance_folders(sources))};
  ASSERT_TRUE(first->has_value()) << first->error();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(**first));
  ASSERT_TRUE(fs::exists(*sources.runtime_dir / "vexlin-vuru" / "instance.sock"));
  fs::remove_all(*sources.runtime_dir / "vexlin-vuru");

  auto later = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
  ASSERT_FALSE(later.has_value() && std::holds_alternative<InstanceLock>(*later)) << "a second instance runs";
  ASSERT_FALSE(later.has_value()) << "handed over to nobody";
  EXPECT_EQ(later.error().why, InstanceUnreachable::Why::unreachable);
  EXPECT_EQ(later.error().pid, ::getpid());
  const InstanceNotice notice = instance_unreachable_notice(later.error());
  EXPECT_NE(notice.advice.find("kill " + std::to_string(::getpid())), std::string::npos) << notice.advice;

  first.reset();
  auto next = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
  ASSERT_TRUE(next.has_value()) << next.error();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*next));
  EXPECT_GE(std::get<InstanceLock>(*next).listen_fd(), 0);
}

// The running instance takes the start but never acknowledges it (it hangs): the start ends after
// its wait, and the notice says that the running one does not answer and how to end it.
TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsNamedInTheNotice) {
  const fs::path root = folder_.parent_path();
  InstanceFolderSources sources = temporary_and_home_below(root);
  sources.runtime_dir = root / "run";
  ASSERT_EQ(::mkdir(sources.runtime_dir->c_str(), 0700), 0);
  auto first = acquire_instance({"vexlin-vuru"}, instance_folders(sources));
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_GE(std::get<InstanceLock>(*first).listen_fd(), 0);

  const auto began = std::chrono::steady_clock::now();
  auto later = acquire_instance({"vexlin-vuru"}, instance_folders(sources), InstanceOwners::own(), std::chrono::milliseconds{200});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds{4}) << "the start waited past its bound";
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().why, InstanceUnreachable::Why::not_answering);
  EXPECT_EQ(later.error().pid, ::getpid());
  const InstanceNotice notice = instance_unreachable_notice(later.error());
  EXPECT_EQ(notice.title, "Vexlin Vuru 已在运行，但没有回应");
  EXPECT_NE(notice.advice.find("kill " + std::to_string(::getpid())), std::string::npos) << notice.advice;
}

// Each failure gets its own notice; without a process id the notice names the program instead.
TEST(InstanceNoticeTest, EachFailureSaysWhatHappenedAndWhatToDo) {
  using Why = InstanceUnreachable::Why;
  const struct Case {
    InstanceUnreachable failure;
    const char* title;
    const char* advice_holds;
  } cases[] = {
      {{Why::not_answering, "no ack", 4242}, "Vexlin Vuru 已在运行，但没有回应", "kill 4242"},
      {{Why::not_answering, "no ack", std::nullopt}, "Vexlin Vuru 已在运行，但没有回应", "vexlin-vuru"},
      {{Why::unreachable, "no folder", 77}, "Vexlin Vuru 已在运行，但无法与它联系", "kill -9 77"},
      {{Why::failed, "lock instance: Input/output error", std::nullopt}, "Vexlin Vuru 无法启动", "权限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.reason);
    const InstanceNotice notice = instance_unreachable_notice(c.failure);
    EXPECT_EQ(notice.title, c.title);
    EXPECT_NE(notice.advice.find(c.advice_holds), std::string::npos) << notice.advice;
    EXPECT_FALSE(notice.reason.empty());
  }
  EXPECT_NE(instance_unreachable_notice(cases[3].failure).reason.find("Input/output error"), std::string::npos);
}

TEST_F(SingleInstanceTest, NothingIsHandedToAListenerOfAnotherUser) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  // Someone holds the lock and listens on the socket.
  const int lock_fd = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder_ / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  // This process stands in for the other user: its listener's uid is not the one expected.
  InstanceOwners owners = InstanceOwners::own();
  owners.listener = ::getuid() + 1;
  expect_untrusted_start(acquire_instance({"vexlin-vuru", "secret-argument"}, folder_, owners));

  // The start connected, saw the peer's uid and sent nothing.
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char buffer[64];
  EXPECT_EQ(::read(peer, buffer, sizeof buffer), 0);
  ::close(peer);
  ::close(listener);
  ::close(lock_fd);
}

}  // namespace
}  // namespace vuru::desktop::shell
