#!/usr/bin/env bash
# Sourced by a window test after it sets `e2e_name` and before window_e2e_common.sh: the demo's
# sample target (tests/demo/sample_target.py) starts before the demo service, which points the
# project Orders at it, so that requests to orders.localhost through the service's public front
# reach it. `public_front_port` (once the service runs) prints that front's port;
# `wait_for_tunnel <port>` waits until a request through that front reaches the target.
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "$e2e_name: skipped: $tool is not installed" >&2; exit 77; }
done
target_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../demo" && pwd)/sample_target.py
before_service() {
  python3 "$target_script" >"$work/target.out" 2>"$work/target.log" &
  pids+=($!)
  wait_for "$work/target.out" "listening" "the sample target"
  service_args=(--target-port "$(sed -n 's/^listening //p' "$work/target.out" | head -n 1)")
}
public_front_port() {
  local port
  port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
  [ -n "$port" ] || fail "the service named no public front"
  echo "$port"
}
wait_for_tunnel() {
  local port=$1
  tunnel_up() { curl -sf --max-time 5 -H "Host: orders.localhost" "http://127.0.0.1:$port/api/echo?x=1" >/dev/null; }
  wait_until 60 tunnel_up || fail "the tunnel does not answer"
}
