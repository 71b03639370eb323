#!/usr/bin/env bash
# End-to-end sign-in in the real window, under Xvfb, against the loopback demo service (tests/demo):
#   1. start the demo service and the client pointed at it, wait for the login page and take a
#      screenshot of it;
#   2. type the user name and a wrong password (the user-name field has the focus when the page
#      opens) and press Enter; find the banner reading as the refusal's message, not repeated in
#      the form; then the right password and Enter; wait for auth_login to resolve and the
#      dashboard to show the session; take a screenshot of the dashboard;
#   3. open the settings (Ctrl+,), switch "系统通知" off, end the client with SIGTERM (exit status
#      0), start again, load the page again, and find the setting kept in settings.json and shown
#      off (a press now switches it back on); end the web view's network process and find the
#      page's calls answered again; then end the client with SIGTERM again;
#   4. stop the demo service and find no fault it noted in what the client sent.
# Screenshots go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>) and are not committed; a
# failing run leaves its logs and a last screenshot there too.
#
# The client keeps its device identity and session in the Secret Service, so the run has a session
# bus of its own with an unlocked keyring in its temporary home.
#
# Usage: window_login_e2e.sh <client executable> <demo service>
# The client is the program with the service origins taken from VURU_E2E_API_ORIGIN,
# VURU_E2E_GRPC_ENDPOINT and VURU_E2E_REALTIME_URL. The demo service serves on 127.0.0.1, prints
# "api <origin>", "grpc <endpoint>" and "realtime <url>", then "listening", and serves the account
# demo / vuru-demo until it is killed. Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_login_e2e
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

settings_file="$LOCALAPPDATA/Vexlin/Vuru/settings.json"
# notifications_setting_is <true|false>: what settings.json holds (written compactly, no spaces).
notifications_setting_is() { grep -qE "\"native_notifications\": *$1" "$settings_file" 2>/dev/null; }


# toggle_notifications <log> <true|false>: opens the settings with Ctrl+, and presses the
# "系统通知" switch, which must show the other state first; returns once the client has answered
# the change.
toggle_notifications() {
  local log=$1 now=$2 loads updates
  loads=$(answers_seen "$log" settings_get)
  updates=$(answers_seen "$log" settings_update)
  wd keys ctrl+comma
  wd wait "test=settings"
  # The page loads the settings once it is shown; its switches ignore presses until then.
  wait_until 30 is_above "$log" settings_get "$loads" || fail "the settings were not loaded"
  local shown=false
  [ "$now" = true ] || shown=true
  wd wait "css=[data-test=setting-native_notifications][aria-checked=$shown]"
  wd click "test=setting-native_notifications"
  wait_until 30 is_above "$log" settings_update "$updates" || fail "the settings change was not answered"
  wd wait "css=[data-test=setting-native_notifications][aria-checked=$now]"
}

step "the login page"
start_client first "test=password-login"
screenshot login
# The user-name field has the focus when the page opens.
wd focused "test=username"
wd send "demo"
wd keys Tab
wd focused "test=password"
step "a wrong password"
# A wrong password first: the banner reads as the service's message (its code only beneath it),
# and the form does not repeat it while the banner shows.
wd send "wrong"
wd keys Enter
wd until "return document.querySelector('[data-test=\"banner-message\"]')?.textContent === '用户名或密码错误' &&
  document.querySelector('[data-test=\"banner-code\"]')?.textContent === 'INVALID_CREDENTIALS'"
[ "$(wd eval "return [...document.querySelectorAll('.form-error')].filter((e) => e.textContent === '用户名或密码错误').length")" = 0 ] || fail "the form repeats the banner's message"
screenshot login-refused
step "the right password"
# The focus stays in the password field.
wd focused "test=password"
wd keys ctrl+a
wd send "vuru-demo"
wd keys Enter
wait_for "$work/first.log" "IPC 调用已应答 command=auth_login resolved=true" "the sign-in"
wd wait "test=dashboard"
screenshot dashboard

step "system notifications off"
toggle_notifications "$work/first.log" false
notifications_setting_is false || fail "the setting was not saved"
screenshot settings

# SIGTERM quits like the tray's Quit; the change is on disk already.
stop_client first
# The stored session brings the second start straight to the dashboard.
step "the second start"
start_client second "test=dashboard"
notifications_setting_is false || fail "the setting was not kept"
# A page loaded again gets a bridge with a key of its own: it comes back signed in and its calls
# are answered (the settings below are read and changed through it).
step "the page loaded again"
wd eval "window.__vuruBeforeReload = true; setTimeout(() => location.reload(), 0); return true" >/dev/null
wd until "return window.__vuruBeforeReload === undefined && document.querySelector('[data-test=\"dashboard\"]') !== null"
# The switch shows off, and turns on when pressed.
step "system notifications on again"
toggle_notifications "$work/second.log" true
notifications_setting_is true || fail "the settings page did not show the kept setting"
screenshot settings-after-restart

# The network process ends with the page's poll held. WebKit starts another for the page's next
# request, and the WebDriver session ends with it, so the page reports for itself: it asks for the
# version every second and writes each answer to its console, which the client logs. Answers made
# after the end show that the page gave the lost poll up, asked again and got what the program
# had sent into the old one; while its calls wait the page asks the program every 2 s what it sent,
# so the answers come back within seconds, not after the bridge's 30 s time-out.
step "the network process ended"
wd eval "setInterval(() => window.__VURU_IPC__.invoke('app_get_version').then(() => console.info('probe answered at ' + Date.now())), 1000); return true" >/dev/null
wait_for "$work/second.log" "probe answered at" "the page's first answer"
network_pid=$(ps -o pid=,comm= -p "$(webkit_pids "$client_pid" | paste -sd, -)" | awk 'tolower($2) ~ /network/ { print $1 }')
[ -n "$network_pid" ] || fail "no network process of the web view"
ended_ms=$(date +%s%3N)
kill -KILL $network_pid
# answered_after <ms>: whether the page logged an answer it got more than a second after <ms>.
answered_after() {
  sed -n 's/.*probe answered at \([0-9]*\).*/\1/p' "$work/second.log" | awk -v after="$(($1 + 1000))" '$1 > after { found = 1 } END { exit !found }'
}
wait_until 12 answered_after "$ended_ms" || fail "no answer reached the page within 12 s of its network process's end"
back_ms=$(sed -n 's/.*probe answered at \([0-9]*\).*/\1/p' "$work/second.log" | awk -v after="$((ended_ms + 1000))" '$1 > after { print $1 - after + 1000; exit }')
echo "window_login_e2e: the page's calls were answered again ${back_ms} ms after its network process ended"
stop_client second

stop_demo_service "${pids[0]}"
echo "window_login_e2e: ok, screenshots in $artifacts"
