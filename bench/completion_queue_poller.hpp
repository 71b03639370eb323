#pragma once
// The benchmarks' gRPC sides on the completion-queue API, each queue polled by a thread of its
// own: no hand-over between gRPC's threads and the code that reacts, so a side's own cost stays
// far below the figures it measures.

#include <grpcpp/completion_queue.h>

#include <sys/resource.h>

namespace vuru::bench {

// One completion-queue event: whose, and which operation.
enum class Op { accepted, started, read, write, finish };
struct Tag {
  class Poller* owner;
  Op op;
};

class Poller {
 public:
  virtual ~Poller() = default;
  virtual void on(Op op, bool ok) = 0;

  // Delivers the queue's events to their owners until the queue is shut down and drained.
  static void poll(grpc::CompletionQueue& queue) {
    void* raw = nullptr;
    bool ok = false;
    while (queue.Next(&raw, &ok)) {
      auto* tag = static_cast<Tag*>(raw);
      tag->owner->on(tag->op, ok);
    }
  }
};

// What this process has used so far: CPU time and context switches, voluntary or not.
struct Usage {
  double cpu_us = 0;
  long long switches = 0;

  static Usage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return Usage{us(r.ru_utime) + us(r.ru_stime), static_cast<long long>(r.ru_nvcsw) + r.ru_nivcsw};
  }
  Usage operator-(const Usage& earlier) const { return Usage{cpu_us - earlier.cpu_us, switches - earlier.switches}; }
};

}  // namespace vuru::bench
