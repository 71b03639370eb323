#!/usr/bin/env bash
# Replies and page loads, in the real window under Xvfb, against the demo service (tests/demo) with
# its sample target: the page has 40 slow calls in flight (request_execute to the target's echo,
# answered after a few seconds) when it goes, by location.reload() and then by a killed web process
# that the program loads again. The new page numbers its calls from 1 again and has 400 calls in
# flight when the old page's answers come: each of them must be settled with its own answer, never
# with one meant for the page before.
#
# Usage: window_page_load_calls_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_page_load_calls_e2e
source "$(dirname "${BASH_SOURCE[0]}")/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}

front_port=$(public_front_port)
web_process() { ps -o pid=,comm= --ppid "$client_pid" | awk '$2 ~ /^WebKitWebProces/ { print $1 }'; }
another_web_process() { local now; now=$(web_process); [ -n "$now" ] && [ "$now" != "$1" ]; }
# calls_taken: how many request_execute calls the program has taken from its pages.
calls_taken() { grep -cF "IPC 调用 command=request_execute" "$work/client.log" || true; }
taken_above() { [ "$(calls_taken)" -ge "$1" ]; }

# The page script that starts <count> calls tagged <tag>, each answered by the target after <delay>
# ms, and keeps in window.__calls how many have settled and which got another call's answer.
fire_calls='
const [tag, count, delay, project, domain] = arguments;
const calls = { done: 0, wrong: [], failed: [] };
window.__calls = calls;
const pathOf = (result) => {
  const bytes = Uint8Array.from(atob(result.body_base64), (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder().decode(bytes)).path;
};
for (let i = 0; i < count; ++i) {
  const call = tag + "-" + i;
  const request = {
    project_id: project, domain_id: domain, execution_route: "LOCAL_DIRECT", request_origin: "NETWORK_COMPOSER",
    method: "GET", public_path_and_query: "/api/echo?delay_ms=" + delay + "&call=" + call, headers: [],
    body_base64: "", timeout_seconds: 60, follow_redirects: false, origin_capture_id: null,
  };
  window.__VURU_IPC__.invoke("request_execute", { request })
    .then((result) => {
      let path;
      try { path = pathOf(result); } catch (error) { path = JSON.stringify(result).slice(0, 200); }
      if (!String(path).endsWith("&call=" + call)) calls.wrong.push(call + " got " + path);
    }, (error) => calls.failed.push(call + ": " + JSON.stringify(error)))
    .finally(() => { calls.done += 1; });
}
return true;'

# old_calls_in_flight <tag> <delay>: 40 calls the program has taken and not yet answered.
old_calls_in_flight() {
  local before
  before=$(calls_taken)
  wd eval "$fire_calls" "$1" 40 "$2" "$project" "$domain" >/dev/null
  wait_until 30 taken_above $((before + 40)) || fail "the program did not take the page's 40 calls"
}
# new_calls_answered_right <tag> <delay>: 400 calls of the new page, each settled with its own answer.
new_calls_answered_right() {
  wd eval "$fire_calls" "$1" 400 "$2" "$project" "$domain" >/dev/null
  VURU_WD_TIMEOUT=180 wd until "return window.__calls.done === 400"
  local wrong failed
  wrong=$(wd eval "return window.__calls.wrong.length")
  failed=$(wd eval "return window.__calls.failed.length")
  if [ "$wrong" != 0 ] || [ "$failed" != 0 ]; then
    wd eval "return window.__calls.wrong.slice(0, 5).concat(window.__calls.failed.slice(0, 5))" >&2
    fail "$wrong of the new page's 400 calls got another call's answer, $failed failed"
  fi
}

sign_in_demo
wait_for_tunnel "$front_port"

step "the project's target"
curl -sS --max-time 30 -o /dev/null -H "Host: orders.localhost" "http://127.0.0.1:$front_port/api/echo?x=1" ||
  fail "curl through the public front failed"
wd until "return window.__VURU_IPC__.invoke('capture_list', { request: { offset: 0, limit: 1 } }).then((page) => page.items.length === 1)"
ids=$(wd eval "const page = await window.__VURU_IPC__.invoke('capture_list', { request: { offset: 0, limit: 1 } });
  const detail = await window.__VURU_IPC__.invoke('capture_detail', { captureId: page.items[0].capture_id });
  return detail.record.project_id + ' ' + detail.record.domain_id;" | tr -d '"')
read -r project domain <<<"$ids"
[ -n "$project" ] && [ -n "$domain" ] || fail "no project and domain of the captured request"
echo "$e2e_name: project $project, domain $domain"

step "a reload with calls in flight"
old_calls_in_flight before-reload 5000
wd eval "window.__vuruBeforeReload = true; setTimeout(() => location.reload(), 0); return true" >/dev/null
wd until "return window.__vuruBeforeReload === undefined && document.querySelector('[data-test=\"dashboard\"]') !== null"
new_calls_answered_right after-reload 6000
echo "$e2e_name: after a reload, 400 calls got their own answers"

step "a killed web process with calls in flight"
old_calls_in_flight before-crash 10000
dead=$(web_process)
[ -n "$dead" ] || fail "the client has no web process"
kill -KILL "$dead"
wait_until 60 another_web_process "$dead" || fail "no new web process followed the killed one"
python3 "$window_driver" end-session || true
VURU_WD_SESSION=$(python3 "$window_driver" session "$VURU_WD_URL") || fail "no new WebDriver session on the client"
export VURU_WD_SESSION
wd until "return window.__VURU_IPC__ !== undefined && document.querySelector('[data-test=\"dashboard\"]') !== null"
new_calls_answered_right after-crash 10000
echo "$e2e_name: after a killed web process, 400 calls got their own answers"

stop_client client
stop_demo_service "$service_pid"
cp "$work"/*.log "$artifacts/" 2>/dev/null || true
echo "$e2e_name: ok"
