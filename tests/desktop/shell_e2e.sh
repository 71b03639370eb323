#!/usr/bin/env bash
# End-to-end check of the desktop shell under Xvfb:
#   1. a first start with --minimized, at umask 000, keeps its window hidden while the page loads
#      from the embedded table, and its web engine keeps its website data in a private folder;
#   2. the clean-up switch runs alone (exit 0) even while that instance runs;
#   3. a second start hands over and exits 0, and the first instance shows its window, whose page
#      has had its app_get_version call answered (the client's log says so; the shipped page writes
#      nothing to its console); a screenshot records it;
#   4. SIGTERM, with a SIGINT right behind it, ends the first instance through the stop sequence
#      once, with exit status 0; a later instance ended by SIGINT alone does the same;
#   5. that later instance, started with the remote and GTK inspector variables set, opens neither,
#      where a bare web view started with the same variable does listen.
# The page's app_get_state call must be answered too: the client keeps its device identity in the
# Secret Service and does not start without one, so the test runs on a session bus of its own with
# an unlocked keyring in its temporary home.
# Usage: shell_e2e.sh <path to vexlin-vuru> <path to vuru_bare_web_view>
set -euo pipefail

exe=$(realpath "$1")
bare=$(realpath "$2")
if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  # A random first display number: two X tests starting at once would both take the first free one.
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -n $((900 + RANDOM % 1000)) -s "-screen 0 1600x1000x24 -noreset" bash "$0" "$exe" "$bare"
fi
# A server starting on the same display number at the same moment can take this display over (a
# failed start removes the other's lock file); the display then refuses this run's clients. Start
# again on another number, once.
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ] && ! xdpyinfo >/dev/null 2>&1; then
  [ -z "${VURU_E2E_XVFB_AGAIN:-}" ] || { echo "shell_e2e: the X display $DISPLAY does not answer" >&2; exit 1; }
  exec env VURU_E2E_XVFB_AGAIN=1 VURU_E2E_UNDER_XVFB= bash "$0" "$exe" "$bare"
fi
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ]; then
  exec env VURU_E2E_UNDER_DBUS=1 dbus-run-session -- bash "$0" "$exe" "$bare"
fi
# Every process this run starts inherits the mark; the keyring daemon detaches from the script and
# is found by it at the end.
export VURU_E2E_RUN_MARK="vuru-e2e-$$-$RANDOM"
source "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_run.sh"

work=$(mktemp -d)
first_pid=""
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then
    kill "$first_pid" 2>/dev/null || true
    wait "$first_pid" 2>/dev/null || true
  fi
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

use_private_home
export SPDLOG_LEVEL=debug
# The web process may not find a session bus here; it does not need one.
export NO_AT_BRIDGE=1

fail() {
  echo "shell_e2e: $*" >&2
  print_logs
  exit 1
}

# wait_for <file> <fixed text> <what>: polls for the text, for at most 60 s.
wait_for() {
  local file=$1 text=$2 what=$3
  for _ in $(seq 1 600); do
    if grep -qF -- "$text" "$file" 2>/dev/null; then return 0; fi
    if [ -n "$first_pid" ] && ! kill -0 "$first_pid" 2>/dev/null; then fail "the first instance ended while waiting for $what"; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# stop_by_signal <log> <signal...>: sends the signals to the first instance one after the other,
# then expects it to run the stop sequence once, started by one of them, and exit with 0 within
# 60 s. Which one starts it is the kernel's choice: signals that are pending together are delivered
# lowest number first (SIGINT before SIGTERM), whatever the order they were sent in.
stop_by_signal() {
  local log=$1 status
  shift
  for signal in "$@"; do kill -s "$signal" "$first_pid"; done
  for _ in $(seq 1 600); do
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$first_pid" 2>/dev/null && fail "the instance did not end within 60 s of $*"
  set +e
  wait "$first_pid"
  status=$?
  set -e
  first_pid=""
  [ "$status" -eq 0 ] || fail "the instance ended by $* exited with $status"
  local sent started
  sent=$(IFS='|'; echo "$*")
  started=$(grep -oE "开始退出流程 reason=SIG[A-Z]+" "$log" || true)
  [ "$(printf '%s\n' "$started" | grep -c .)" -eq 1 ] || fail "the stop sequence did not start exactly once after $*"
  printf '%s\n' "$started" | grep -qE "reason=SIG($sent)$" || fail "$started: not started by one of $*"
  [ "$(grep -cF "退出流程已完成" "$log")" -eq 1 ] || fail "the stop sequence did not run exactly once after $*"
}

# The tray icon's window has the same title; no tray host embeds (and maps) it here, so a viewable
# window of that name is the main window.
main_window_viewable() {
  [ -n "$(xdotool search --onlyvisible --name '^Vexlin Vuru$' 2>/dev/null)" ]
}

start_unlocked_keyring

# The client and its web engine run at the widest umask: what they make must not rely on a
# narrower one to stay out of other accounts' reach.
umask 000
"$exe" --minimized >"$work/first.log" 2>&1 &
first_pid=$!

# The bridge answers only the program's own page at vuru://localhost, so an answered call shows the
# page came from the embedded table. (The load-finished line is not waited for: WebKit does not
# always report the end of a load whose page changes its own address while loading.)
wait_for "$work/first.log" "IPC 调用已应答 command=app_get_version resolved=true" "the page's app_get_version call"
wait_for "$work/first.log" "IPC 调用已应答 command=app_get_state resolved=true" "the page's app_get_state call"
if main_window_viewable; then fail "the window of a start with --minimized is visible"; fi
# The pages' website data is in the client's private data folder, not under the program's name
# in the data and cache folders, where WebKit's default context keeps it.
for folder in "$HOME/.local/share/vexlin-vuru" "$HOME/.cache/vexlin-vuru"; do
  [ ! -e "$folder" ] || fail "the web engine made $folder: $(find "$folder" -maxdepth 1 -printf '%m %p; ')"
done
web_data="$LOCALAPPDATA/Vexlin/Vuru/webkit"
[ "$(stat -c %a "$web_data" 2>/dev/null)" = 700 ] || fail "$web_data is not a folder of mode 0700"

set +e
"$exe" --cleanup-local-routing >"$work/cleanup.log" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "--cleanup-local-routing exited with $status"

set +e
timeout 60 "$exe" >"$work/second.log" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "the second start exited with $status"

wait_for "$work/first.log" "程序再次启动，显示主窗口" "the first instance to hear the second start"
# The window maps a moment after the instance says it shows it.
for _ in $(seq 1 600); do
  main_window_viewable && break
  sleep 0.1
done
main_window_viewable || fail "the main window is not visible after the second start"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance ended"

shot="${VURU_E2E_SCREENSHOT:-$PWD/shell_e2e.png}"
# A window that shows text has far more colours than a blank or single-colour screen; the window
# may show before its page has drawn, so the screen is taken again until it does (at most 60 s).
for _ in $(seq 1 120); do
  import -window root "$shot"
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -le 16 ] || break
  sleep 0.5
done
[ "$colours" -gt 16 ] || fail "the screenshot $shot looks blank ($colours colours)"

# The second signal comes while the first one's stop sequence is under way.
stop_by_signal "$work/first.log" TERM INT

# The shipped program ignores the variables that would open WebKit's remote inspector (whose page
# runs script beside the IPC bridge) or the GTK inspector to whoever can reach them.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
inspector_port=$(free_port)
inspector_http_port=$(free_port)
is_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The same web engine without the program's clearing does listen, and this check sees it.
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_http_port" "$bare" >"$work/bare.log" 2>&1 &
bare_pid=$!
for _ in $(seq 1 600); do
  if is_listening "$inspector_http_port" || ! kill -0 "$bare_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
is_listening "$inspector_http_port" || fail "a bare web view opened no inspector listener on $inspector_http_port"
kill "$bare_pid"
wait "$bare_pid" 2>/dev/null || true
for _ in $(seq 1 600); do is_listening "$inspector_http_port" || break; sleep 0.1; done
WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector_port" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_http_port" \
  GTK_DEBUG=interactive "$exe" --minimized >"$work/third.log" 2>&1 &
first_pid=$!
wait_for "$work/third.log" "IPC 调用已应答 command=app_get_state resolved=true" "the page of the start after the signal"
for port in "$inspector_port" "$inspector_http_port"; do
  if is_listening "$port"; then fail "the client listens on the inspector port $port"; fi
done
for pid in $(pgrep -P "$first_pid" || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qE '^(WEBKIT_INSPECTOR_|GTK_DEBUG=)'; then
    fail "the web engine's process $pid was started with a debugging variable"
  fi
done
if [ -n "$(xdotool search --name 'GTK Inspector' 2>/dev/null)" ]; then fail "the GTK inspector opened"; fi
stop_by_signal "$work/third.log" INT
echo "shell_e2e: ok, screenshot $shot"
