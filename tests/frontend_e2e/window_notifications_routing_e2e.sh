#!/usr/bin/env bash
# The notification centre and local routing of the project running here, in the real window under
# Xvfb, against the loopback demo service (tests/demo):
#   1. sign in as demo; the side navigation shows the unread count, and the notification that the
#      realtime channel brings after sign-in and the announcement that follows its reconnect show
#      on the 通知 page, which counts unread notifications as the navigation does; 全部标为已读
#      clears the count and stays in place, 不再显示 removes an announcement;
#   2. Orders runs on this device (本设备运行中); its 本机路由 switch is accepted; while routing
#      waits for the certificate the project says so, and switched off again nothing asks for it;
#      switched on again, the certificate is installed from the prompt, and routing then starts
#      by itself (已生效 for the project, the proxy ready) without switching anything off and on;
#   3. the routing card names the PAC address, and headless Chromium given only that address (and
#      the home whose NSS database local routing wrote) opens https://orders.vuru-demo.test/, the
#      sample target's page, through the proxy. Skipped when Chromium or node is missing;
#   4. the client and the demo service restart (the service on new ports, with its state afresh):
#      after the sign-in Orders is routed locally again without a switch touched.
#
# Usage: window_notifications_routing_e2e.sh <client executable> <demo service> (as the other
# window tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_notifications_routing_e2e
target_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../demo" && pwd)/sample_target.py
# The sample target runs before the service, which points Orders at it and activates it here.
# Proxy settings the client makes stay in memory; the certificate goes to the NSS database of the
# test's own home, where a browser started with that home finds it.
before_service() {
  export GSETTINGS_BACKEND=memory
  mkdir -p "$HOME/.pki/nssdb"
  export VURU_E2E_NSS_DB="$HOME/.pki/nssdb"
  python3 "$target_script" >"$work/target.out" 2>"$work/target.log" &
  pids+=($!)
  wait_for "$work/target.out" "listening" "the sample target"
  service_args=(--target-port "$(sed -n 's/^listening //p' "$work/target.out" | head -n 1)")
}
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

sign_in_demo

step "the unread count in the side navigation"
wd wait "test=nav-unread-count"

step "the notification centre lists what the realtime channel brought"
wd click "test=nav-notifications"
wd wait "test=notification-center"
wd wait "test=notification-center >> text=收到新的 Webhook 请求"
wd wait "test=notification-center >> text=实时通道已恢复"
[ "$(wd count "test=notification-center >> test=announcement")" -ge 2 ] || fail "the announcements are not both listed"
screenshot notifications

step "the page counts unread notifications as the side navigation does"
wd until "return document.querySelector('[data-test=\"notification-unread\"]')?.textContent.trim() ===
  document.querySelector('[data-test=\"nav-unread-count\"]')?.textContent.trim() + ' 条未读'"

step "全部标为已读 clears the unread count, its button staying in place"
read_all_box="const r = document.querySelector('[data-test=\"notification-read-all\"]').getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round).join(' ')"
box_before=$(wd eval "$read_all_box")
wd click "test=notification-read-all"
wait_until 60 is_above "$work/client.log" notification_mark_all_read 0 || fail "notification_mark_all_read was not answered"
wd gone "test=nav-unread-count"
wd wait "text=没有未读通知"
box_after=$(wd eval "$read_all_box")
[ "$box_after" = "$box_before" ] || fail "全部标为已读 moved from $box_before to $box_after"

step "不再显示 removes an announcement"
before=$(wd count "test=notification-center >> test=announcement")
wd click "test=notification-center >> test=announcement-dismiss"
wait_until 60 is_above "$work/client.log" announcement_dismiss 0 || fail "announcement_dismiss was not answered"
wd until "return document.querySelectorAll('[data-test=\"announcement\"]').length === $((before - 1))"

step "Orders runs on this device"
wd click "role=link:项目"
wd wait "test=projects"
wd wait "css=[data-project] >> text=本设备运行中"
wd click "role=link:Orders"

step "the project's local routing switch is accepted"
wd click "css=.n-tabs-tab[data-name=routing]"
wd click "test=project-routing"
wait_until 60 is_above "$work/client.log" local_routing_set_project 0 || fail "local_routing_set_project was not answered"
if grep -qF "项目必须先由当前设备接管并激活" "$work/client.log"; then fail "the running project was refused local routing"; fi

step "while routing waits for the certificate the project says so; switched off, nothing asks"
wd wait "test=certificate-required"
wd until "return document.querySelector('[data-test=\"project-routing-reason\"]')?.textContent.includes('等待安装开发证书')"
mark local_routing_set_project
wd click "test=project-routing"
answered local_routing_set_project
wd gone "test=certificate-required"
wd until "return document.querySelector('[data-test=\"project-routing-reason\"]')?.textContent.trim() === '未启用' &&
  !document.querySelector('[data-test=\"status-routing\"]')?.textContent.includes('等待安装开发证书')"
mark local_routing_set_project
wd click "test=project-routing"
answered local_routing_set_project

step "installing the certificate starts routing"
wd wait "test=certificate-required"
wd click "test=certificate-repair"
wait_until 60 is_above "$work/client.log" local_routing_repair_certificate 0 || fail "local_routing_repair_certificate was not answered"
wd until "return document.querySelector('[data-test=\"project-routing-reason\"]')?.textContent.includes('已生效')"
screenshot project-routing

step "the settings page shows routing running"
wd click "role=link:我的"
wd click "test=me >> role=link:设置"
wd until "return document.querySelector('[data-test=\"settings-routing\"] [data-test=\"routing-label\"]')?.textContent.includes('已启用')"
screenshot settings-routing

step "a browser given the PAC address opens the project's page through local routing"
pac_url=$(python3 "$window_driver" text "test=settings-routing >> test=routing-pac-url") || fail "the routing card names no PAC address"
[[ "$pac_url" =~ ^http://127\.0\.0\.1:[0-9]+/pac/.+/proxy\.pac$ ]] || fail "the routing card names \"$pac_url\" as the PAC address"
if ! command -v node >/dev/null; then
  echo "$e2e_name: node is missing; the browser step is skipped"
else
  set +e
  node "$(dirname "${BASH_SOURCE[0]}")/open_through_pac.mjs" "$pac_url" "https://orders.vuru-demo.test/" "Orders：本机的演示目标" \
    >"$work/browser.log" 2>&1
  browser_status=$?
  set -e
  cat "$work/browser.log"
  case $browser_status in
    0) ;;
    77) echo "$e2e_name: Chromium is missing; the browser step is skipped" ;;
    *) fail "Chromium did not show the sample page through the PAC" ;;
  esac
  # The proxy led the page to the sample target, not to the public front.
  grep -q "GET / " "$work/target.log" || fail "the sample target saw no request for its page"
fi

step "a restart of the client and the demo service keeps the project's local routing"
stop_client client
service_pid=${pids[1]}
stop_demo_service "$service_pid"
cp "$work/service.log" "$work/service-first.log"
# Emptied here, not only by the redirection in the started process, which may run after the wait
# below has read the first service's "listening".
: >"$work/service.log"
"$service" "${service_args[@]}" >"$work/service.log" 2>&1 &
pids[1]=$!
wait_for "$work/service.log" "listening" "the restarted demo service"
VURU_E2E_API_ORIGIN=$(sed -n 's/^api //p' "$work/service.log" | head -n 1)
VURU_E2E_GRPC_ENDPOINT=$(sed -n 's/^grpc //p' "$work/service.log" | head -n 1)
VURU_E2E_REALTIME_URL=$(sed -n 's/^realtime //p' "$work/service.log" | head -n 1)
export VURU_E2E_API_ORIGIN VURU_E2E_GRPC_ENDPOINT VURU_E2E_REALTIME_URL
cp "$work/client.log" "$work/client-first.log"
sign_in_demo
wd click "role=link:项目"
wd wait "css=[data-project] >> text=本设备运行中"
wd click "role=link:Orders"
wd click "css=.n-tabs-tab[data-name=routing]"
wd until "return document.querySelector('[data-test=\"project-routing-reason\"]')?.textContent.includes('已生效')"
[ "$(answers_seen "$work/client.log" local_routing_set_project)" -eq 0 ] || fail "the restart needed the project's switch again"
screenshot project-routing-after-restart

stop_client client
for pid in "${pids[@]:0:2}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
if grep -q '^fault: ' "$work/service.log"; then fail "the demo service noted faults in what the client sent"; fi
cp "$work/client.log" "$work/client-first.log" "$work/service-first.log" "$artifacts/"
echo "$e2e_name: ok, screenshots in $artifacts"
