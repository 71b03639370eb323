#!/usr/bin/env bash
# A project served through the public front and its requests on the Network page, in the real
# window, under Xvfb, against the loopback demo service (tests/demo), whose account has the
# projects Orders and Shop already:
#   1. start a local target (python3 -m http.server on a port the OS picks, 127.0.0.1 only), the
#      demo service and the client; sign in as demo;
#   2. open the projects page, create the project "Blog" (slug "blog") with the target as this
#      device's local target, and activate it with Enter in the dialog that follows; the project
#      page lists the domain "blog" that the form showed and added;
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

# detail_id: the capture id of the open detail (see capture_detail).
detail_id() { capture_detail | sed -n 's/^\([^:]*\):.*/\1/p'; }

# row <n>: the n-th row of the capture table, newest first.
# WebDriver clicks a cell (a row itself has no point of its own to click).
row() { echo "test=capture-table >> css=[data-capture]@$1"; }
row_cell() { echo "$(row "$1") >> css=td@1"; }

sign_in_demo
echo "$e2e_name: signed in"

step "a new project"
wd click "test=side-nav >> role=link:项目"
wd wait "test=projects"
wd click "test=project-new"
wd wait "test=project-create"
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
wd wait "test=project-detail"
wait_for "$log" "IPC 调用已应答 command=domain_list resolved=true" "the project's domains"
echo "$e2e_name: project activated"

step "the domain"
# The form showed the identifier as blog.localhost and added that domain with the project.
grep -qF "IPC 调用已应答 command=domain_create resolved=true" "$log" || fail "creating the project added no domain"
wd wait "test=domain-address"
[[ "$(wd text "test=domain-address")" == *"$host"* ]] || fail "the project page does not list $host: $(wd text "test=domain-address")"
screenshot project-domain
echo "$e2e_name: domain $host added with the project"

answer=$(curl -sS --max-time 30 -H "Host: $host" "http://127.0.0.1:$front_port/hello.txt") || fail "curl through the public front failed"
[ "$answer" = "$marker" ] || fail "the public front answered \"$answer\", not the target's file"
echo "$e2e_name: the public front answered with the target's file"

step "the Network page"
wd click "test=project-detail >> role=button:Network"
wd wait "test=network"
listed 1
# Times read in the window's 24-hour form: the time alone for today in the table (the full date
# when the day turned meanwhile), date and time in the detail; never "AM"/"PM" or "12/17/2026".
table_time=$(wd text "$(row 1) >> css=td[data-col-key=started_at]")
grep -qE '^([0-9]{4}-[0-9]{2}-[0-9]{2} )?[0-9]{2}:[0-9]{2}:[0-9]{2}$' <<<"$table_time" ||
  fail "the table's time reads \"$table_time\""
screenshot network-list

step "the capture's detail"
wd click "$(row_cell 1)"
wd wait "test=capture-detail"
first=$(detail_id)
[ "$(capture_detail)" = "$first: GET 200 EXTERNAL_REQUEST VURU_PUBLIC" ] || fail "unexpected detail: $(capture_detail)"
detail_time=$(wd text "test=capture-started")
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$' <<<"$detail_time" ||
  fail "the detail's time reads \"$detail_time\""
screenshot network-detail
echo "$e2e_name: capture $first listed and opened"

step "a replay on this machine"
mark request_replay
wd click "test=replay-local"
answered request_replay
listed 2
screenshot network-replayed
echo "$e2e_name: replayed on this machine"

step "the replay's detail, from the keyboard"
# The replay is the newest row: with the keyboard focus on it, Enter opens it.
wd focus "$(row 1)"
screenshot replay-row-focus
wd keys Enter
other_detail() { local id; id=$(detail_id); [ -n "$id" ] && [ "$id" != "$first" ]; }
wait_until 30 other_detail || fail "the replay's detail did not open"
replay=$(detail_id)
[ "$(capture_detail)" = "$replay: GET 200 NETWORK_REPLAY LOCAL_DIRECT replayed from $first" ] ||
  fail "the replay's detail does not show a local replay of $first: $(capture_detail)"
screenshot network-replay-detail
echo "$e2e_name: capture $replay is the replay of $first"

# Escape closes the detail.
step "Escape"
wd keys Escape
wd gone "test=capture-detail"
screenshot network-detail-closed
echo "$e2e_name: Escape closed the detail"

# The target saw the public request and the replay.
[ "$(grep -cF '"GET /hello.txt HTTP/1.1" 200' "$work/target.log")" -eq 2 ] || fail "the target did not see two requests"
if grep -qF "IPC 调用已应答 command=request_replay resolved=false" "$log"; then fail "a replay was refused"; fi
# What was captured (the path, the target's answer) never reaches the client's log.
if grep -qF -e "hello.txt" -e "$marker" "$log"; then fail "captured data reached the client log"; fi
stop_client client

stop_demo_service "${pids[0]}"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
