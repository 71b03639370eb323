#pragma once
// PeerProcess: a peer of bench/external (vuru_bench_peers, bench/external/main.cpp) in a process
// of its own, for benchmarks whose figures must not count the peer's threads or memory. The
// program's path comes from VURU_BENCH_PEERS, which bench/CMakeLists.txt defines for vuru_bench.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vuru::bench {

// A peer of bench/external (vuru_bench_peers) in a process of its own, stopped with SIGTERM when
// this goes; it also ends by itself if this process dies.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the peer");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> words{VURU_BENCH_PEERS};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("the peer process did not start");
    }
    lines_ = fdopen(out[0], "r");
  }
  ~PeerProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::fclose(lines_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The number the peer announces as "<key> <N>", reading its lines until then.
  int announced(std::string_view key) {
    std::string line;
    for (;;) {
      line.clear();
      int c = 0;
      while ((c = std::fgetc(lines_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      if (line.rfind(std::string(key) + " ", 0) == 0) return std::stoi(line.substr(key.size() + 1));
      if (c == EOF) throw std::runtime_error("the peer ended before it announced its " + std::string(key));
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::FILE* lines_ = nullptr;
};

}  // namespace vuru::bench
