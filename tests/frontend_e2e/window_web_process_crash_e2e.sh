#!/usr/bin/env bash
# A web process that dies under the page, in the real window under Xvfb, against the demo service
# (tests/demo) with its sample target: with a request through the public front listed on the
# Network page, the window's WebKitWebProcess is killed (SIGKILL). The program loads the page again
# in a new process: it comes back signed in on the Network page, tells the user what happened,
# lists the request the program holds again, and answers (the request's detail opens).
#
# Usage: window_web_process_crash_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_web_process_crash_e2e
source "$(dirname "${BASH_SOURCE[0]}")/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}

front_port=$(public_front_port)
keep_logs() { cp "$work"/*.log "$artifacts/" 2>/dev/null || true; }
# web_process: the pid of the client's WebKitWebProcess (one while the window has one page).
web_process() { ps -o pid=,comm= --ppid "$client_pid" | awk '$2 ~ /^WebKitWebProces/ { print $1 }'; }
# another_web_process <pid>: whether the client has a web process other than that one.
another_web_process() { local now; now=$(web_process); [ -n "$now" ] && [ "$now" != "$1" ]; }

sign_in_demo

step "a request on the Network page"
curl -sS --max-time 30 -o /dev/null -H 'Content-Type: application/json' -d '{"item":"键盘","amount":"99.00"}' \
  "http://orders.localhost:$front_port/api/orders" || fail "curl through the public front failed"
wd click "test=side-nav >> role=link:Network"
listed 1
route=$(wd eval "return location.hash")
[ -n "$route" ] || fail "the page names no route"
capture=$(wd eval "return document.querySelector('[data-test=\"capture-table\"] [data-capture]').dataset.capture")
echo "$e2e_name: capture $capture listed on $route"

step "the web process killed"
dead=$(web_process)
[ -n "$dead" ] || fail "the client has no web process"
kill -KILL "$dead"
wait_until 60 another_web_process "$dead" || fail "no new web process followed the killed one"
echo "$e2e_name: web process $dead killed, $(web_process) took its place"
# The WebDriver session went with the page's process; a new one drives the page that came back.
python3 "$window_driver" end-session || true
VURU_WD_SESSION=$(python3 "$window_driver" session "$VURU_WD_URL") || fail "no new WebDriver session on the client"
export VURU_WD_SESSION

step "the page back"
wd until "return document.querySelector('[data-test=\"banner-message\"]')?.textContent.trim() === '页面进程意外结束，已重新加载页面。'"
[ "$(wd eval "return location.hash")" = "$route" ] || fail "the page came back on $(wd eval "return location.hash"), not $route"
# The reason is told once: it has left the address.
[ "$(wd eval "return location.search")" = '""' ] || fail "the address still holds $(wd eval "return location.search")"
listed 1
[ "$(wd eval "return document.querySelector('[data-test=\"capture-table\"] [data-capture]').dataset.capture")" = "$capture" ] ||
  fail "the Network page lists another capture than $capture"
screenshot page-back
wd click "test=capture-table >> css=[data-capture]@1 >> css=td@1"
wd wait "test=capture-detail"
grep -qF "页面进程已结束 reason=crashed" "$work/client.log" || fail "the client did not log the web process's end"
echo "$e2e_name: the page came back on $route with the notice and capture $capture"

stop_client client
stop_demo_service "$service_pid"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
