#!/usr/bin/env bash
# What the real-window tests share: argument and tool checks, the re-runs under Xvfb and a session
# bus of their own, a temporary home with an unlocked keyring, the demo service (tests/demo), and
# the helpers that start, watch and stop the client. Sourced by a test script after it sets
# `e2e_name`; the script's own arguments are <client executable> <demo service>.

client=${1:-}
service=${2:-}
skip() {
  echo "$e2e_name: skipped: $*" >&2
  exit 77
}
[ -n "$client" ] && [ -x "$client" ] || skip "no client executable given"
[ -n "$service" ] && [ -x "$service" ] || skip "no demo service given"
for tool in xvfb-run xauth dbus-run-session gdbus gnome-keyring-daemon xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
command -v import >/dev/null || skip "ImageMagick's import is not installed"
client=$(realpath "$client")
service=$(realpath "$service")

if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  # xvfb-run -a takes the first free display number, so two runs starting at once (this test and
  # another window test under ctest -j) can pick the same one; a random start makes that unlikely.
  # Key autorepeat is pushed out of reach: on a loaded machine a key xdotool holds for a few
  # hundred milliseconds would otherwise type twice.
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -n $((100 + RANDOM % 800)) \
    -s "-screen 0 1600x1000x24 -ardelay 60000 -arinterval 60000" \
    bash "$0" "$client" "$service"
fi
# A server starting on the same display number at the same moment can take this display over (a
# failed start removes the other's lock file); the display then refuses this run's clients. Start
# again on another number, once.
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ] && ! xdpyinfo >/dev/null 2>&1; then
  [ -z "${VURU_E2E_XVFB_AGAIN:-}" ] || { echo "$e2e_name: the X display $DISPLAY does not answer" >&2; exit 1; }
  exec env VURU_E2E_XVFB_AGAIN=1 VURU_E2E_UNDER_XVFB= bash "$0" "$client" "$service"
fi
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ]; then
  exec env VURU_E2E_UNDER_DBUS=1 dbus-run-session -- bash "$0" "$client" "$service"
fi
# Every process this run starts inherits the mark; the keyring daemon detaches from the script and
# is found by it at the end.
export VURU_E2E_RUN_MARK="vuru-$e2e_name-$$-$RANDOM"
source "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_run.sh"

begin_e2e_run
artifacts=${VURU_E2E_ARTIFACTS:-$PWD/window_e2e_artifacts}/$e2e_name
mkdir -p "$artifacts"
service_args=("${service_args[@]}")

fail() {
  echo "$e2e_name: $*" >&2
  cp "$work"/*.log "$artifacts/" 2>/dev/null || true
  import -window root "$artifacts/failure.png" 2>/dev/null || true
  print_logs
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

start_unlocked_keyring

# A test script may define before_service (run here, before the service starts) and set
# service_args (the service's arguments).
if declare -F before_service >/dev/null; then before_service; fi
"$service" "${service_args[@]}" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for "$work/service.log" "listening" "the demo service"
VURU_E2E_API_ORIGIN=$(sed -n 's/^api //p' "$work/service.log" | head -n 1)
VURU_E2E_GRPC_ENDPOINT=$(sed -n 's/^grpc //p' "$work/service.log" | head -n 1)
export VURU_E2E_API_ORIGIN VURU_E2E_GRPC_ENDPOINT
VURU_E2E_REALTIME_URL=$(sed -n 's/^realtime //p' "$work/service.log" | head -n 1)
export VURU_E2E_REALTIME_URL
# A script that gave the service a file for its certificate authority (public_ca_file) points the
# client's public requests at the service's HTTPS front, for the names it serves.
VURU_E2E_PUBLIC_FRONT=$(sed -n 's/^public-tls-front //p' "$work/service.log" | head -n 1)
if [ -n "$VURU_E2E_PUBLIC_FRONT" ] && [ -n "${public_ca_file:-}" ]; then
  VURU_E2E_PUBLIC_HOSTS=$(sed -n 's/^public-hosts //p' "$work/service.log" | head -n 1)
  VURU_E2E_PUBLIC_CA_FILE=$public_ca_file
  export VURU_E2E_PUBLIC_FRONT VURU_E2E_PUBLIC_HOSTS VURU_E2E_PUBLIC_CA_FILE
fi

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

# at_window <x> <y> <xdotool mouse words...>: moves the pointer to that place of the client's
# window and does the rest there ("click 1", "click --repeat 10 5", ...).
at_window() {
  local geometry x y
  geometry=$(xdotool getwindowgeometry --shell "$win")
  x=$(sed -n 's/^X=//p' <<<"$geometry")
  y=$(sed -n 's/^Y=//p' <<<"$geometry")
  xdotool mousemove $((x + $1)) $((y + $2)) "${@:3}"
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

# sign_in_demo: starts the client (its log is client.log) and signs in to the demo account by
# typing into the login page, up to the dashboard.
sign_in_demo() {
  start_client client "login page shown"
  # The page may still be settling its focus right after it shows.
  sleep 1
  xdotool type --delay 20 "demo"
  xdotool key Tab
  xdotool type --delay 20 "vuru-demo"
  xdotool key Return
  wait_for "$work/client.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
  wait_for "$work/client.log" "CONSOLE INFO dashboard shows session demo" "the dashboard"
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
