#!/usr/bin/env bash
# The toolbox in the real window, under Xvfb, against the loopback demo service (tests/demo):
#   1. start the demo service and the client, sign in as demo and wait for the dashboard;
#   2. open the toolbox from the side navigation; the catalogue's first tool (Base64) has the
#      focus: open it, type "hello" and run it (Ctrl+Enter); Escape goes back to the catalogue,
#      whose third tool is Hash: run it on "abc"; then the QR code tool (the eleventh) generates
#      a picture; each run must be answered by a resolved toolbox_execute, three in all;
#   3. end the client with SIGTERM (exit status 0), stop the demo service and find no fault it
#      noted in what the client sent.
# Screenshots of each result go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>); they are
# what shows the outputs, since the page logs no tool input or output.
#
# The client keeps its device identity and session in the Secret Service, so the run has a session
# bus of its own with an unlocked keyring in its temporary home.
#
# Usage: window_toolbox_e2e.sh <client executable> <demo service> (as window_login_e2e.sh).
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_toolbox_e2e
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

# run_tool <what> <screenshot>: runs the tool whose field has the focus and waits for one more
# resolved toolbox_execute.
run_tool() {
  local before
  before=$(answers_seen "$work/client.log" toolbox_execute)
  xdotool key ctrl+Return
  wait_until 60 is_above "$work/client.log" toolbox_execute "$before" || fail "$1 was not answered"
  screenshot "$2"
}

sign_in_demo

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
if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults in what the client sent"; fi
cp "$work/client.log" "$artifacts/"
echo "window_toolbox_e2e: ok, screenshots in $artifacts"
