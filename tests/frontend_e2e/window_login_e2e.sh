#!/usr/bin/env bash
# End-to-end sign-in in the real window, under Xvfb, against the loopback fake service:
#   1. start the client (a build whose deployment values point at the fake service), wait for the
#      login page and take a screenshot of it;
#   2. type user name and password (the user-name field has the focus when the page opens) and
#      press Enter; wait for auth_login to resolve and the dashboard to show the session; take a
#      screenshot of the dashboard;
#   3. open the settings (Ctrl+,), switch "系统通知" off, quit, start again and find the setting
#      kept in settings.json and shown off.
# Screenshots go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts) and are not committed.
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
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v import >/dev/null || skip "ImageMagick's import is not installed"
client=$(realpath "$client")
service=$(realpath "$service")

if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$client" "$service"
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

# start_client <log name> <console line to wait for>
start_client() {
  "$client" >"$work/$1.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_for "$work/$1.log" "CONSOLE INFO $2" "\"$2\" ($1)"
}

window() { xdotool search --sync --name '^Vexlin Vuru$' | tail -n 1; }

start_client first "login page shown"
import -window root "$artifacts/login.png"
win=$(window)
xdotool windowactivate --sync "$win"
xdotool type --delay 20 "alice"
xdotool key Tab
xdotool type --delay 20 "secret"
xdotool key Return
wait_for "$work/first.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
wait_for "$work/first.log" "CONSOLE INFO dashboard shows session alice" "the dashboard"
import -window root "$artifacts/dashboard.png"

xdotool key ctrl+comma
wait_for "$work/first.log" "CONSOLE INFO settings page shown" "the settings page"
# The notifications switch is the third switch of the page; keyboard focus reaches it by Tab.
xdotool key Tab Tab Tab space
wait_for "$work/first.log" "IPC 调用已应答 command=settings_update resolved=true" "the settings change"
grep -q '"native_notifications": false' "$LOCALAPPDATA/Vexlin/Vuru/settings.json" || fail "the setting was not saved"

kill "$client_pid"
wait "$client_pid" 2>/dev/null || true
# The stored session brings the second start straight to the dashboard.
start_client second "dashboard shows session alice"
grep -q '"native_notifications": false' "$LOCALAPPDATA/Vexlin/Vuru/settings.json" || fail "the setting was not kept"
echo "window_login_e2e: ok, screenshots in $artifacts"
