#!/usr/bin/env bash
# The toolbox in the real window, under Xvfb, against the loopback fake service:
#   1. start the fake service and the client, sign in as alice and wait for the dashboard;
#   2. open the toolbox from the side navigation; the catalogue's first tool (Base64) has the
#      focus: open it, type "hello" and run it (Ctrl+Enter); Escape goes back to the catalogue,
#      whose third tool is Hash: run it on "abc"; then the QR code tool (the eleventh) generates
#      a picture; each run must be answered by a resolved toolbox_execute, three in all;
#   3. end the client with SIGTERM (exit status 0), stop the fake service and find no fault it
#      noted in what the client sent.
# Screenshots of each result go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts); they are
# what shows the outputs, since the page logs no tool input or output.
#
# The client keeps its device identity and session in the Secret Service, so the run has a session
# bus of its own with an unlocked keyring in its temporary home.
#
# Usage: window_toolbox_e2e.sh <client executable> <fake service runner>
# The client is the program with the service origins taken from VURU_E2E_API_ORIGIN and
# VURU_E2E_GRPC_ENDPOINT. The fake service runner starts the service on 127.0.0.1, prints
# "api <origin>" and "grpc <endpoint>", then "listening", and serves the account alice / secret
# until it is killed. Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

client=${1:-}
service=${2:-}
skip() {
  echo "window_toolbox_e2e: skipped: $*" >&2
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
export VURU_E2E_RUN_MARK="vuru-toolbox-e2e-$$-$RANDOM"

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
  echo "window_toolbox_e2e: $*" >&2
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

# run_tool <what> <screenshot>: runs the tool whose field has the focus and waits for one more
# resolved toolbox_execute.
run_tool() {
  local before
  before=$(answers_seen "$work/client.log" toolbox_execute)
  xdotool key ctrl+Return
  wait_until 60 is_above "$work/client.log" toolbox_execute "$before" || fail "$1 was not answered"
  screenshot "$2"
}

start_client client "login page shown"
# The page may still be settling its focus right after it shows.
sleep 1
xdotool type --delay 20 "alice"
xdotool key Tab
xdotool type --delay 20 "secret"
xdotool key Return
wait_for "$work/client.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
wait_for "$work/client.log" "CONSOLE INFO dashboard shows session alice" "the dashboard"

# The side navigation's seventh link is the toolbox.
xdotool key --delay 40 Tab Tab Tab Tab Tab Tab Tab Return
wait_for "$work/client.log" "CONSOLE INFO toolbox page shown" "the toolbox page"
sleep 0.5
xdotool key Return
sleep 0.3
xdotool type --delay 20 "hello"
run_tool "Base64 of hello" toolbox-base64

xdotool key Escape
sleep 0.3
xdotool key --delay 40 Tab Tab Return
sleep 0.3
xdotool type --delay 20 "abc"
run_tool "Hash of abc" toolbox-hash

xdotool key Escape
sleep 0.3
xdotool key --delay 40 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
sleep 0.3
xdotool type --delay 20 "https://vuru.example/qr"
run_tool "the QR code" toolbox-qr
# The picture takes a moment longer to draw than text.
sleep 1
screenshot toolbox-qr

[ "$(answers_seen "$work/client.log" toolbox_execute)" -eq 3 ] || fail "expected three resolved toolbox_execute"
if grep -qF "IPC 调用已应答 command=toolbox_execute resolved=false" "$work/client.log"; then fail "a tool run was refused"; fi
# The tool inputs never reach the log.
if grep -qF "https://vuru.example/qr" "$work/client.log"; then fail "a tool input was logged"; fi
stop_client client

kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
if grep -q '^fault: ' "$work/service.log"; then fail "the fake service noted faults in what the client sent"; fi
cp "$work/client.log" "$artifacts/"
echo "window_toolbox_e2e: ok, screenshots in $artifacts"
