#!/usr/bin/env bash
# The resource monitor and the developer tools in the real window, under Xvfb, against the loopback
# demo service (tests/demo):
#   1. start the demo service (the account holds the developer-tools flag) and the client, sign in
#      as demo and wait for the dashboard;
#   2. the monitor's samples come every 10 s while the window shows: one of them must count as many
#      web view processes as ps finds among the client's descendants (a name holding "webkit", in
#      any case); the count is read again with every sample, so a helper that starts late is
#      waited for;
#   3. F12 opens the developer tools: internal_devtools_open is answered and the inspector's own
#      window appears (xdotool finds a window named "Inspector");
#   4. end the client with SIGTERM (exit status 0), stop the demo service and find no fault it
#      noted in what the client sent.
#
# Usage: window_services_e2e.sh <client executable> <demo service> (as the other window
# tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_services_e2e
service_args=(--grant-devtools)
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

# webkit_descendants <pid>: how many descendants of the process have a name holding "webkit".
webkit_descendants() { webkit_pids "$1" | wc -l; }

# last_sampled_count <log>: the renderer count of the latest sample the client logged.
last_sampled_count() {
  grep -F "资源占用已采样" "$1" | tail -n 1 | sed -n 's/.*renderer_process_count=\([0-9]*\).*/\1/p'
}

# sample_matches_ps <log>: whether a sample newer than the last one looked at counts what ps finds.
samples_looked_at=0
sample_matches_ps() {
  local seen count expected
  seen=$(grep -cF "资源占用已采样" "$1" || true)
  [ "$seen" -gt "$samples_looked_at" ] || return 1
  samples_looked_at=$seen
  count=$(last_sampled_count "$1")
  expected=$(webkit_descendants "$client_pid")
  echo "$e2e_name: sample counts $count web view processes, ps finds $expected"
  [ -n "$count" ] && [ "$expected" -gt 0 ] && [ "$count" -eq "$expected" ]
}

sign_in_demo

step "the resource monitor's samples"
wait_until 90 sample_matches_ps "$work/client.log" ||
  fail "no sample counted the web view processes ps finds ($(webkit_descendants "$client_pid"))"
screenshot services-dashboard

step "the developer tools"
wd keys F12
wait_until 60 is_above "$work/client.log" internal_devtools_open 0 || fail "internal_devtools_open was not answered"
# The inspector is a window of its own, outside the page: found by its name, pictured from the screen.
inspector_shown() { xdotool search --name Inspector >/dev/null 2>&1; }
wait_until 60 inspector_shown || fail "no inspector window appeared"
screen_capture services-inspector
stop_client client

stop_demo_service "${pids[0]}"
cp "$work/client.log" "$artifacts/"
echo "window_services_e2e: ok, screenshots in $artifacts"
