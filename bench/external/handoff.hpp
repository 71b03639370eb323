#pragma once
// What one thread hand-off costs on this machine: two threads pass a token back and forth through
// a pair of eventfds, each blocking in read() until the other writes, as a thread parked in
// epoll_wait or on a futex is woken by another. A request through the agent makes at least two
// such hand-offs (gRPC's poller to the io thread that owns the local socket, and back), so a
// round trip here is the least the agent's threading adds to a request's latency.
//
// run_handoff: `round_trips` round trips after a warm-up of a tenth as many, then one line:
//   handoff round_trips=<N> p50_us=<µs> mean_us=<µs> cpu_us=<µs>
// with the median and the mean of the round trips' wall times and the CPU time of both threads per
// round trip. Non-zero on a failed system call.

#include <cstddef>

namespace vuru::bench {

int run_handoff(std::size_t round_trips);

}  // namespace vuru::bench
