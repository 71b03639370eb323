#!/usr/bin/env bash
# What a large paste costs the real window: under Xvfb, against the loopback demo service, the
# JSON tool's field takes a pasted text of about 7.5 MB (the paste event, then the text inserted and
# its input event unless the field took the paste itself), then the tool runs on it and its result
# is shown. Prints, for each of three rounds, the milliseconds from the input event to the second
# frame after it (for a paste also what its input event's handlers and the re-render they cause
# take, apart from the text area's own layout), from the run's click to the second frame after the
# result is drawn, what 显示全部 on that result costs, and the web view's resident memory; then the
# memory after the tool is closed.
# Beside each round, in the same web view, two floors: the same text put into a plain <textarea> of
# the tool field's size outside Vue, and the same request sent through the bridge with no panel
# (its answer parsed, nothing drawn); the tool's own time in the core is printed too. The machine's
# load is printed beside them. A measurement, not a test: nothing here passes or fails.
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
make_text='
const rows = [];
for (let i = 0; i < 120000; i++) rows.push(`{"id":${i},"name":"item ${i}","tags":["a","b"],"ok":true}`);
const text = "[" + rows.join(",") + "]";
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// After the scripts that an input runs: its handlers, then the re-render they queue, which runs
// in a microtask; the layout and drawing come with the next frame.
const settled = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
// A paste of `text` over everything in `area`, as the browser makes one: the paste event, then,
// unless a handler took the paste, the text inserted and the input event.
const paste = (area, text) => {
  const data = new DataTransfer();
  data.setData("text/plain", text);
  area.setSelectionRange(0, area.value.length);
  const event = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
  if (!area.dispatchEvent(event)) return;
  area.value = text;
  area.dispatchEvent(new Event("input", { bubbles: true }));
};'
paste_script="$make_text"'
const area = document.querySelector("[data-test=\"tool-input\"] textarea");
const t0 = performance.now();
paste(area, text);
await settled();
const script = performance.now() - t0;
await frames();
return { ms: Math.round(performance.now() - t0), script_ms: Math.round(script), chars: text.length };'
# The floor of a paste: a plain text area with the tool field's attributes (so its styles) beside it,
# which no script watches.
plain_paste_script="$make_text"'
const field = document.querySelector("[data-test=\"tool-input\"] textarea");
const area = document.createElement("textarea");
for (const a of field.attributes) area.setAttribute(a.name, a.value);
field.after(area);
await frames();
const t0 = performance.now();
area.value = text;
area.dispatchEvent(new Event("input", { bubbles: true }));
await frames();
const ms = Math.round(performance.now() - t0);
area.remove();
return ms;'
# The floor of a run: the same request through the bridge, its answer parsed and dropped.
bare_run_script="$make_text"'
const request = { tool_id: "json", operation: "format", input: text, secondary: "", secret: "", options: {} };
const t0 = performance.now();
const answer = await window.__VURU_IPC__.invoke("toolbox_execute", { request });
await frames();
return { ms: Math.round(performance.now() - t0), core_us: answer.elapsed_microseconds, output_chars: answer.output.length };'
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
# 显示全部 on the long result: the milliseconds to the second frame after the click, the longest
# gap between frames over the second after it (what the page keeps the user waiting), and the box
# scrolled to its end, with the rows drawn there.
show_all_script='
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const t0 = performance.now();
document.querySelector("[data-test=\"tool-output-all\"]").click();
await frames();
const shown = Math.round(performance.now() - t0);
let longest = 0;
let last = performance.now();
const until = last + 1000;
await new Promise((r) => {
  const tick = (now) => { longest = Math.max(longest, now - last); last = now; now < until ? requestAnimationFrame(tick) : r(); };
  requestAnimationFrame(tick);
});
const box = document.querySelector("[data-test=\"tool-output\"]");
const t1 = performance.now();
box.scrollTop = box.scrollHeight;
await frames();
const rows = box.querySelectorAll("[data-test=\"tool-output-row\"]");
return { show_ms: shown, longest_frame_gap_ms: Math.round(longest), scroll_to_end_ms: Math.round(performance.now() - t1),
  rows_drawn: rows.length, last_row: rows.length > 0 ? rows[rows.length - 1].textContent.slice(-12) : null };'
# A failed run: the text with a comma before its closing bracket, the error and its excerpt shown.
bad_run_script="$make_text"'
paste(document.querySelector("[data-test=\"tool-input\"] textarea"), text.slice(0, -1) + ",]");
await frames();
const t0 = performance.now();
document.querySelector("[data-test=\"tool-run\"]").click();
await new Promise((r) => {
  const check = () => (document.querySelector("[data-test=\"tool-error\"]") ? r() : setTimeout(check, 10));
  check();
});
await frames();
return Math.round(performance.now() - t0);'
# A paste while that error is shown, and a few edits after it.
paste_after_error_script="$make_text"'
// A large text is named by its size: the user clears it to paste anew.
const cleared = document.querySelector("[data-test=\"tool-large-clear\"]");
if (cleared) { cleared.click(); await frames(); }
const t0 = performance.now();
paste(document.querySelector("[data-test=\"tool-input\"] textarea"), text + " ");
await settled();
const script = performance.now() - t0;
await frames();
const ms = Math.round(performance.now() - t0);
// Then the text opened to edit it in place (its layout), and three edits after it, a character
// typed each: what their input events cost the page scripts.
const opened = performance.now();
const edit = document.querySelector("[data-test=\"tool-large-edit\"]");
if (edit) { edit.click(); await frames(); }
const open_ms = Math.round(performance.now() - opened);
const area = document.querySelector("[data-test=\"tool-input\"] textarea");
const edits_script_ms = [];
for (let k = 2; k <= 4; k++) {
  area.value = text + " ".repeat(k);
  const typed = performance.now();
  area.dispatchEvent(new Event("input", { bubbles: true }));
  await settled();
  edits_script_ms.push(Math.round(performance.now() - typed));
  await frames();
}
return { ms, script_ms: Math.round(script), open_ms, edits_script_ms };'
wrap() { echo "return (async () => { $1 })();"; }

sign_in_demo
step "the JSON tool"
wd click "test=side-nav >> role=link:工具箱"
wd wait "test=toolbox-catalogue"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  web view at the catalogue: $(web_rss_mb) MB"
for round in 1 2 3; do
  wd click "test=toolbox-catalogue >> css=[data-tool=json]"
  wd wait "css=[data-test=tool-panel][data-tool-id=json]"
  plain=$(wd eval "$(wrap "$plain_paste_script")")
  pasted=$(wd eval "$(wrap "$paste_script")")
  bare=$(wd eval "$(wrap "$bare_run_script")")
  ran=$(wd eval "$(wrap "$run_script")")
  core=$(wd eval 'return document.querySelector("[data-test=\"tool-elapsed\"]").textContent;')
  all=$(wd eval "$(wrap "$show_all_script")")
  echo "round $round: paste $pasted ms-and-chars (plain textarea ${plain} ms), run and show ${ran} ms ($core; bare bridge call $bare), 显示全部 $all, web view $(web_rss_mb) MB, load $(cut -d' ' -f1 /proc/loadavg)"
  # Close the tool's session: its texts go with it.
  wd keys Escape
  wd wait "test=toolbox-catalogue"
  wd eval 'document.querySelectorAll("[data-test=session-close]").forEach((b) => b.click()); return true;' >/dev/null
done
wd click "test=toolbox-catalogue >> css=[data-tool=json]"
wd wait "css=[data-test=tool-panel][data-tool-id=json]"
plain=$(wd eval "$(wrap "$plain_paste_script")")
failed=$(wd eval "$(wrap "$bad_run_script")")
again=$(wd eval "$(wrap "$paste_after_error_script")")
echo "failed run: its error shown in ${failed} ms; a paste while it is shown, the text then opened to edit and three edits: ${again} ms (plain textarea ${plain} ms), load $(cut -d' ' -f1 /proc/loadavg)"
wd keys Escape
wd wait "test=toolbox-catalogue"
wd eval 'document.querySelectorAll("[data-test=session-close]").forEach((b) => b.click()); return true;' >/dev/null
echo "after the sessions are closed: web view $(web_rss_mb) MB"
stop_client client
