#pragma once
// The load of the soak benchmark: `connections` kept-alive HTTP/1.1 clients of a fake public front
// on 127.0.0.1:front_port, each sending one request after another: GETs and POSTs of the paths in
// soak_body.hpp with mixed sizes (most under 1 KiB, a few up to 1 MiB), every answer checked byte
// for byte. Connections that fail are opened again 100 ms later.
//
// Commands, one a line on standard input:
//   mark <name>            from now, report "recovered <name> <ms>" once every connection has had
//                          a correct answer to a request it sent after the mark
//   fault <path> <ms>      every connection sends its next request to /<path> of the target; with
//                          <ms> above 0 it hangs up <ms> after sending it, unanswered
//   stop                   (or the end of the input) ends the run
// Lines on standard output, times in milliseconds of CLOCK_MONOTONIC:
//   tick <t> ok <n> bytes <n> failed <n> connfail <n> lost <n> wrong <n> mixed <n>   every second, totals
//   failures <t> <status>/<code>=<n> ...       error answers (502, 504) of the last second, by kind
//   lost|wrong|mixed <t> <connection> <path> <what>   each such answer
//   fault-answer <t> <path> <status> <code> <ms>      each answer to a fault request
//   abandoned <t> <path>                               each fault request hung up on
//   recovered <name> <ms>
// ok counts correct answers; failed, error answers of the front; connfail, connections refused or
// closed before a request went out; lost, requests sent whose connection ended, or that waited
// 120 s, before a whole answer; wrong, answers that differ from what was asked (or a request that
// reached the target altered); mixed, answers carrying another request's seed.

#include <cstddef>
#include <cstdint>

namespace vuru::bench {

int run_soak_load(std::uint16_t front_port, std::size_t connections);

}  // namespace vuru::bench
