#!/usr/bin/env bash
# What the Network page costs while traffic comes through the tunnel: under Xvfb, against the
# loopback demo service and its sample target, REQUESTS requests (default 3000, 4 at a time) go
# through the public front to the sample target twice: once with the dashboard shown, once with
# the Network page open. For each it prints the throughput and the CPU time per request of the
# web view's processes and of the client's own process, with the machine's load. A measurement,
# not a test.
#
# Usage: bench/window/network_page_traffic.sh <client executable> <demo service>
set -euo pipefail

e2e_name=bench_network_page_traffic
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/window_e2e_common.sh"
requests=${REQUESTS:-3000}

# burst <label>: sends the requests and prints what they cost.
burst() {
  local web client_before web_before start end client_after web_after
  web=$(webkit_pids "$client_pid" | tr '\n' ' ')
  client_before=$(cpu_ticks "$client_pid")
  # shellcheck disable=SC2086
  web_before=$(cpu_ticks $web)
  start=$(date +%s.%N)
  python3 - "$front_port" "$requests" <<'PY'
import http.client, sys, threading
port, total = int(sys.argv[1]), int(sys.argv[2])
failures = []
def worker(n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for _ in range(n):
        conn.request("GET", "/api/echo?x=1", headers={"Host": "orders.localhost"})
        r = conn.getresponse(); r.read()
        if r.status != 200: failures.append(r.status)
threads = [threading.Thread(target=worker, args=(total // 4,)) for _ in range(4)]
[t.start() for t in threads]; [t.join() for t in threads]
if failures: print(f"{len(failures)} requests failed: {failures[:5]}", file=sys.stderr); sys.exit(1)
PY
  end=$(date +%s.%N)
  client_after=$(cpu_ticks "$client_pid")
  # shellcheck disable=SC2086
  web_after=$(cpu_ticks $web)
  python3 - "$1" "$requests" "$start" "$end" "$client_before" "$client_after" "$web_before" "$web_after" "$(getconf CLK_TCK)" <<'PY'
import sys
label, n, start, end, cb, ca, wb, wa, tck = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:5]), *map(int, sys.argv[5:9]), int(sys.argv[9])
secs = end - start
print(f"{label}: {n / secs:.0f} req/s, web view {1000 * (wa - wb) / tck / n:.3f} ms CPU/request, "
      f"client {1000 * (ca - cb) / tck / n:.3f} ms CPU/request, load {open('/proc/loadavg').read().split()[0]}")
PY
}

front_port=$(public_front_port)
sign_in_demo
step "the tunnel answers"
wait_for_tunnel "$front_port"
burst "warm-up, dashboard"
burst "dashboard shown"
step "the Network page"
wd click "test=side-nav >> role=link:Network"
wd wait "test=capture-table"
burst "Network page open"
burst "Network page open, again"
wd click "test=side-nav >> role=link:控制台"
burst "dashboard shown, again"
stop_client client
