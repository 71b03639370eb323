#!/usr/bin/env bash
# The Network list under traffic, in the real window under Xvfb, against the demo service
# (tests/demo) with its sample target: 180 requests through the public front at about 40 a second
# while the Network page is open. Once they are all counted, the rows drawn are each a capture of
# their own, and they are the rows the page draws when it is opened afresh (left and opened again).
#
# Usage: window_network_traffic_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_network_traffic_e2e
source "$(dirname "${BASH_SOURCE[0]}")/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}

# Fewer than a project keeps (200), so that the list counts every one.
readonly requests=180
front_port=$(public_front_port)
keep_logs() { cp "$work"/*.log "$artifacts/" 2>/dev/null || true; }
# drawn_rows: the capture ids of the rows drawn, top first, one a line.
drawn_rows() {
  wd eval "return Array.from(document.querySelectorAll('[data-test=\"capture-table\"] [data-capture]'), (r) => r.dataset.capture).join(' ')" |
    sed 's/^"//; s/"$//' | tr ' ' '\n'
}
# counted <n>: until the list counts n captures.
count_label() { wd eval "return document.querySelector('[data-test=\"capture-count\"]')?.textContent.trim() ?? ''"; }
counts() { [[ "$(count_label)" == *" / $1\"" ]]; }
counted() { wait_until 60 counts "$1" || fail "the list counts $(count_label), not $1"; }

sign_in_demo

step "traffic on the Network page"
wd click "test=side-nav >> role=link:Network"
wd wait "test=capture-empty"
curls=()
for i in $(seq 1 "$requests"); do
  curl -sS --max-time 30 -o /dev/null -H 'Content-Type: application/json' -d "{\"item\":\"n$i\",\"amount\":\"1.00\"}" \
    "http://orders.localhost:$front_port/api/orders" &
  curls+=($!)
  sleep 0.025
done
# Each curl has its own time-out.
for pid in "${curls[@]}"; do wait "$pid" || fail "a request through the public front failed"; done
counted "$requests"
drawn=$(drawn_rows)
screenshot after-traffic
[ -n "$drawn" ] || fail "no row is drawn"
[ "$(sort <<<"$drawn" | uniq -d | wc -l)" -eq 0 ] || fail "rows are drawn twice: $(sort <<<"$drawn" | uniq -d | head -n 3 | tr '\n' ' ')"
echo "$e2e_name: $(wc -l <<<"$drawn") rows drawn, each once"

step "the page opened afresh"
wd click "test=side-nav >> role=link:控制台"
wd wait "test=dashboard"
wd click "test=side-nav >> role=link:Network"
counted "$requests"
fresh=$(drawn_rows)
[ "$drawn" = "$fresh" ] || fail "the rows drawn under traffic differ from a fresh page's: $(diff <(echo "$drawn") <(echo "$fresh") | head -n 6 | tr '\n' ' ')"
echo "$e2e_name: the rows drawn under traffic are a fresh page's"

stop_client client
stop_demo_service "$service_pid"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
