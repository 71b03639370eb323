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
#      local target, which receives it;
#   5. the devices page lists both devices, their lifecycle events and the security events; the
#      other device's trust is revoked after the SMS elevation;
#   6. the about page lists the legal documents and opens one; the account page changes the
#      password and then the phone through its SMS challenge;
#   7. sign out: the service ends the session and the login page returns; its SMS tab shows the
#      captcha picture;
#   8. end the client with SIGTERM (exit status 0), stop the service and find no fault it noted,
#      and no command of the client refused.
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>).
#
# The side navigation and the pages are driven by clicks at their places in the window (the
# window fills the same screen in every run).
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
mark() { before=$(answers_seen "$log" "$1"); }
answered() { wait_until 60 is_above "$log" "$1" "$before" || fail "$1 was not answered"; }
# click <x> <y>: a click at that place in the client's window.
click() {
  at_window "$1" "$2" click 1
  sleep 0.7
}
# The side navigation's links.
nav_network() { click 65 115; }
nav_my() { click 58 769; }

front_port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
[ -n "$front_port" ] || fail "the service named no public front"

sign_in_demo
echo "$e2e_name: signed in"

# --- 2. Realtime: a notification, a drop, a resume and an announcement ---
wait_for "$log" "CONSOLE INFO notification center holds 3 notifications (2 unread) and 1 announcements" \
  "the notification pushed over the realtime channel"
wait_for "$log" "CONSOLE INFO notification center holds 3 notifications (2 unread) and 2 announcements" \
  "the announcement pushed after the reconnect"
grep -qxF "realtime: connection 1 resumes after event 1" "$work/service.log" ||
  fail "the reconnect did not resume after the acknowledged event: $(grep '^realtime: ' "$work/service.log")"
for event in 1 2; do
  [ "$(grep -cxF "realtime: event $event acknowledged" "$work/service.log")" -eq 1 ] ||
    fail "event $event was not acknowledged exactly once"
done
screenshot dashboard
echo "$e2e_name: a notification and an announcement arrived over realtime, across a resumed reconnect"

# --- 3. A public request on the Network page ---
answer=$(curl -sS --max-time 30 -H 'Content-Type: application/json' -d '{"item":"键盘","amount":"99.00"}' \
  "http://orders.localhost:$front_port/api/orders") || fail "curl through the public front failed"
grep -qF '"created": {"id": 1026, "item": "键盘", "amount": "99.00"}' <<<"$answer" ||
  fail "the sample target did not answer through the tunnel: $answer"
nav_network
wait_for "$log" "CONSOLE INFO network page lists 1 requests" "the request on the Network page"
click 580 301
wait_for "$log" "CONSOLE INFO capture detail shows" "the request's detail"
grep -F "CONSOLE INFO capture detail shows" "$log" | tail -n 1 | grep -qF ": POST 201 " ||
  fail "the detail does not show the POST answered 201: $(grep -F 'capture detail shows' "$log" | tail -n 1)"
screenshot network
echo "$e2e_name: the public request is on the Network page"
# Public replay: a ticket from the service, then https://orders.localhost/ (led to the service's
# HTTPS front) and the tunnel back to the sample target, which receives the POST a second time.
target_saw() { [ "$(grep -cF "$1" "$work/target.log")" -ge "$2" ]; }
mark request_replay
click 771 410
answered request_replay
wait_until 30 target_saw '"POST /api/orders HTTP/1.1" 201' 2 || fail "the public replay did not reach the sample target"
screenshot public-replay
echo "$e2e_name: a public replay came back from the sample target"
# The composer's public route: project Orders, route 经 Vuru 公网, a GET of the orders.
click 341 130
click 329 181
click 276 223
click 753 181
click 738 257
click 589 226
xdotool key ctrl+a
xdotool type --delay 20 "/api/orders?from=composer"
mark request_execute
xdotool key Return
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
mark webhook_inboxes_list
click 561 130
answered webhook_inboxes_list
mark webhook_items_list
click 280 241
answered webhook_items_list
mark webhook_item_get
click 620 296
answered webhook_item_get
screenshot webhook-item
mark webhook_replay
click 1175 463
answered webhook_replay
wait_until 30 grep -qF '"POST /ingest/' "$work/target.log" || fail "the replay did not reach the local target"
screenshot webhook-replayed
echo "$e2e_name: the inbox lists its items and one was replayed to the local target"

# --- 5. Devices, lifecycle and security events ---
nav_my
mark device_list_full
click 297 216
wait_for "$log" "CONSOLE INFO devices page shown" "the devices page"
answered device_list_full
screenshot devices
mark device_lifecycle_events
click 375 130
answered device_lifecycle_events
screenshot device-events
mark account_security_events
click 481 130
answered account_security_events
screenshot security-events
# Revoking the other device's trust asks for the SMS elevation first (the first attempt is
# refused for want of it), then goes through; the service records it.
click 268 130
click 1135 301
click 810 445
wait_for "$log" "IPC 调用已应答 command=device_revoke_trust resolved=false" "the revocation's call for the elevation"
mark device_elevation_sms_create
click 503 449
answered device_elevation_sms_create
click 533 463
xdotool type --delay 30 "123456"
mark device_revoke_trust
click 674 463
answered device_revoke_trust
wait_until 30 grep -qxF "device trust revoked: 办公室笔记本" "$work/service.log" || fail "the service did not revoke the trust"
screenshot device-revoked
echo "$e2e_name: the devices page shows both devices and their events; the other device's trust is revoked"

# --- 6. The legal documents ---
nav_my
mark legal_public_documents
click 297 300
answered legal_public_documents
click 349 422
screenshot legal-document
xdotool key Escape
sleep 0.5
echo "$e2e_name: the about page lists the legal documents"

# --- 6b. The account page: the password changed, then the phone through its SMS challenge ---
nav_my
mark account_phone_get
click 318 188
answered account_phone_get
# The page's foot: the password form, then the phone form below it.
scroll_to_foot() {
  at_window 740 500 click --repeat 10 5
  sleep 0.5
}
scroll_to_foot
click 600 263
xdotool type --delay 20 "vuru-demo"
click 600 347
xdotool type --delay 20 "newpass123"
click 600 431
xdotool type --delay 20 "newpass123"
mark account_password_change
click 308 524
answered account_password_change
wait_for "$work/service.log" "password change answered" "the password change"
click 439 713
xdotool type --delay 20 "13912345678"
mark account_phone_sms_create
click 590 713
answered account_phone_sms_create
scroll_to_foot
click 335 705
xdotool type --delay 20 "123456"
click 508 705
xdotool type --delay 20 "vuru-demo"
mark account_phone_change
click 658 705
answered account_phone_change
wait_until 30 grep -qxF "phone changed: 139****5678" "$work/service.log" || fail "the service did not change the phone"
screenshot account-phone-changed
echo "$e2e_name: the account page changed the password and the phone"

# --- 7. Sign-out, confirmed by the service; the captcha of the SMS sign-in ---
nav_my
mark auth_logout
click 307 345
click 793 469
answered auth_logout
wait_until 30 grep -qxF "signed out: the service ended the session" "$work/service.log" ||
  fail "the service did not end the session"
login_page_again() { [ "$(grep -cF "CONSOLE INFO login page shown" "$log")" -ge 2 ]; }
wait_until 30 login_page_again || fail "the login page did not return after the sign-out"
click 539 293
sleep 1
screenshot sms-captcha
echo "$e2e_name: signed out; the service ended the session"

# The one refusal expected: the first trust revocation, before the elevation.
refused=$(grep -E "IPC 调用已应答 command=[a-z_]+ resolved=false" "$log" | grep -vF "command=device_revoke_trust " || true)
[ "$(grep -cF "IPC 调用已应答 command=device_revoke_trust resolved=false" "$log")" -le 1 ] ||
  fail "the trust revocation was refused more than once"
[ -z "$refused" ] || fail "a command was refused: $refused"
stop_client client
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults"; fi
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
