#!/usr/bin/env bash
# The two copies of a capture that ask the program for their text, in the real window under Xvfb,
# against the demo service (tests/demo) with its sample target: a request through the public front
# is listed on the Network page; 复制详情 and 复制 cURL each put the program's text on the X
# clipboard, read back as another program would paste it (clipboard_text.py, through GTK).
#
# Usage: window_capture_copy_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_capture_copy_e2e
clipboard_text=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/clipboard_text.py
source "$(dirname "${BASH_SOURCE[0]}")/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}

front_port=$(public_front_port)
keep_logs() { cp "$work"/*.log "$artifacts/" 2>/dev/null || true; }
gtk_python=$(a11y_python) || skip "python3-gi is not installed"
# clipboard [<prefix>]: the clipboard's text; with a prefix, once it begins so (30 s at most).
clipboard() { timeout 60 "$gtk_python" "$clipboard_text" "$@"; }

# no_copy_failure: the page shows no banner of a failed copy (the one of a success is gone within
# two seconds, so it is not waited for).
no_copy_failure() {
  local shown
  shown=$(wd eval "return document.querySelector('[data-test=\"banner\"]')?.textContent ?? ''")
  if grep -qF "无法写入系统剪贴板" <<<"$shown"; then fail "the page says the copy failed: $shown"; fi
}

sign_in_demo

step "a public request on the Network page"
curl -sS --max-time 30 -o /dev/null -H 'Content-Type: application/json' -d '{"item":"键盘","amount":"99.00"}' \
  "http://orders.localhost:$front_port/api/orders" || fail "curl through the public front failed"
wd click "test=side-nav >> role=link:Network"
listed 1
wd click "test=capture-table >> css=[data-capture]@1 >> css=td@1"
wd wait "test=capture-detail"
capture=$(capture_detail | sed -n 's/^\([^:]*\):.*/\1/p')
[ -n "$capture" ] || fail "the detail names no capture"

step "复制详情"
wd click "test=copy-detail"
copied=$(clipboard "Vexlin Vuru HTTP Capture") || fail "the clipboard holds no capture's detail: ${copied:0:200}"
grep -qxF "Capture ID: $capture" <<<"$copied" || fail "the copied detail is not of capture $capture: ${copied:0:400}"
no_copy_failure
echo "$e2e_name: the detail is on the clipboard"

step "复制 cURL"
wd click "test=export-curl"
copied=$(clipboard "curl ") || fail "the clipboard holds no cURL command: ${copied:0:200}"
grep -qF "/api/orders" <<<"$copied" || fail "the copied command names no path: ${copied:0:400}"
no_copy_failure
echo "$e2e_name: the cURL command is on the clipboard"

stop_client client
stop_demo_service "$service_pid"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
