#pragma once
// The bare gRPC floor of the tunnel's traffic: HttpWorkStream round trips on one channel, a request
// out and a 1 KiB answer back on each stream, with no HTTP and none of the product's code on the
// path. Every request through the tunnel, or through the fake service alone, makes one such round
// trip on one such channel besides its HTTP hops, so neither can exceed what this measures.
//
// FloorServer: a gRPC server on 127.0.0.1 (a port the OS picks) hosting HttpWorkStream alone on the
// completion-queue API, on `thread_count` queues each polled by a thread of its own (the calls go
// to the queues in turn). On each stream it reads the worker's registration, then sends an
// HttpRequest shaped like the fake service's, waits for its answer and sends the next: one request
// in flight per stream.
//
// run_floor_client: `stream_count` work streams on one channel to a FloorServer, as the agent's
// workers share one, on `thread_count` completion queues each polled by a thread of its own (the
// streams go to the queues in turn); each answers every request at once with 200 and 1 KiB. After
// a warm-up of a second it measures for `duration`, then prints one line:
//   floor streams=<S> threads=<T> rps=<round trips per second> cpu_us=<µs> all=<N> p50_us=<µs> p99_us=<µs>
// with its own CPU time (every thread's) per round trip while it measured, the round trips of its
// whole run (warm-up included), and the latencies of the round trips as the server timed them
// (omitted when none was timed).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vuru::bench {

class FloorServer {
 public:
  // Listens at once; aborts with a message when 127.0.0.1 cannot be bound.
  explicit FloorServer(std::size_t thread_count);
  ~FloorServer();  // shuts the server down, ending every stream, and joins the queues' threads
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  std::uint16_t port() const;
  // The answers received so far, over every stream.
  std::uint64_t round_trips() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 0 once the line is printed; 1, saying why on stderr, when a stream ended, when no round trip
// was measured, or when there is no result within `duration` + 10 s (the server does not answer).
int run_floor_client(std::uint16_t port, std::size_t stream_count, std::chrono::seconds duration,
                     std::size_t thread_count);

}  // namespace vuru::bench
