#!/usr/bin/env bash
# End-to-end sign-in in the real window, under Xvfb, against the loopback fake service:
#   1. start the fake service and the client pointed at it, wait for the login page and take a
#      screenshot of it;
#   2. type user name and password (the user-name field has the focus when the page opens) and
#      press Enter; wait for auth_login to resolve and the dashboard to show the session; take a
#      screenshot of the dashboard;
#   3. open the settings (Ctrl+,), switch "系统通知" off, end the client with SIGTERM (exit status
#      0), start again and find the setting kept in settings.json and shown off (the same keys now
#      switch it back on), then end it with SIGTERM again;
#   4. stop the fake service and find no fault it noted in what the client sent.
# Screenshots go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts) and are not committed; a
# failing run leaves its logs and a last screenshot there too.
#
# The client keeps its device identity and session in the Secret Service, so the run has a session
# bus of its own with an unlocked keyring in its temporary home.
#
# Usage: window_login_e2e.sh <client executable> <fake service runner>
# The client is the program with the service origins taken from VURU_E2E_API_ORIGIN and
# VURU_E2E_GRPC_ENDPOINT. The fake service runner starts the service on 127.0.0.1, prints
# "api <origin>" and "grpc <endpoint>", then "listening", and serves the account alice / secret
# until it is killed. Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

client=${1:-}
service=${2:-}
skip() {
  echo "window_login_e2e: skipped: $*" >&2
  exit 77
}
[ -n "$client" ] && [ -x "$client" ] || skip "no client executable given"
[ -n "$service" ] && [ -x "$service" ] || skip "no fake service runner given"
for tool in xvfb-run xauth dbus-run-session gdbus gnome-keyring-daemon xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
command -v import >/dev/null || skip "ImageMagick's import is not installed"
client=$(realpath "$client")
service=$(realpath "$service")

if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  # xvfb-run -a takes the first free display number, so two runs starting at once (this test and
  # another window test under ctest -j) can pick the same one; a random start makes that unlikely.
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24" \
    bash "$0" "$client" "$service"
fi
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ]; then
  exec env VURU_E2E_UNDER_DBUS=1 dbus-run-session -- bash "$0" "$client" "$service"
fi
# Every process this run starts inherits the mark; the keyring daemon detaches from the script and
# is found by it at the end.
export VURU_E2E_RUN_MARK="vuru-login-e2e-$$-$RANDOM"

work=$(mktemp -d)
artifacts=${VURU_E2E_ARTIFACTS:-$PWD/window_e2e_artifacts}
mkdir -p "$artifacts"
pids=()
marked_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "VURU_E2E_RUN_MARK=$VURU_E2E_RUN_MARK"; then echo "$pid"; fi
  done
}
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" LOCALAPPDATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export SPDLOG_LEVEL=debug NO_AT_BRIDGE=1

fail() {
  echo "window_login_e2e: $*" >&2
  cp "$work"/*.log "$artifacts/" 2>/dev/null || true
  import -window root "$artifacts/failure.png" 2>/dev/null || true
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# wait_for <file> <fixed text> <what>: polls for the text, for at most 60 s.
wait_for() {
  local file=$1 text=$2 what=$3
  for _ in $(seq 1 600); do
    if grep -qF -- "$text" "$file" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# A non-empty password creates and unlocks the login keyring without a prompt.
printf 'e2e-password' | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 ||
  fail "the keyring daemon did not start"
gdbus wait --session --timeout 30 org.freedesktop.secrets || fail "no Secret Service on the session bus"

"$service" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "listening" "the fake service"
VURU_E2E_API_ORIGIN=$(sed -n 's/^api //p' "$work/service.log" | head -n 1)
VURU_E2E_GRPC_ENDPOINT=$(sed -n 's/^grpc //p' "$work/service.log" | head -n 1)
export VURU_E2E_API_ORIGIN VURU_E2E_GRPC_ENDPOINT

settings_file="$LOCALAPPDATA/Vexlin/Vuru/settings.json"
# notifications_setting_is <true|false>: what settings.json holds (written compactly, no spaces).
notifications_setting_is() { grep -qE "\"native_notifications\": *$1" "$settings_file" 2>/dev/null; }

# wait_until <seconds> <command...>: polls the command every 0.1 s.
wait_until() {
  local bound=$1
  shift
  for _ in $(seq 1 $((bound * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# screenshot <name>: the screen a moment after the last step. The page draws a reply a frame or
# two after the client logs it, and a switch slides for a fraction of a second; nothing checks the
# pictures, so a short pause is enough to keep them from showing the state before.
screenshot() {
  sleep 0.5
  import -window root "$artifacts/$1.png"
}

# start_client <log name> <console line to wait for>
start_client() {
  "$client" >"$work/$1.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_for "$work/$1.log" "CONSOLE INFO $2" "\"$2\" ($1)"
  win=$(xdotool search --sync --onlyvisible --name '^Vexlin Vuru$' | tail -n 1)
  # There is no window manager to activate windows, so the keyboard focus is set directly.
  xdotool windowfocus --sync "$win"
}

# stop_client <log name>: ends the client with SIGTERM, which runs the tray's stop sequence; expects
# exit status 0 within 60 s.
stop_client() {
  local status
  kill -TERM "$client_pid"
  for _ in $(seq 1 600); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$client_pid" 2>/dev/null && fail "the client did not end within 60 s of SIGTERM ($1)"
  set +e
  wait "$client_pid"
  status=$?
  set -e
  [ "$status" -eq 0 ] || fail "the client ended by SIGTERM exited with $status ($1)"
  grep -qF "退出流程已完成" "$work/$1.log" || fail "SIGTERM did not run the stop sequence ($1)"
}

# answers_seen <log> <command>: how many replies to the command the client has logged.
answers_seen() { grep -cF "IPC 调用已应答 command=$2 resolved=true" "$1" || true; }
# is_above <log> <command> <count>: whether the client has answered the command more often.
is_above() { [ "$(answers_seen "$1" "$2")" -gt "$3" ]; }

# toggle_notifications <log>: opens the settings and presses the "系统通知" switch; returns once
# the client has answered the change.
toggle_notifications() {
  local log=$1 loads updates
  loads=$(answers_seen "$log" settings_get)
  updates=$(answers_seen "$log" settings_update)
  xdotool key ctrl+comma
  wait_for "$log" "CONSOLE INFO settings page shown" "the settings page"
  # The page loads the settings once it is shown; its switches ignore presses until then.
  wait_until 30 is_above "$log" settings_get "$loads" || fail "the settings were not loaded"
  # Nothing has the keyboard focus, so Tab starts at the top of the document: the side
  # navigation's eight links, the settings tab's close button and the open-workspaces menu come
  # before the page, whose third switch is "系统通知".
  xdotool key --delay 30 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space
  wait_until 30 is_above "$log" settings_update "$updates" || fail "the settings change was not answered"
}

start_client first "login page shown"
screenshot login
xdotool type --delay 20 "alice"
xdotool key Tab
xdotool type --delay 20 "secret"
xdotool key Return
wait_for "$work/first.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
wait_for "$work/first.log" "CONSOLE INFO dashboard shows session alice" "the dashboard"
screenshot dashboard

toggle_notifications "$work/first.log"
notifications_setting_is false || fail "the setting was not saved"
screenshot settings

# SIGTERM quits like the tray's Quit; the change is on disk already.
stop_client first
# The stored session brings the second start straight to the dashboard.
start_client second "dashboard shows session alice"
notifications_setting_is false || fail "the setting was not kept"
# The switch shown off turns on when pressed, which it does only if the page shows it off.
toggle_notifications "$work/second.log"
notifications_setting_is true || fail "the settings page did not show the kept setting"
screenshot settings-after-restart
stop_client second

kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
if grep -q '^fault: ' "$work/service.log"; then fail "the fake service noted faults in what the client sent"; fi
echo "window_login_e2e: ok, screenshots in $artifacts"
