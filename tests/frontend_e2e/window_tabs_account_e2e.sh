#!/usr/bin/env bash
# Tabs that overflow, and a refused profile save, in the real window at 1024x720, under Xvfb,
# against the loopback demo service (tests/demo), whose profile saves are all refused here:
#   1. sign in as demo, make the window 1024x720 and open a dozen tabs: the side navigation's
#      pages, the settings with Ctrl+, and three pages from the links of "我的";
#   2. the strip overflows: a click at the middle of a tab's label, and one low in the strip under
#      another tab, each make that tab the active one; Ctrl+Tab moves to the next tab, Ctrl+W
#      closes the current one;
#   3. on "账号与安全" replace the e-mail address with another and press Enter: the save is refused, said beside
#      the form and not again as a banner; Enter again sends the same address (the form kept it);
#   4. end the client with SIGTERM (exit status 0), stop the demo service and find both saves
#      carrying the typed address, and no fault it noted.
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>).
#
# The strip's own console line ("tab strip holds N tabs, active <id>, shows <id>@<x>,<y>,<bottom>
# ...") says where each tab in view is drawn, in page pixels; the page fills the window, so they
# are window coordinates.
#
# Usage: window_tabs_account_e2e.sh <client executable> <demo service> (as the other
# window tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_tabs_account_e2e
service_args=(--refuse-profile-saves)
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

log="$work/client.log"
email="ann.$RANDOM@example.test"

# strip: the strip's latest console line.
strip() { grep -F "CONSOLE INFO tab strip holds " "$log" | tail -n 1; }
strip_holds() { strip | grep -qF "tab strip holds $1 tabs"; }
active_is() { strip | grep -qF ", active $1, "; }
# tab_point <id> <label|low>: the window point of a tab in view: its label's middle, or the same
# column 3 px above the strip's lower edge.
tab_point() {
  local entry x y bottom
  entry=$(strip | tr ' ' '\n' | grep -F "$1@" | head -n 1)
  [ -n "$entry" ] || return 1
  IFS=, read -r x y bottom <<<"${entry#*@}"
  if [ "$2" = low ]; then echo "$x $((bottom - 3))"; else echo "$x $y"; fi
}
# shown_tabs: the ids of the tabs in view, in order.
shown_tabs() { strip | sed 's/.*, shows //' | tr ' ' '\n' | sed 's/@.*//'; }
# click_at <x> <y>: a click at a point of the window.
click_at() { at_window "$1" "$2" click 1; }
# click_tab <id> <label|low>: clicks the tab and waits until it is the active one.
click_tab() {
  local point
  point=$(tab_point "$1" "$2") || fail "tab $1 is not in view: $(strip)"
  # shellcheck disable=SC2086
  click_at $point
  wait_until 30 active_is "$1" || fail "a click at the $2 point of tab $1 ($point) did not open it: $(strip)"
}

sign_in_demo
xdotool windowsize --sync "$win" 1024 720
sleep 1
echo "$e2e_name: signed in, the window at 1024x720"

# The side navigation's entries, clicked where the window draws them at 1024x720.
for entry in "73 116 network" "58 156 projects" "58 197 documents" "65 237 browser" "67 277 ai-collaboration" \
  "65 648 toolbox" "58 689 me"; do
  read -r x y id <<<"$entry"
  click_at "$x" "$y"
  wait_until 30 active_is "$id" || fail "the $id page did not open: $(strip)"
  sleep 0.3
done
xdotool key ctrl+comma
wait_until 30 active_is settings || fail "Ctrl+, did not open the settings: $(strip)"
# Back on "我的", its links: "账号与安全", "设备" and "关于".
click_tab me label
sleep 0.5
screenshot me-page
for link in "318 190 account-security" "297 218 devices" "297 302 about"; do
  read -r x y id <<<"$link"
  click_at "$x" "$y"
  wait_until 30 active_is "$id" || fail "the link to $id on 我的 did not open it: $(strip)"
  sleep 0.5
  [ "$id" = about ] || click_tab me label
done
wait_until 30 strip_holds 12 || fail "a dozen tabs are not open: $(strip)"
screenshot tabs-dozen
echo "$e2e_name: $(strip)"

# A tab in view that is not the active one, clicked at its label's middle; then another low in
# the strip.
mapfile -t shown < <(shown_tabs)
[ "${#shown[@]}" -ge 3 ] || fail "fewer than three tabs in view: $(strip)"
click_tab "${shown[0]}" label
click_tab "${shown[1]}" low
screenshot tabs-clicked
echo "$e2e_name: tabs ${shown[0]} and ${shown[1]} opened by a click"

# Ctrl+Tab to the next tab, Ctrl+W closes it.
xdotool key ctrl+Tab
wait_until 30 active_is "${shown[2]}" || fail "Ctrl+Tab did not move from ${shown[1]} to ${shown[2]}: $(strip)"
xdotool key ctrl+w
wait_until 30 strip_holds 11 || fail "Ctrl+W did not close ${shown[2]}: $(strip)"
if strip | grep -qF " ${shown[2]}@"; then fail "${shown[2]} is still shown after Ctrl+W: $(strip)"; fi
echo "$e2e_name: Ctrl+Tab and Ctrl+W"

# The profile's e-mail field, clicked where the window draws it (below 姓名, 昵称 and 性别); the
# account's address is replaced.
xdotool key ctrl+comma
wait_until 30 active_is settings || fail "Ctrl+, did not open the settings: $(strip)"
click_tab account-security label
wait_for "$log" "IPC 调用已应答 command=account_profile_get resolved=true" "the profile"
sleep 1
screenshot account-page
click_at 560 595
xdotool key ctrl+a
xdotool type --delay 20 "$email"
xdotool key Return
wait_for "$log" "CONSOLE INFO profile save refused (EMAIL_ALREADY_USED)" "the refused save"
sleep 1
screenshot profile-refused
if grep -F "CONSOLE INFO banner reads " "$log" | grep -qF "该邮箱已被其他账号使用"; then
  fail "the refused save was shown as a banner as well as beside the form"
fi
xdotool key Return
refused_twice() { [ "$(grep -cF "CONSOLE INFO profile save refused" "$log")" -ge 2 ]; }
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
