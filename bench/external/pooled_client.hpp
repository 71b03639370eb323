#pragma once
// run_pooled_client: sequential GETs to a local target over one pooled libcurl connection, the
// way the local routing proxy forwards (bench/external/split-answer). Prints one line,
// "p50_ms=<median> p90_ms=<90th percentile>", of `requests` GETs after `warmup` of them; returns
// the process's exit status (1 when a request fails).

#include <cstdint>

namespace vuru::bench {

// `forwarding`: the routing proxy's own client (same_domain_routing::build_forward_client); else
// a client with HttpClient's defaults.
int run_pooled_client(std::uint16_t port, unsigned requests, unsigned warmup, bool forwarding);

}  // namespace vuru::bench
