// Every thread the client starts carries a name of its own, so that a profile or top -H tells the
// io threads, the agent's, the gRPC pollers and the blocking pools apart. A thread nobody named
// keeps the name of the process, which is what the check looks for.

#include <fstream>
#include <string>
#include <vector>

#include "tests/app_state/app_state_fixture.hpp"
#include "tests/fake_service/fake_http_work.hpp"
#include "tests/fake_service/fake_tunnel.hpp"

#include "core/common/thread_name.hpp"

namespace vuru::desktop::test {
namespace thread_names_cases {

struct TaskName {
  std::string tid;
  std::string name;
};

std::string read_comm(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<TaskName> threads_of_this_process() {
  std::vector<TaskName> tasks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.push_back({task.path().filename().string(), read_comm(task.path())});
  return tasks;
}

// The threads that still have the process's own name, the main thread apart.
std::vector<std::string> unnamed_threads() {
  const std::string process = read_comm("/proc/self");
  const std::string main_tid = std::to_string(getpid());
  std::vector<std::string> unnamed;
  for (const auto& task : threads_of_this_process())
    if (task.tid != main_tid && task.name == process) unnamed.push_back(task.tid);
  return unnamed;
}

std::string listing() {
  std::string text;
  for (const auto& task : threads_of_this_process()) text += task.tid + "=" + task.name + " ";
  return text;
}

class ThreadNamesTest : public AppStateTest {
 protected:
  ThreadNamesTest() { grpc_endpoint_ = tunnel_.endpoint(); }

  vuru::test::FakeTunnel tunnel_;
  vuru::test::FakeHttpWork http_work_;
};

TEST_F(ThreadNamesTest, EveryThreadOfAStartedAgentIsNamed) {
  const auto pair = store_signed_in_credential();
  session_->answer_refreshes_live();
  tunnel_.expect_bearer(pair.access_token);
  http_work_.install(tunnel_);
  ASSERT_TRUE(call("auth_restore").resolved);
  const std::size_t workers = state_->services()->agent_host->environment().http_worker_count;
  const auto status = [&] { return lifecycle::agent_status(*state_->services()->agent_host); };
  run_until([&] { return status().control_state == "ready" && status().http_registered_workers == workers; });

  EXPECT_EQ(unnamed_threads(), std::vector<std::string>{}) << listing();
  (void)run(lifecycle::stop_agent(*state_->services()->agent_host));
}

TEST(ThreadNameTest, PoolThreadsTakeOneIndexedNameEach) {
  core::BlockingPool pool{3, "vuru-test-pool"};
  std::vector<std::string> names;
  for (const auto& task : threads_of_this_process())
    if (task.name.starts_with("vuru-test-po")) names.push_back(task.name);
  std::sort(names.begin(), names.end());
  // Cut to the kernel's 15 bytes with the index kept.
  EXPECT_EQ(names, (std::vector<std::string>{"vuru-test-poo-0", "vuru-test-poo-1", "vuru-test-poo-2"}));
}

}  // namespace thread_names_cases
}  // namespace vuru::desktop::test
