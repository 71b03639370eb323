#!/usr/bin/env bash
# Tabs that overflow, and a refused profile save, in the real window at 1024x720, under Xvfb,
# against the loopback demo service (tests/demo), whose profile saves are all refused here:
#   1. sign in as demo, make the window 1024x720 and open a dozen tabs: the side navigation's
#      pages, the settings with Ctrl+, and three pages from the links of "我的";
#   2. the strip overflows: a wheel turn over it moves it one tab towards its start and one
#      back; a click at the middle of a tab's label, and one low in the strip under another tab,
#      each make that tab the active one; Ctrl+Tab moves to the next tab, Ctrl+W closes the
#      current one;
#   3. on "账号与安全" replace the e-mail address with another and press Enter: the save is refused, said beside
#      the form and not again as a banner; Enter again sends the same address (the form kept it);
#   4. end the client with SIGTERM (exit status 0), stop the demo service and find both saves
#      carrying the typed address, and no fault it noted.
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>).
#
# Usage: window_tabs_account_e2e.sh <client executable> <demo service> (as the other
# window tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_tabs_account_e2e
service_args=(--refuse-profile-saves)
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

log="$work/client.log"
email="ann.$RANDOM@example.test"

# strip: what the strip shows now: "tab strip holds <n> tabs, active <id>, shows <id>@ <id>@ ...",
# the tabs in view (a part of one is enough) in order.
strip() {
  wd eval "const list = document.querySelector('[data-test=\"tabs-list\"]');
    if (list === null) return 'no tab strip';
    const box = list.getBoundingClientRect();
    const tabs = [...list.querySelectorAll('[data-tab-id]')];
    const active = list.querySelector('.tabs__tab--active')?.dataset.tabId ?? 'none';
    const shown = tabs.filter((t) => { const r = t.getBoundingClientRect(); return r.right > box.left + 1 && r.left < box.right - 1; });
    return \`tab strip holds \${tabs.length} tabs, active \${active}, shows \${shown.map((t) => t.dataset.tabId + '@').join(' ')}\`;" |
    sed 's/^"//; s/"$//'
}
strip_holds() { strip | grep -qF "tab strip holds $1 tabs"; }
active_is() { strip | grep -qF ", active $1, "; }
# shown_tabs: the ids of the tabs in view, in order.
shown_tabs() { strip | sed 's/.*, shows //' | tr ' ' '\n' | sed 's/@.*//'; }
tab() { echo "test=tabs-list >> css=[data-tab-id=\"$1\"]"; }
# click_tab <id> <label|low>: clicks the tab at its label's middle, or in the label's column 3 px
# above the tab's lower edge, and waits until it is the active one.
click_tab() {
  if [ "$2" = low ]; then wd click-low "$(tab "$1")" 3; else wd click "$(tab "$1") >> css=.tabs__title"; fi
  wait_until 30 active_is "$1" || fail "a click at the $2 point of tab $1 did not open it: $(strip)"
}

sign_in_demo
step "the window at 1024x720"
xdotool windowsize --sync "$win" 1024 720
wd until "return window.innerWidth === 1024 && window.innerHeight === 720;"
echo "$e2e_name: signed in, the window at 1024x720"

step "a dozen tabs"
for entry in "Network network" "项目 projects" "文档 documents" "浏览器 browser" "AI 协作 ai-collaboration" \
  "工具箱 toolbox" "我的 me"; do
  id=${entry##* }
  wd click "test=side-nav >> role=link:${entry% *}"
  wait_until 30 active_is "$id" || fail "the $id page did not open: $(strip)"
done
wd keys ctrl+comma
wait_until 30 active_is settings || fail "Ctrl+, did not open the settings: $(strip)"
# Back on "我的", its links: "账号与安全", "设备" and "关于".
click_tab me label
screenshot me-page
for link in "账号与安全 account-security" "设备 devices" "关于 about"; do
  id=${link##* }
  wd click "css=.me__links >> role=link:${link% *}"
  wait_until 30 active_is "$id" || fail "the link to $id on 我的 did not open it: $(strip)"
  [ "$id" = about ] || click_tab me label
done
wait_until 30 strip_holds 12 || fail "a dozen tabs are not open: $(strip)"
screenshot tabs-dozen
echo "$e2e_name: $(strip)"

step "the mouse wheel over the strip"
# The last tab opened is in view at the strip's end: a wheel notch up (40 px, the line WebKit
# scrolls for one) moves the strip one tab towards its start, a notch down back; the active tab
# stays.
active_before=$(strip | sed 's/.*, active \([^,]*\),.*/\1/')
first_shown() { shown_tabs | head -n 1; }
first_before=$(first_shown)
wd wheel "test=tabs-list" 0 -40
moved_on() { [ "$(first_shown)" != "$first_before" ]; }
wait_until 30 moved_on || fail "a wheel turn over the strip did not move it: $(strip)"
first_after=$(first_shown)
wd wheel "test=tabs-list" 0 40
moved_back() { [ "$(first_shown)" = "$first_before" ]; }
wait_until 30 moved_back || fail "a wheel turn down did not move the strip back from $first_after: $(strip)"
active_is "$active_before" || fail "the wheel changed the active tab: $(strip)"
echo "$e2e_name: the wheel moved the strip from $first_before to $first_after and back"

step "tabs opened by a click"
# A tab in view that is not the active one, clicked at its label's middle; then another low in
# the strip.
mapfile -t shown < <(shown_tabs)
[ "${#shown[@]}" -ge 3 ] || fail "fewer than three tabs in view: $(strip)"
click_tab "${shown[0]}" label
click_tab "${shown[1]}" low
screenshot tabs-clicked
echo "$e2e_name: tabs ${shown[0]} and ${shown[1]} opened by a click"

step "Ctrl+Tab and Ctrl+W"
# Ctrl+Tab to the next tab, Ctrl+W closes it.
wd keys ctrl+Tab
wait_until 30 active_is "${shown[2]}" || fail "Ctrl+Tab did not move from ${shown[1]} to ${shown[2]}: $(strip)"
wd keys ctrl+w
wait_until 30 strip_holds 11 || fail "Ctrl+W did not close ${shown[2]}: $(strip)"
if strip | grep -qF " ${shown[2]}@"; then fail "${shown[2]} is still shown after Ctrl+W: $(strip)"; fi
echo "$e2e_name: Ctrl+Tab and Ctrl+W"

step "a refused profile save"
# The profile's e-mail field: the account's address is replaced, and Enter saves.
wd keys ctrl+comma
wait_until 30 active_is settings || fail "Ctrl+, did not open the settings: $(strip)"
click_tab account-security label
# The page reads the profile each time it opens and shows the form once the answer is in (the
# client's log already holds the answer of the first visit, so it tells nothing here).
wd wait "test=profile-email"
screenshot account-page
wd fill "test=profile-email" "$email"
wd keys Enter
wd wait "test=account-security >> text=该邮箱已被其他账号使用"
screenshot profile-refused
[ "$(wd eval "return document.querySelector('[data-test=\"banner-message\"]')?.textContent ?? ''")" != '"该邮箱已被其他账号使用"' ] ||
  fail "the refused save was shown as a banner as well as beside the form"
step "the same address again"
wd keys Enter
refused_twice() { [ "$(grep -cF "IPC 调用已应答 command=account_profile_update resolved=false" "$log")" -ge 2 ]; }
wait_until 30 refused_twice || fail "Enter did not save the profile again"
echo "$e2e_name: the refused save kept the form"
stop_client client

kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
cp "$work/client.log" "$work/service.log" "$artifacts/" 2>/dev/null || true
[ "$(grep -c '^profile save: ' "$work/service.log")" -eq 2 ] || fail "the service did not receive two profile saves"
while read -r line; do
  grep -qF "\"$email\"" <<<"$line" || fail "a save did not carry the typed address: $line"
done < <(grep '^profile save: ' "$work/service.log")
if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults"; fi
echo "$e2e_name: ok, screenshots in $artifacts"
