#pragma once
// The benchmarks' gRPC sides on the completion-queue API, each queue polled by a thread of its
// own: no hand-over between gRPC's threads and the code that reacts, so a side's own cost stays
// far below the figures it measures.

#include <grpcpp/completion_queue.h>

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

}  // namespace vuru::bench
