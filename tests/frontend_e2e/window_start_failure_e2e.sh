#!/usr/bin/env bash
# A start that cannot go on, in the real window under Xvfb: the client's random source fails from
# the start (VURU_E2E_FAIL_RANDOM=1), so the key of the page's IPC bridge cannot be drawn. The start
# must end on the failure dialog, not abort: the dialog shows (a window of the client's title),
# the client says on stderr why it did not start, no page is loaded, and closing the dialog ends
# the client with exit status 1.
#
# Usage: window_start_failure_e2e.sh <client executable> <demo service> (as the other window
# tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_start_failure_e2e
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

log="$work/client.log"
step "a start whose random source fails"
VURU_E2E_FAIL_RANDOM=1 "$client" >"$log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
wait_for "$log" "Vexlin Vuru 工作台桌面客户端启动失败：" "the start's failure"
grep -F "Vexlin Vuru 工作台桌面客户端启动失败：" "$log" | grep -qF "系统随机源不可用" ||
  fail "the failure does not name the random source: $(grep -F 启动失败 "$log")"
dialog_shown() { xdotool search --onlyvisible --name '^Vexlin Vuru$' >/dev/null 2>&1; }
wait_until 60 dialog_shown || fail "no dialog shows the failed start"
screen_capture start-failure-dialog
kill -0 "$client_pid" 2>/dev/null || fail "the client ended before its dialog was closed"
# A loaded page calls the bridge at once.
if grep -qF "IPC 调用" "$log"; then fail "a page was loaded although the start failed"; fi

step "the dialog closed"
dialog=$(xdotool search --onlyvisible --name '^Vexlin Vuru$' | tail -n 1)
# There is no window manager to activate windows, so the keyboard focus is set directly.
xdotool windowfocus --sync "$dialog"
xdotool key Escape
ended() { ! kill -0 "$client_pid" 2>/dev/null; }
wait_until 60 ended || fail "closing the dialog did not end the client"
set +e
wait "$client_pid"
status=$?
set -e
[ "$status" = 1 ] || fail "the failed start ended with exit status $status, not 1"
# Escape closes the dialog as its window's close button does; nothing is left to GTK's complaints.
if grep -F "Gtk-CRITICAL" "$log"; then fail "GTK reported a fault while the dialog closed"; fi
cp "$log" "$artifacts/" 2>/dev/null || true
echo "$e2e_name: ok, screenshots in $artifacts"
