#!/usr/bin/env bash
# What a large paste costs the real window: under Xvfb, against the loopback demo service, the
# JSON tool's field takes a text of about 7.5 MB in one input event (as a paste arrives), then the
# tool runs on it and its result is shown. Prints, for each of three rounds, the milliseconds from
# the input event to the second frame after it, from the run's click to the second frame after the
# result is drawn, and the web view's resident memory; then the memory after the tool is closed.
# The machine's load is printed beside them. A measurement, not a test: nothing here passes or fails.
#
# Usage: bench/window/toolbox_large_text.sh <client executable> <demo service>
set -euo pipefail

e2e_name=bench_toolbox_large_text
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/window_e2e_common.sh"

web_rss_mb() {
  local total=0 pid kb
  for pid in $(webkit_pids "$client_pid"); do
    kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}

# The milliseconds a page script's promise takes, as the page's clock counts them.
paste_script='
const area = document.querySelector("[data-test=\"tool-input\"] textarea");
const rows = [];
for (let i = 0; i < 120000; i++) rows.push(`{"id":${i},"name":"item ${i}","tags":["a","b"],"ok":true}`);
const text = "[" + rows.join(",") + "]";
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t0 = performance.now();
area.value = text;
area.dispatchEvent(new Event("input", { bubbles: true }));
await frames();
return { ms: Math.round(performance.now() - t0), chars: text.length };'
run_script='
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const before = document.querySelector("[data-test=\"tool-elapsed\"]")?.textContent ?? null;
const t0 = performance.now();
document.querySelector("[data-test=\"tool-run\"]").click();
await new Promise((r) => {
  const check = () => {
    const shown = document.querySelector("[data-test=\"tool-output\"]");
    const elapsed = document.querySelector("[data-test=\"tool-elapsed\"]")?.textContent ?? null;
    if (shown && elapsed !== before) r(); else setTimeout(check, 10);
  };
  check();
});
await frames();
return Math.round(performance.now() - t0);'
wrap() { echo "return (async () => { $1 })();"; }

sign_in_demo
step "the JSON tool"
wd click "test=side-nav >> role=link:工具箱"
wd wait "test=toolbox-catalogue"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  web view at the catalogue: $(web_rss_mb) MB"
for round in 1 2 3; do
  wd click "test=toolbox-catalogue >> css=[data-tool=json]"
  wd wait "css=[data-test=tool-panel][data-tool-id=json]"
  pasted=$(wd eval "$(wrap "$paste_script")")
  ran=$(wd eval "$(wrap "$run_script")")
  echo "round $round: paste $pasted ms-and-chars, run and show ${ran} ms, web view $(web_rss_mb) MB, load $(cut -d' ' -f1 /proc/loadavg)"
  # Close the tool's session: its texts go with it.
  wd keys Escape
  wd wait "test=toolbox-catalogue"
  wd eval 'document.querySelectorAll("[data-test=session-close]").forEach((b) => b.click()); return true;' >/dev/null
done
echo "after the sessions are closed: web view $(web_rss_mb) MB"
stop_client client
