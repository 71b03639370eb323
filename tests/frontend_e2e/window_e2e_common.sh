#!/usr/bin/env bash
# What the real-window tests share: argument and tool checks, the re-runs under Xvfb and a session
# bus of their own, a temporary home with an unlocked keyring, the demo service (tests/demo), and
# the helpers that start, watch and stop the client. Sourced by a test script after it sets
# `e2e_name`; the script's own arguments are <client executable> <demo service>.
#
# The page is driven through WebDriver: each client starts with its view made for automation and
# WebKit's remote inspector on a loopback port, and a WebKitWebDriver connected to it holds one
# session; `wd` (tests/frontend_e2e/window_driver.py) finds elements by data-test, role, label or
# text and clicks, types and waits with a deadline. xdotool is left for what lies outside the page
# (the window manager's part: the window's size and focus, other windows by name).

client=${1:-}
service=${2:-}
skip() {
  echo "$e2e_name: skipped: $*" >&2
  exit 77
}
[ -n "$client" ] && [ -x "$client" ] || skip "no client executable given"
[ -n "$service" ] && [ -x "$service" ] || skip "no demo service given"
for tool in xvfb-run xauth dbus-run-session gdbus gnome-keyring-daemon xdotool WebKitWebDriver python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
command -v import >/dev/null || skip "ImageMagick's import is not installed"
window_driver=$(realpath "$(dirname "${BASH_SOURCE[0]}")/window_driver.py")
client=$(realpath "$client")
service=$(realpath "$service")

if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  # xvfb-run -a takes the first free display number, so two runs starting at once (this test and
  # another window test under ctest -j) can pick the same one, and the one that loses the race can
  # take the display from the other. Each window test starts from a pair of numbers of its own
  # (100-899, by its name); the other scripts that start a display draw from 900 up. Key
  # autorepeat is pushed out of reach: on a loaded machine a key xdotool holds for a few hundred
  # milliseconds would otherwise type twice. The server does not reset when its last client goes:
  # the checks here (xdpyinfo, xdotool) come and go, and a client connecting during such a reset on
  # a loaded machine can fail to open it ("cannot open the display").
  display_pair=$(($(printf %s "$e2e_name" | cksum | cut -d' ' -f1) % 400))
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -n $((100 + 2 * display_pair + RANDOM % 2)) \
    -s "-screen 0 1600x1000x24 -noreset -ardelay 60000 -arinterval 60000" \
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

export VURU_E2E_ARTIFACTS_DIR=$artifacts

# step <name>: names what the test does next, for a failure's report.
step() {
  export VURU_WD_STEP=$1
  echo "$e2e_name: step: $1"
}

# fail <what>: reports the step, what the page shows and a screenshot of it, and the logs.
fail() {
  echo "$e2e_name: ${VURU_WD_STEP:+step \"$VURU_WD_STEP\": }$*" >&2
  cp "$work"/*.log "$artifacts/" 2>/dev/null || true
  import -window root "$artifacts/failure-screen.png" 2>/dev/null || true
  if [ -n "${VURU_WD_SESSION:-}" ]; then
    echo "--- the page shows ---" >&2
    python3 "$window_driver" page >&2 || true
    python3 "$window_driver" screenshot failure >&2 || true
  fi
  print_logs
  exit 1
}

# wd <command> <arguments...>: a window_driver.py command on the client's page (see its usage);
# a failure ends the test with its report.
wd() {
  python3 "$window_driver" "$@" || {
    echo "$e2e_name: wd $* failed" >&2
    cp "$work"/*.log "$artifacts/" 2>/dev/null || true
    print_logs
    exit 1
  }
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

# a11y_python: a python3 that has the accessibility bindings (python3-gi with Atspi 2.0), for
# file_dialog.py; the one on PATH first, else the system's.
a11y_python() {
  local python
  for python in python3 /usr/bin/python3; do
    if "$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then
      command -v "$python"
      return 0
    fi
  done
  return 1
}

# screenshot <name>: the page as drawn now, through WebDriver (once the page has drawn two more
# frames); screen_capture <name>: the whole screen, for what lies outside the page.
screenshot() { wd screenshot "$1"; }
screen_capture() { import -window root "$artifacts/$1.png"; }

# cpu_ticks <pid>...: user and system clock ticks of the processes, summed (one that has ended
# counts nothing).
cpu_ticks() {
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}

# webkit_pids <pid>: the descendants of the process whose name holds "webkit", in any case (the web
# view's processes), one a line.
webkit_pids() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { parent[$1] = $2; name[$1] = tolower($3) }
    END {
      for (pid in parent) {
        if (name[pid] !~ /webkit/) continue
        for (up = parent[pid]; up != "" && up != 0 && up != 1; up = parent[up]) {
          if (up == root) { print pid; break }
        }
      }
    }'
}

# free_port: a port no one listens on now, on 127.0.0.1.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# shown_window <name pattern>: the last shown window of that name; fails while there is none.
# xdotool's own status is not taken: a window that goes away while it searches fails the search
# after it has named the others.
shown_window() {
  local found
  found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1) || true
  [ -n "$found" ] && echo "$found"
}
# client_window: the client's shown window, if there is one.
client_window() { shown_window '^Vexlin Vuru$'; }

# start_client <log name> <locator>: starts the client for automation, connects a WebDriver server
# to it once its window shows, opens the session `wd` uses, waits until the page shows the element
# and gives the window ($win) the keyboard focus.
start_client() {
  local inspector_port driver_port
  inspector_port=$(free_port)
  driver_port=$(free_port)
  # In a sanitizer build the client's leak reports need whole allocation stacks: GLib, GTK and
  # D-Bus keep no frame pointers, so the quick unwinder stops at their first frame, and the
  # suppressions of what they keep on purpose could not tell it from a leak of the program's own.
  local asan_options=${ASAN_OPTIONS:-}
  [ -z "$asan_options" ] || asan_options+=":fast_unwind_on_malloc=0"
  # A log of an earlier client of that name is emptied before the waits below read it (the
  # redirection is made in the started process, which may run later).
  : >"$work/$1.log"
  ASAN_OPTIONS=$asan_options WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector_port" VURU_E2E_AUTOMATION=1 \
    "$client" >"$work/$1.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  window_or_end() { client_window >/dev/null || ! kill -0 "$client_pid" 2>/dev/null; }
  wait_until 60 window_or_end || fail "the client's window did not show ($1)"
  if ! kill -0 "$client_pid" 2>/dev/null; then
    # Whether the display still answers tells a lost X server from a client that could not use it.
    local display_state="does not answer"
    xdpyinfo >/dev/null 2>&1 && display_state="answers"
    fail "the client ended before its window showed ($1); the display $DISPLAY $display_state"
  fi
  WebKitWebDriver --host=127.0.0.1 --port="$driver_port" --target="127.0.0.1:$inspector_port" >"$work/$1-webdriver.log" 2>&1 &
  driver_pid=$!
  pids+=("$driver_pid")
  export VURU_WD_URL="http://127.0.0.1:$driver_port"
  VURU_WD_SESSION=$(python3 "$window_driver" session "$VURU_WD_URL") || fail "no WebDriver session on the client ($1)"
  export VURU_WD_SESSION
  wd wait "$2"
  # The window, found once the page shows in it. There is no window manager to activate windows,
  # so the keyboard focus is set directly.
  win=$(client_window) || fail "the client's window went away ($1)"
  xdotool windowfocus --sync "$win" || fail "the client's window did not take the focus ($1)"
}

# sign_in_demo: starts the client (its log is client.log) and signs in to the demo account by
# typing into the login page, up to the dashboard.
sign_in_demo() {
  start_client client "test=password-login"
  step "sign in as demo"
  wd fill "test=username" "demo"
  wd fill "test=password" "vuru-demo"
  wd click "test=login-submit"
  wait_for "$work/client.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
  wd wait "test=dashboard"
}

# await_client_end <log name> <what ended it>: expects the client to end within 60 s with exit
# status 0 after its stop sequence, then lets the WebDriver server go.
await_client_end() {
  local status
  for _ in $(seq 1 600); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$client_pid" 2>/dev/null && fail "the client did not end within 60 s of $2 ($1)"
  set +e
  wait "$client_pid"
  status=$?
  set -e
  [ "$status" -eq 0 ] || fail "the client ended by $2 exited with $status ($1)"
  grep -qF "退出流程已完成" "$work/$1.log" || fail "$2 did not run the stop sequence ($1)"
  # The WebDriver server has nothing left to drive.
  unset VURU_WD_SESSION
  kill "$driver_pid" 2>/dev/null || true
  wait "$driver_pid" 2>/dev/null || true
}

# stop_client <log name>: ends the client with SIGTERM, which runs the tray's stop sequence.
stop_client() {
  kill -TERM "$client_pid"
  await_client_end "$1" SIGTERM
}

# stop_demo_service <pid>: ends the demo service started as <pid>; fails the test when it noted
# faults in what the client sent.
stop_demo_service() {
  kill "$1"
  wait "$1" 2>/dev/null || true
  if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults in what the client sent"; fi
}

# answers_seen <log> <command>: how many replies to the command the client has logged.
answers_seen() { grep -cF "IPC 调用已应答 command=$2 resolved=true" "$1" || true; }
# is_above <log> <command> <count>: whether the client has answered the command more often.
is_above() { [ "$(answers_seen "$1" "$2")" -gt "$3" ]; }
# mark <command>, then answered <command>: waits until the client's log ($work/client.log) holds
# one more resolved answer to the command than at the mark.
answers_before=0
mark() { answers_before=$(answers_seen "$work/client.log" "$1"); }
answered() { wait_until 60 is_above "$work/client.log" "$1" "$answers_before" || fail "$1 was not answered"; }
# The Network page, as it shows: listed <n> until the capture table lists n requests;
# capture_detail, the open detail as "<id>: <method> <status> <origin> <route>" (a replay's ends
# "replayed from <id>"), empty while none is open.
listed() {
  wd until "return document.querySelectorAll('[data-test=\"capture-table\"] [data-capture]').length === $1"
}
capture_detail() {
  wd eval "const d = document.querySelector('[data-test=\"capture-detail\"]');
    if (d === null) return '';
    const s = d.dataset;
    return \`\${s.captureId}: \${s.method} \${s.status} \${s.requestOrigin} \${s.executionRoute}\` +
      (s.replayedFrom ? \` replayed from \${s.replayedFrom}\` : '');" | sed 's/^"//; s/"$//'
}
# key_elevation <code>: the document-key dialog's SMS elevation: the code sent, typed and verified.
key_elevation() {
  mark document_key_elevation_sms_create
  wd click "test=document-key-dialog >> test=key-sms-send"
  answered document_key_elevation_sms_create
  mark document_key_elevation_issue
  wd fill "test=key-sms-code" "$1"
  wd click "test=key-sms-verify"
  answered document_key_elevation_issue
}
