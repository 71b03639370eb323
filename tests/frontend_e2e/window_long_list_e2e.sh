#!/usr/bin/env bash
# A device list of 20,000 entries in the real window under Xvfb, against the loopback demo service
# (tests/demo with --extra-devices): while the list loads the page says so (never "暂无设备"),
# then it draws one page of devices at a time, the web view processes stay under 600 MB, and the
# page keeps answering (paging, and leaving for the dashboard).
#
# Usage: window_long_list_e2e.sh <client executable> <demo service> (as the other window tests).
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_long_list_e2e
service_args=(--extra-devices 20000)
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

readonly bound_kib=$((600 * 1024))

# webkit_rss_kib <pid>: the resident memory, in KiB, of the web view's processes (webkit_pids).
webkit_rss_kib() {
  local total=0 pid rss
  for pid in $(webkit_pids "$1"); do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0}))
  done
  echo "$total"
}

sign_in_demo

step "the devices page with 20,000 devices"
wd click "role=link:我的"
# Until the list comes the page says it is loading and never that there are no devices: an
# observer set before the page opens notes every text the devices page shows meanwhile.
wd eval "window.__devicesSeen = { loading: false, empty: false };
  new MutationObserver(() => {
    const page = document.querySelector('[data-test=\"devices\"]');
    if (page === null) return;
    if (page.querySelector('[data-test=\"list-loading\"]')?.textContent.includes('正在加载设备')) window.__devicesSeen.loading = true;
    if (page.textContent.includes('暂无设备')) window.__devicesSeen.empty = true;
  }).observe(document.body, { childList: true, subtree: true, characterData: true }); return true;" >/dev/null
wd click "css=.me__links >> role=link:设备"
wd wait "test=devices"
wait_until 120 is_above "$work/client.log" device_list_full 0 || fail "device_list_full was not answered"
wd wait "test=devices >> text=测试设备 1"
seen=$(wd eval "return 'loading ' + window.__devicesSeen.loading + ', empty ' + window.__devicesSeen.empty")
echo "$e2e_name: while the list loaded the page showed $seen"
[[ "$seen" == *"empty false"* ]] || fail "the devices page said 暂无设备 before its list came"
[[ "$seen" == *"loading true"* ]] || fail "the devices page did not say it was loading"
drawn=$(wd count "test=devices >> css=[data-device]")
echo "$e2e_name: $drawn device cards drawn"
[ "$drawn" -le 50 ] || fail "the page draws $drawn device cards at once"
screenshot long-devices

step "the page answers: the next page of devices"
first=$(wd eval "return document.querySelectorAll('[data-device]')[0].getAttribute('data-device')")
wd click "test=list-pager >> text=2"
wd until "return document.querySelectorAll('[data-device]')[0].getAttribute('data-device') !== $first"
rss=$(webkit_rss_kib "$client_pid")
echo "$e2e_name: web view processes hold $((rss / 1024)) MiB"
[ "$rss" -gt 0 ] || fail "no web view process was found"
[ "$rss" -lt "$bound_kib" ] || fail "the web view processes hold $((rss / 1024)) MiB with 20,000 devices listed"

step "the page answers: leaving for the dashboard"
wd click "role=link:控制台"
wd wait "text=控制台"
rss=$(webkit_rss_kib "$client_pid")
echo "$e2e_name: web view processes hold $((rss / 1024)) MiB after leaving the list"
[ "$rss" -lt "$bound_kib" ] || fail "the web view processes hold $((rss / 1024)) MiB after the long list"

stop_client client
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
cp "$work/client.log" "$artifacts/"
echo "$e2e_name: ok, screenshots in $artifacts"
