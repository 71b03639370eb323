#!/usr/bin/env bash
# A web process that dies under the page, in the real window under Xvfb, against the demo service
# (tests/demo) with its sample target: with a request through the public front listed on the
# Network page, the window's WebKitWebProcess is killed (SIGKILL). The program loads the page again
# in a new process: it comes back signed in on the Network page, tells the user what happened,
# lists the request the program holds again, and answers (the request's detail opens). Killed
# again and again, the page is loaded again three times within a minute; after that the program
# stops loading it and says so in a dialog of its own: its default, 重新加载, brings the page back,
# and its 退出 ends the program through its stop sequence.
#
# Usage: window_web_process_crash_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_web_process_crash_e2e
source "$(dirname "${BASH_SOURCE[0]}")/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}
# The stopped page's dialog is pressed through the accessibility bus: the client runs with its
# bridge on.
file_dialog=$(dirname "$window_driver")/file_dialog.py
a11y_python=$(a11y_python) || skip "python3-gi with Atspi 2.0 is not installed"
unset NO_AT_BRIDGE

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

# kill_until_stopped: kills the web process until the program no longer loads the page again (its
# dialog shows); each kill before that is followed by a new web process with the page loaded in
# it. (A web process killed while it starts, before it has told WebKit its process id, ends the
# whole program in WebKit's own check.) Sets `kills` to the kills made.
stopped_title="页面已停止 - Vexlin Vuru"
stopped_shown() { shown_window "^$stopped_title\$" >/dev/null; }
stopped_gone() { ! stopped_shown; }
pages_loaded() { grep -cF "主窗口页面已加载" "$work/client.log" || true; }
loaded_or_stopped() { [ "$(pages_loaded)" -gt "$1" ] || stopped_shown; }
kill_until_stopped() {
  local dead loaded
  kills=0
  while ! stopped_shown; do
    [ "$kills" -lt 8 ] || fail "the page was loaded again after $kills ends of its process"
    dead=$(web_process)
    [ -n "$dead" ] || fail "the client has no web process"
    loaded=$(pages_loaded)
    kill -KILL "$dead"
    kills=$((kills + 1))
    wait_until 60 loaded_or_stopped "$loaded" || fail "neither the page in a new web process nor the dialog followed the kill"
  done
}
# page_back: a new WebDriver session on the page that came back, signed in, with its notice.
page_back() {
  python3 "$window_driver" end-session || true
  VURU_WD_SESSION=$(python3 "$window_driver" session "$VURU_WD_URL") || fail "no new WebDriver session on the client"
  export VURU_WD_SESSION
  wd until "return document.querySelector('[data-test=\"banner-message\"]')?.textContent.trim() === '页面进程意外结束，已重新加载页面。'"
}

step "the page stopped after its process ended again and again"
kill_until_stopped
# The first kill above was within the minute when the page came back fast; the fourth end within
# a minute stops the loads in any case.
[ "$kills" -ge 3 ] || fail "the dialog came after $kills more kills, before the loads were used up"
grep -qF "页面进程在短时间内多次结束，不再重新加载页面" "$work/client.log" || fail "the client did not log that it stopped"
[ -z "$(web_process)" ] || fail "a web process runs while the dialog shows"
screen_capture page-stopped
# 重新加载 is the default: the Enter key presses it.
dialog=$(shown_window "^$stopped_title\$") || fail "the dialog went away"
xdotool windowfocus --sync "$dialog"
xdotool key Return
loaded=$(pages_loaded)
page_loaded_again() { [ "$(pages_loaded)" -gt "$loaded" ]; }
wait_until 60 stopped_gone || fail "the dialog stayed after 重新加载"
wait_until 60 page_loaded_again || fail "the page did not load after 重新加载"
# Killed as soon as it had loaded, the page had not always shown its route again: it comes back
# signed in, wherever it was.
page_back
wd wait "test=side-nav"
echo "$e2e_name: after $kills more ends the dialog showed, and 重新加载 brought the page back"

step "退出 from the stopped page's dialog"
# The user's reload counted the loads afresh: the page comes back three times again first.
kill_until_stopped
[ "$kills" -ge 4 ] || fail "the dialog came after $kills kills, though the user's reload counted the loads afresh"
# The dialog reaches the accessibility bus a moment after it shows.
press_quit() { "$a11y_python" "$file_dialog" press "$stopped_title" "退出"; }
wait_until 30 press_quit || fail "the dialog's 退出 did not take its action"
await_client_end client 退出
echo "$e2e_name: 退出 ended the client through its stop sequence"

stop_demo_service "$service_pid"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
