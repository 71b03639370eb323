#!/usr/bin/env bash
# A project served through the public front and its requests on the Network page, in the real
# window, under Xvfb, against the loopback demo service (tests/demo), whose account has the
# projects Orders and Shop already:
#   1. start a local target (python3 -m http.server on a port the OS picks, 127.0.0.1 only), the
#      demo service and the client; sign in as demo;
#   2. open the projects page, create the project "Blog" (slug "blog") with the target as this
#      device's local target, and activate it with Enter in the dialog that follows; on the project page
#      add the domain "blog";
#   3. curl the public front with "Host: blog.localhost": the target's file comes back;
#   4. open the project's Network page: it lists the request, its time in the 24-hour form; open
#      its detail (GET, 200, an external request over the public route, the date and time in the
#      same form), replay it on this machine (LOCAL_DIRECT): the
#      list grows by the replay, whose detail names the first capture as its origin, and the
#      target has seen both requests; Escape closes the detail;
#   5. end the client with SIGTERM (exit status 0), stop the demo service and find no fault it
#      noted (nor a public request it could not pass on).
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>), with the
# logs of the client, the service and the target.
#
# The first capture's row is opened with a click; the replay's row, given the keyboard focus, with
# Enter; the project form is sent and the activation confirmed with Enter.
#
# Usage: window_project_network_e2e.sh <client executable> <demo service>
# As window_login_e2e.sh; the demo service also prints "front <port>", its public HTTP front on
# 127.0.0.1 that routes by the Host name. Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_project_network_e2e
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "$e2e_name: skipped: $tool is not installed" >&2; exit 77; }
done
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

log="$work/client.log"
front_port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
[ -n "$front_port" ] || fail "the demo service printed no public front"
host="blog.localhost"
marker="vuru e2e target $RANDOM$RANDOM"

# The local target: a folder with one file, served on 127.0.0.1 only.
mkdir -p "$work/site"
printf '%s\n' "$marker" >"$work/site/hello.txt"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/target.log" 2>&1 &
pids+=($!)
wait_for "$work/target.log" "Serving HTTP on 127.0.0.1 port" "the local target"
target_port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9][0-9]*\) .*/\1/p' "$work/target.log" | head -n 1)
[ -n "$target_port" ] || fail "the local target printed no port"

keep_logs() { cp "$work/client.log" "$work/service.log" "$work/target.log" "$artifacts/" 2>/dev/null || true; }

# detail_line <n>: the n-th "capture detail shows <id>: <method> <status> <origin> <route>" line
# of the client (the replay's ends "replayed from <id>"); detail_id <n>: its capture id.
detail_line() { grep -F "CONSOLE INFO capture detail shows " "$log" | sed -n "${1}p"; }
has_detail() { [ -n "$(detail_line "$1")" ]; }
detail_id() { detail_line "$1" | sed -n 's/.*capture detail shows \([^:]*\):.*/\1/p'; }

# row <n>: the n-th row of the capture table, newest first.
# WebDriver clicks a cell (a row itself has no point of its own to click).
row() { echo "test=capture-table >> css=[data-capture]@$1"; }
row_cell() { echo "$(row "$1") >> css=td@1"; }

sign_in_demo
echo "$e2e_name: signed in"

step "a new project"
wd click "test=side-nav >> role=link:项目"
wait_for "$log" "CONSOLE INFO projects page shown" "the projects page"
wd click "test=project-new"
wait_for "$log" "CONSOLE INFO project create page shown" "the project create page"
mark project_target_upsert
wd fill "test=project-name" "Blog"
wd fill "test=project-slug" "blog"
# The host is 127.0.0.1 already.
wd fill "test=target-port" "$target_port"
screenshot project-create
# Enter in the form creates the project.
wd keys Enter
answered project_target_upsert
grep -qF "IPC 调用已应答 command=project_create resolved=true" "$log" || fail "the project was not created"
echo "$e2e_name: project created with target 127.0.0.1:$target_port"

step "the activation"
# The activation dialog opens with the focus on "激活": Enter activates.
wd focused "test=activation-confirm"
screenshot activation-dialog
mark project_activate
wd keys Enter
answered project_activate
wait_for "$log" "CONSOLE INFO project detail page shown" "the project page"
wait_for "$log" "IPC 调用已应答 command=domain_list resolved=true" "the project's domains"
echo "$e2e_name: project activated"

step "the domain"
mark domain_create
wd fill "test=domain-slug" "blog"
wd click "test=domain-create"
answered domain_create
wd wait "test=domain-address"
screenshot project-domain
echo "$e2e_name: domain $host added"

answer=$(curl -sS --max-time 30 -H "Host: $host" "http://127.0.0.1:$front_port/hello.txt") || fail "curl through the public front failed"
[ "$answer" = "$marker" ] || fail "the public front answered \"$answer\", not the target's file"
echo "$e2e_name: the public front answered with the target's file"

step "the Network page"
wd click "test=project-detail >> role=button:Network"
wait_for "$log" "CONSOLE INFO network page shown" "the Network page"
wait_for "$log" "CONSOLE INFO network page lists 1 requests" "the request on the Network page"
# Times read in the window's 24-hour form: the time alone for today in the table (the full date
# when the day turned meanwhile), date and time in the detail; never "AM"/"PM" or "12/17/2026".
time_text() { grep -F "CONSOLE INFO $1 time reads " "$log" | tail -n 1 | sed "s/.*CONSOLE INFO $1 time reads //"; }
wait_for "$log" "CONSOLE INFO network table time reads " "the table's time"
grep -qE '^([0-9]{4}-[0-9]{2}-[0-9]{2} )?[0-9]{2}:[0-9]{2}:[0-9]{2}$' <<<"$(time_text "network table")" ||
  fail "the table's time reads \"$(time_text "network table")\""
screenshot network-list

step "the capture's detail"
wd click "$(row_cell 1)"
wait_for "$log" "CONSOLE INFO capture detail shows " "the capture detail"
first=$(detail_id 1)
detail_line 1 | grep -qF "$first: GET 200 EXTERNAL_REQUEST VURU_PUBLIC" || fail "unexpected detail: $(detail_line 1)"
wait_for "$log" "CONSOLE INFO capture detail time reads " "the detail's time"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$' <<<"$(time_text "capture detail")" ||
  fail "the detail's time reads \"$(time_text "capture detail")\""
screenshot network-detail
echo "$e2e_name: capture $first listed and opened"

step "a replay on this machine"
mark request_replay
wd click "test=replay-local"
answered request_replay
wait_for "$log" "CONSOLE INFO network page lists 2 requests" "the replay on the Network page"
screenshot network-replayed
echo "$e2e_name: replayed on this machine"

step "the replay's detail, from the keyboard"
# The replay is the newest row: with the keyboard focus on it, Enter opens it.
wd focus "$(row 1)"
screenshot replay-row-focus
wd keys Enter
wait_until 30 has_detail 2 || fail "the replay's detail did not open"
replay=$(detail_id 2)
[ -n "$replay" ] && [ "$replay" != "$first" ] || fail "unexpected detail: $(detail_line 2)"
detail_line 2 | grep -qF "$replay: GET 200 NETWORK_REPLAY LOCAL_DIRECT replayed from $first" ||
  fail "the replay's detail does not show a local replay of $first: $(detail_line 2)"
screenshot network-replay-detail
echo "$e2e_name: capture $replay is the replay of $first"

# Escape closes the detail.
step "Escape"
wd keys Escape
wait_for "$log" "CONSOLE INFO capture detail closed" "the detail to close on Escape"
screenshot network-detail-closed
echo "$e2e_name: Escape closed the detail"

# The target saw the public request and the replay.
[ "$(grep -cF '"GET /hello.txt HTTP/1.1" 200' "$work/target.log")" -eq 2 ] || fail "the target did not see two requests"
if grep -qF "IPC 调用已应答 command=request_replay resolved=false" "$log"; then fail "a replay was refused"; fi
# What was captured (the path, the target's answer) never reaches the client's log.
if grep -qF -e "hello.txt" -e "$marker" "$log"; then fail "captured data reached the client log"; fi
stop_client client

kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults"; fi
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
