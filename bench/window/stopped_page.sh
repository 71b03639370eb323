#!/usr/bin/env bash
# What the client keeps while its page does not poll (the web process hangs, the machine swaps):
# under Xvfb, against the loopback demo service and its sample target, the client signs in and
# opens the Network page; its web process is then stopped (SIGSTOP) for STOP_SECONDS (default
# 180) while RATE requests a second (default 150) go through the public front to the sample
# target, each a capture change for the page. Then the web process goes on and catches up. Prints
# the main process's RSS at the start, at its peak and at the end of the stop, and the web
# process's before the stop and once the catch-up is over (its CPU idle for 5 s). A measurement,
# not a test. (The demo service has no way to churn the notification centre, which the page
# channel keeps one snapshot of, bench/page_channel_bench.cpp.)
#
# Usage: bench/window/stopped_page.sh <client executable> <demo service>
set -euo pipefail

e2e_name=bench_stopped_page
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/window_e2e_common.sh"
stop_seconds=${STOP_SECONDS:-180}
rate=${RATE:-150}

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

front_port=$(public_front_port)
sign_in_demo
step "the tunnel answers"
wait_for_tunnel "$front_port"
step "the Network page"
wd click "test=side-nav >> role=link:Network"
wd wait "test=capture-table"
web_pid=$(ps -o pid=,comm= -p "$(webkit_pids "$client_pid" | paste -sd, -)" | awk 'tolower($2) ~ /webpro/ { print $1 }' | head -n 1)
[ -n "$web_pid" ] || fail "no web process"
main_start=$(rss_mb "$client_pid")
web_start=$(rss_mb "$web_pid")

step "the web process stopped for $stop_seconds s under $rate requests a second"
kill -STOP "$web_pid"
python3 - "$front_port" "$rate" "$stop_seconds" >"$work/load.out" <<'PY' &
import http.client, sys, threading, time
port, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
workers = 8
failures = []
sent = [0] * 8
def worker(index):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    start = time.monotonic()
    n = 0
    while True:
        due = start + (n * workers + index) / rate
        if due - start >= seconds:
            return
        time.sleep(max(0.0, due - time.monotonic()))
        conn.request("GET", "/api/echo?x=1", headers={"Host": "orders.localhost"})
        r = conn.getresponse(); r.read()
        if r.status != 200: failures.append(r.status)
        n += 1
        sent[index] = n
threads = [threading.Thread(target=worker, args=(i,)) for i in range(workers)]
[t.start() for t in threads]; [t.join() for t in threads]
print(f"{sum(sent)} requests in {seconds} s")
if failures: print(f"{len(failures)} requests failed: {failures[:5]}", file=sys.stderr); sys.exit(1)
PY
load_pid=$!
main_peak=$main_start
while kill -0 "$load_pid" 2>/dev/null; do
  now=$(rss_mb "$client_pid")
  main_peak=$(awk -v a="$main_peak" -v b="$now" 'BEGIN { print (b > a) ? b : a }')
  sleep 2
done
wait "$load_pid" || fail "the load failed"
main_end=$(rss_mb "$client_pid")

step "the catch-up"
kill -CONT "$web_pid"
web_peak=$(rss_mb "$web_pid")
idle_for=0
last=$(cpu_ticks "$web_pid")
for _ in $(seq 1 180); do
  sleep 1
  now=$(cpu_ticks "$web_pid")
  web_peak=$(awk -v a="$web_peak" -v b="$(rss_mb "$web_pid")" 'BEGIN { print (b > a) ? b : a }')
  if [ $((now - last)) -le 2 ]; then idle_for=$((idle_for + 1)); else idle_for=0; fi
  last=$now
  [ "$idle_for" -lt 5 ] || break
done
web_end=$(rss_mb "$web_pid")
echo "load average $(cut -d' ' -f1-3 /proc/loadavg); $(cat "$work/load.out")"
echo "main process: $main_start MB at the start, $main_peak MB at the peak, $main_end MB at the end of the stop"
echo "web process:  $web_start MB before the stop, $web_peak MB at the peak of the catch-up, $web_end MB after it"
kill -TERM "$client_pid"
wait "$client_pid" 2>/dev/null || true
