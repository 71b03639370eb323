#!/usr/bin/env bash
# The pages that need the demo service's data, in the real window, under Xvfb, against the demo
# service (tests/demo) with its sample target:
#   1. start the sample target, the demo service pointed at it and the client; sign in as demo;
#   2. a notification arrives over the realtime channel, the channel drops, and on the reconnect
#      the client resumes after the event it acknowledged: an announcement follows, each event
#      is acknowledged once, and the page's notification centre holds both;
#   3. curl the public front as orders.localhost: the sample target's answer comes back, and the
#      Network page lists the request; its detail is the README's screenshot; its public replay
#      and a composer request on the public route reach the sample target through the service's
#      HTTPS front; a WebSocket message goes through the tunnel to the sample target's echo and back;
#   4. the Webhook tab lists the inbox with its three received items; one is replayed to the
#      local target, which receives it, and the replay's result and the target's answer show,
#      dated when it was made; at 1024 px a form item's header names keep one line each and its
#      body shows as its decoded fields, the Network list fits its box and the WebSocket list
#      scrolls with the page, a session's detail showing its handshake headers;
#   5. the devices page lists both devices, their lifecycle events and the security events; this
#      device is renamed and the status bar and 我的 follow; the other device's trust is revoked
#      after the SMS elevation;
#   6. the about page lists the legal documents and opens one; its 更新日志 lists the service's
#      releases, with 检查更新 off as on the about page (the build has no update source); the
#      settings page's cards line up, its diagnostics probe the demo service and none of them fails; the account page
#      changes the password and then the phone through its SMS challenge;
#   7. sign out: the service ends the session and the login page returns; its SMS tab shows the
#      captcha picture;
#   8. end the client with SIGTERM (exit status 0), stop the service and find no fault it noted,
#      and no command of the client refused.
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>).
#
# The side navigation and the pages are driven by clicks on what they show (window_driver.py).
#
# Usage: window_demo_pages_e2e.sh <client executable> <demo service>
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_demo_pages_e2e
target_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../demo" && pwd)/sample_target.py
# The sample target runs before the service, which points the project Orders at it.
before_service() {
  python3 "$target_script" >"$work/target.out" 2>"$work/target.log" &
  pids+=($!)
  wait_for "$work/target.out" "listening" "the sample target"
  public_ca_file="$work/public-ca.pem"
  service_args=(--target-port "$(sed -n 's/^listening //p' "$work/target.out" | head -n 1)"
    --public-ca-file "$public_ca_file")
}
for tool in python3 curl; do
  command -v "$tool" >/dev/null || { echo "$e2e_name: skipped: $tool is not installed" >&2; exit 77; }
done
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}

log="$work/client.log"
keep_logs() { cp "$work"/*.log "$artifacts/" 2>/dev/null || true; }
# The side navigation's links; a tab of the page's own tab set (Naive UI's, by its name).
nav_network() { wd click "test=side-nav >> role=link:Network"; }
nav_my() { wd click "test=side-nav >> role=link:我的"; }
page_tab() { wd click "$1 >> css=.n-tabs-tab[data-name=$2]"; }
# choose <select locator> <option text>: opens the select and picks the option.
choose() {
  wd click "$1"
  wd click "css=.n-base-select-menu >> css=.n-base-select-option >> text=$2"
  wd gone "css=.n-base-select-menu"
}

front_port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
[ -n "$front_port" ] || fail "the service named no public front"

sign_in_demo
echo "$e2e_name: signed in"

# --- 2. Realtime: a notification, a drop, a resume and an announcement ---
step "realtime"
# The pushed notification is counted beside the bell; the notification centre lists it and the
# announcement pushed after the reconnect.
wd until "return document.querySelector('[data-test=\"nav-unread-count\"]')?.textContent.trim() === '2'"
wd click "test=nav-notifications"
wd until "const c = document.querySelector('[data-test=\"notification-center\"]');
  return c !== null && c.querySelectorAll('[data-test=\"notification\"]').length === 3 &&
    c.querySelectorAll('[data-test=\"announcement\"]').length === 2"
screenshot notifications
grep -qxF "realtime: connection 1 resumes after event 1" "$work/service.log" ||
  fail "the reconnect did not resume after the acknowledged event: $(grep '^realtime: ' "$work/service.log")"
for event in 1 2; do
  [ "$(grep -cxF "realtime: event $event acknowledged" "$work/service.log")" -eq 1 ] ||
    fail "event $event was not acknowledged exactly once"
done
echo "$e2e_name: a notification and an announcement arrived over realtime, across a resumed reconnect"

# --- 3. A public request on the Network page ---
step "a public request on the Network page"
answer=$(curl -sS --max-time 30 -H 'Content-Type: application/json' -d '{"item":"键盘","amount":"99.00"}' \
  "http://orders.localhost:$front_port/api/orders") || fail "curl through the public front failed"
grep -qF '"created": {"id": 1026, "item": "键盘", "amount": "99.00"}' <<<"$answer" ||
  fail "the sample target did not answer through the tunnel: $answer"
nav_network
listed 1
wd click "test=capture-table >> css=[data-capture]@1 >> css=td@1"
wd wait "test=capture-detail"
capture_detail | grep -qF ": POST 201 " || fail "the detail does not show the POST answered 201: $(capture_detail)"
screenshot network
echo "$e2e_name: the public request is on the Network page"
# Public replay: a ticket from the service, then https://orders.localhost/ (led to the service's
# HTTPS front) and the tunnel back to the sample target, which receives the POST a second time.
target_saw() { [ "$(grep -cF "$1" "$work/target.log")" -ge "$2" ]; }
step "a public replay"
mark request_replay
wd click "test=replay-public"
answered request_replay
wait_until 30 target_saw '"POST /api/orders HTTP/1.1" 201' 2 || fail "the public replay did not reach the sample target"
screenshot public-replay
echo "$e2e_name: a public replay came back from the sample target"
# The composer's public route: project Orders, route 经 Vuru 公网, a GET of the orders.
step "the composer's public route"
page_tab "test=network" composer
choose "test=composer-project" "Orders"
choose "test=composer-route" "经 Vuru 公网"
wd fill "test=composer-path" "/api/orders?from=composer"
mark request_execute
wd keys Enter
answered request_execute
wait_until 30 target_saw '"GET /api/orders?from=composer HTTP/1.1" 200' 1 ||
  fail "the composer's public request did not reach the sample target"
screenshot composer-public
echo "$e2e_name: a composer request on the public route came back from the sample target"
# A WebSocket through the tunnel: the sample target echoes the message.
ws_port=$(sed -n 's/^websocket-front //p' "$work/service.log" | head -n 1)
echoed=$(timeout 30 python3 "$target_script" --ws-client "ws://127.0.0.1:$ws_port/ws" "hello through the tunnel") ||
  fail "the WebSocket through the tunnel failed"
[ "$echoed" = "hello through the tunnel" ] || fail "the WebSocket echo came back as: $echoed"
echo "$e2e_name: a WebSocket message went through the tunnel and back"

# --- 4. The webhook inbox, its items, and a replay to the local target ---
step "the webhook inbox"
mark webhook_inboxes_list
page_tab "test=network" webhooks
answered webhook_inboxes_list
mark webhook_items_list
wd click "test=webhooks >> test=inbox@1"
answered webhook_items_list
[ "$(wd count "test=webhooks >> test=webhook-item")" -eq 3 ] || fail "the inbox does not list its three items"
# A POST item, which the sample target takes.
mark webhook_item_get
wd click "test=webhooks >> test=webhook-item >> text~=POST@1"
answered webhook_item_get
wd wait "test=webhook-detail"
screenshot webhook-item
mark webhook_replay
wd click "test=webhook-detail >> test=replay"
answered webhook_replay
wait_until 30 grep -qF '"POST /ingest/' "$work/target.log" || fail "the replay did not reach the local target"
# The replay's result and the target's answer beside it, dated today (a time without a date).
wd until "return /^重放结果：HTTP \\d{3} · \\d+ ms · \\d{2}:\\d{2}:\\d{2}$/.test(document.querySelector('[data-test=\"replay-answer\"]')?.textContent.trim() ?? '')"
wd wait "test=webhook-detail >> test=response-viewer >> test=response-status"
# The answer's header names as the sample target spelt them.
answer_headers=$(wd text "test=webhook-detail >> test=response-viewer >> test=response-headers")
[[ "$answer_headers" == *"Content-Type: application/json"* ]] || fail "the target's answer shows its headers as: $answer_headers"
delivered=$(wd text "test=webhook-detail >> test=deliveries")
[[ "$delivered" != *2024-* ]] || fail "the replay's delivery is dated in the past: $delivered"
screenshot webhook-replayed
echo "$e2e_name: the inbox lists its items and one was replayed to the local target: $(wd text "test=replay-answer")"

step "a form item's headers at 1024 px break between words"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool windowsize --sync "$win" 1024 768
wd until "return window.innerWidth === 1024"
mark webhook_item_get
wd click "test=webhooks >> test=webhook-item >> text~=x-www-form-urlencoded"
answered webhook_item_get
wd until "return [...document.querySelectorAll('[data-test=\"webhook-detail\"] td')].some((c) => c.textContent.includes('x-www-form-urlencoded'))"
# Each line break inside a header value, found from where its characters are drawn: none may fall
# between two letters of one word.
wrapping=$(wd eval "const cuts = [];
  let breaks = 0;
  for (const cell of document.querySelectorAll('[data-test=\"webhook-detail\"] td')) {
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    let top = null;
    let before = '';
    for (let text = walker.nextNode(); text !== null; text = walker.nextNode()) {
      for (let i = 0; i < text.length; i++) {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        const box = range.getClientRects()[0];
        if (!box) continue;
        const here = text.data[i];
        if (top !== null && box.top > top + 1) {
          breaks += 1;
          if (/[A-Za-z]/.test(before.slice(-1)) && /[A-Za-z]/.test(here)) cuts.push(before.slice(-9) + ' / ' + text.data.slice(i, i + 3));
        }
        top = box.top;
        before += here;
      }
    }
  }
  return breaks + ' breaks; cut: ' + cuts.join(', ');")
screenshot webhook-form-item-1024
echo "$e2e_name: header values at 1024 px: $wrapping"
[[ "$wrapping" == *'cut: "' ]] || fail "header values break inside words at 1024 px: $wrapping"
# Header names keep one line each ("Content-Type" is not cut at its hyphen).
broken_names=$(wd eval "return [...document.querySelectorAll('[data-test=\"webhook-detail\"] table:not([data-test]) th')]
  .filter((th) => { const r = document.createRange(); r.selectNodeContents(th); return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size > 1; })
  .map((th) => th.textContent).join(', ')")
[ "$broken_names" = '""' ] || fail "header names break at 1024 px: $broken_names"
# The form body shows as its decoded fields; its text as received on demand.
fields=$(wd text "test=webhook-detail >> test=webhook-form-fields")
[[ "$fields" == *"部分退款"* && "$fields" != *"%E9"* ]] || fail "the form body is not shown as its decoded fields: $fields"
wd click "test=webhook-detail >> test=webhook-body-raw"
[[ "$(wd text "test=webhook-detail >> test=webhook-body")" == *"note=%E9%83%A8"* ]] || fail "the form body as received is not shown on demand"
# The Network list fits its box at this width (no sideways scroll, no scroll bar over its one
# line), and the WebSocket list scrolls with the page, not in a box of its own.
step "the Network and WebSocket lists at 1024 px"
page_tab "test=network" captures
wd wait "test=capture-table"
# With every column: the detail closed.
if [ "$(wd count "test=capture-detail-close")" -gt 0 ]; then wd click "test=capture-detail-close"; fi
wd gone "test=capture-detail-pane"
wd until "return !document.querySelector('[data-test=\"capture-table\"].capture-table--loading')"
# The list picks its columns once it is laid out, in the frame after it shows.
wd until "const box = document.querySelector('[data-test=\"capture-table\"] .capture-table__scroll');
  return box !== null && box.scrollWidth <= box.clientWidth"
screenshot network-list-1024
page_tab "test=network" websocket
wd wait "test=ws-session"
inner_scroll=$(wd eval "const list = document.querySelector('.inspector__list');
  return getComputedStyle(list).overflowY + ' ' + (list.scrollHeight - list.clientHeight)")
[[ "$inner_scroll" == *visible* ]] || fail "the WebSocket list scrolls in a box of its own: $inner_scroll"
# The session's detail shows the handshake's headers on both sides.
mark websocket_inspector_detail
wd click "test=ws-session@1"
answered websocket_inspector_detail
handshake=$(wd text "test=ws-detail >> test=ws-request-headers")
[[ "${handshake,,}" == *"sec-websocket-key: "* ]] || fail "the WebSocket detail shows its request headers as: $handshake"
# Of the target's answer, what the tunnel passes on (its own handshake headers are not).
answer=$(wd text "test=ws-detail >> test=ws-response-headers")
[[ "${answer,,}" == *"server: vurudemotarget/"* ]] || fail "the WebSocket detail shows its response headers as: $answer"
screenshot websocket-detail-1024
xdotool windowsize --sync "$win" "$WIDTH" "$HEIGHT"

# --- 5. Devices, lifecycle and security events ---
step "the devices page"
nav_my
mark device_list_full
wd click "css=.me__links >> role=link:设备"
wd wait "test=devices"
answered device_list_full
[ "$(wd count "test=devices >> css=[data-device]")" -eq 2 ] || fail "the devices page does not list both devices"
screenshot devices
# This device renamed: the status bar and 我的 follow at once.
step "this device renamed"
wd click "test=devices >> css=[data-device]:not(:has([data-test=\"device-revoke\"])) >> test=device-rename"
wd fill "test=devices >> test=device-name" "演示工作站"
mark device_rename
wd click "test=devices >> test=device-rename-save"
answered device_rename
wd until "return document.querySelector('[data-test=\"status-session\"]')?.textContent.trim() === 'demo · 演示工作站'"
nav_my
wd until "return document.querySelector('[data-test=\"me-session\"]')?.textContent.trim() === 'demo · 演示工作站'"
wd click "css=.me__links >> role=link:设备"
wd wait "test=devices"
echo "$e2e_name: this device renamed; the status bar reads $(wd text "test=status-session")"
mark device_lifecycle_events
page_tab "test=devices" lifecycle
answered device_lifecycle_events
wd wait "test=lifecycle-event"
screenshot device-events
mark account_security_events
page_tab "test=devices" security
answered account_security_events
wd wait "test=security-event"
screenshot security-events
# Revoking the other device's trust asks for the SMS elevation first (the first attempt is
# refused for want of it), then goes through; the service records it.
step "the other device's trust revoked"
page_tab "test=devices" devices
wd click "test=devices >> test=device-revoke"
wd click "css=.n-dialog >> role=button:确认"
wait_for "$log" "IPC 调用已应答 command=device_revoke_trust resolved=false" "the revocation's call for the elevation"
mark device_elevation_sms_create
wd click "test=elevation-send"
answered device_elevation_sms_create
wd fill "test=elevation-code" "123456"
mark device_revoke_trust
wd click "test=elevation-verify"
answered device_revoke_trust
wait_until 30 grep -qxF "device trust revoked: 办公室笔记本" "$work/service.log" || fail "the service did not revoke the trust"
screenshot device-revoked
echo "$e2e_name: the devices page shows both devices and their events; the other device's trust is revoked"

# --- 6. The legal documents ---
step "the legal documents"
nav_my
mark legal_public_documents
wd click "css=.me__links >> role=link:关于"
answered legal_public_documents
wd click "test=about >> css=.docs a@1"
wd wait "role=dialog"
screenshot legal-document
wd keys Escape
wd gone "role=dialog"
echo "$e2e_name: the about page lists the legal documents"

step "the release history"
wd until "return document.querySelector('[data-test=\"about\"] [data-test=\"update-check\"]')?.disabled === true"
mark client_releases_list
wd click "test=about-changelog"
answered client_releases_list
wd wait "test=changelog >> text=v1.0.4"
[ "$(wd count "test=changelog >> css=.n-card")" -eq 3 ] || fail "the release history does not list the three releases"
# A release's notes are list items, not lines that start with "- ".
[ "$(wd count "test=changelog >> test=changelog-notes >> css=li")" -ge 7 ] || fail "the release notes are not drawn as lists"
wd until "return ![...document.querySelectorAll('[data-test=\"changelog-notes\"]')].some((n) => n.textContent.includes('- '))"
wd until "return document.querySelector('[data-test=\"changelog\"] [data-test=\"update-check\"]')?.disabled === true"
wd wait "test=update-not-configured"
screenshot changelog
echo "$e2e_name: 更新日志 lists the releases; 检查更新 is off there as on the about page"

step "the diagnostics"
nav_my
wd click "test=me >> role=link:设置"
wd wait "test=settings-routing"
# The settings cards line up: one left edge for their contents, one size for their titles.
cards=$(wd eval "return [...new Set([...document.querySelectorAll('[data-test=\"settings\"] > .n-card')].map((c) =>
  { const content = c.querySelector('.n-card-content');
    return Math.round(content.getBoundingClientRect().left + parseFloat(getComputedStyle(content).paddingLeft)) + '/' +
      getComputedStyle(c.querySelector('.n-card-header__main')).fontSize; }))].join(' ')")
[[ "$cards" != *" "* ]] || fail "the settings cards differ in their left edge or title size: $cards"
mark diagnostics_run
wd click "test=diagnostics-run"
answered diagnostics_run
wd wait "test=diagnostics-report"
report=$(python3 "$window_driver" text "test=diagnostics-report") || fail "no diagnostics report"
if grep -qF "总体结果：失败" <<<"$report"; then
  echo "$report" >&2
  fail "the diagnostics fail in the demo"
fi
# The demo's small content workspace is not "0 MiB".
grep -qE "个文件，共 [0-9]+ (字节|KiB|MiB)，" <<<"$report" || fail "the diagnostics give no size of the content workspace"
if grep -qF "共 0 MiB" <<<"$report"; then fail "the diagnostics give the content workspace as 0 MiB"; fi
screenshot diagnostics
echo "$e2e_name: the diagnostics probe the demo service and none fails ($(grep -F "总体结果" <<<"$report" | head -n 1))"

# --- 6b. The account page: the password changed, then the phone through its SMS challenge ---
step "the password change"
nav_my
mark account_phone_get
wd click "css=.me__links >> role=link:账号与安全"
answered account_phone_get
wd fill "test=password-current" "vuru-demo"
wd fill "test=password-new" "newpass123"
wd fill "test=password-repeat" "newpass123"
mark account_password_change
wd click "test=password-save"
answered account_password_change
wait_for "$work/service.log" "password change answered" "the password change"
step "the phone change"
wd fill "test=phone-number" "13912345678"
mark account_phone_sms_create
wd click "test=phone-send"
answered account_phone_sms_create
wd fill "test=phone-code" "123456"
wd fill "test=phone-current-password" "vuru-demo"
mark account_phone_change
wd click "test=phone-submit"
answered account_phone_change
wait_until 30 grep -qxF "phone changed: 139****5678" "$work/service.log" || fail "the service did not change the phone"
screenshot account-phone-changed
echo "$e2e_name: the account page changed the password and the phone"

# --- 7. Sign-out, confirmed by the service; the captcha of the SMS sign-in ---
step "the sign-out"
nav_my
mark auth_logout
wd click "css=.me >> role=button:退出登录"
wd click "test=logout-confirm"
answered auth_logout
wait_until 30 grep -qxF "signed out: the service ended the session" "$work/service.log" ||
  fail "the service did not end the session"
wd wait "test=password-login" 30
step "the SMS sign-in's captcha"
page_tab "css=body" sms
wd until "const p = document.querySelector('img[alt=\"图形验证\"]'); return p !== null && p.complete && p.naturalWidth > 0;"
screenshot sms-captcha
echo "$e2e_name: signed out; the service ended the session"

# The one refusal expected: the first trust revocation, before the elevation.
refused=$(grep -E "IPC 调用已应答 command=[a-z_]+ resolved=false" "$log" | grep -vF "command=device_revoke_trust " || true)
[ "$(grep -cF "IPC 调用已应答 command=device_revoke_trust resolved=false" "$log")" -le 1 ] ||
  fail "the trust revocation was refused more than once"
[ -z "$refused" ] || fail "a command was refused: $refused"
stop_client client
stop_demo_service "$service_pid"
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
