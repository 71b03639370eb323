#!/usr/bin/env bash
# The demo's API document in the real window under Xvfb, against the loopback demo service
# (tests/demo): a new user signs in and opens 文档 → Orders; the document key is already there
# (the laptop holding the account's keyring approved this device at sign-in), and the page offers
# the import beside "no workspace here"; the user picks the sample target's own description in
# the native file dialog (found by its title, the path typed into it), confirms the import and sees
# the document's operations, and the next file dialog opens in that file's folder; a checkpoint of
# it is then listed, its note apart from 发布, and published: 打开门户 then opens the portal at the
# demo's plain public front, which serves the published document through the tunnel. Then the
# dialog of this device's keys lists the home desktop's request for the account's key, and
# approves it after an SMS elevation; the service then holds the account's keyring with three
# devices authorised. Last, the demo service starts again (a new account keyring, the client's
# files kept) and the page says what docs/demo.md says of a restart.
#
# Usage: window_demo_document_e2e.sh <client executable> <demo service> (as the other window
# tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_demo_document_e2e
target_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../demo" && pwd)/sample_target.py
# The service's HTTPS front, where document uploads go, is trusted through the authority it writes.
# The sample target serves Orders, so that the project is active on this device and its tunnel
# carries the portal's requests.
before_service() {
  public_ca_file="$work/public-ca.pem"
  mkdir -p "$HOME/specs"
  python3 "$target_script" --openapi >"$HOME/specs/Orders-openapi.json"
  python3 "$target_script" >"$work/target.out" 2>"$work/target.log" &
  pids+=($!)
  wait_for "$work/target.out" "listening" "the sample target"
  service_args=(--public-ca-file "$public_ca_file" --target-port "$(sed -n 's/^listening //p' "$work/target.out" | head -n 1)")
}
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
service_pid=${pids[-1]}
# The portal's address goes to the plain public front, and is written down instead of opened.
front_port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
[ -n "$front_port" ] || fail "the service named no public front"
export VURU_E2E_BROWSER_FRONT=$front_port VURU_E2E_OPENED_URLS="$work/opened-urls"
# The file dialog is read through the accessibility bus: the client runs with its bridge on.
file_dialog=$(dirname "$window_driver")/file_dialog.py
a11y_python=$(a11y_python) || skip "python3-gi with Atspi 2.0 is not installed"
unset NO_AT_BRIDGE

log="$work/client.log"

sign_in_demo

step "the documents page of Orders"
wd click "test=side-nav >> role=link:文档"
wd wait "test=documents-view"
mark document_project_state
wd click "test=documents-view >> role=button:Orders"
answered document_project_state
wd wait "test=doc-no-workspace"

step "the document key, from the laptop"
# The laptop holds the account's keyring and approved this device when it registered its key at
# sign-in: the key is ready without a step of the user's.
wd until "return document.querySelector('[data-test=\"doc-overview\"] [data-test=\"doc-revision\"]')?.textContent === '3' &&
  document.querySelector('[data-test=\"doc-key-missing\"], [data-test=\"doc-key-unknown\"]') === null"
[ "$(wd count "test=doc-key-missing")" = 0 ] || fail "the page still asks for the document key"

step "the import of the sample target's description"
wd click "test=doc-no-workspace-import"
# The file dialog lies outside the page: found by its title, read and pressed through the
# accessibility bus, the path typed into its location bar.
title="选择 OpenAPI 或 Swagger 文件"
# In a folder of its own, away from where the dialog opens (home), so that the next dialog shows
# whether the typed path's folder was remembered.
picked_path="$HOME/specs/Orders-openapi.json"
dialog_shown() { shown_window "$title" >/dev/null; }
dialog_gone() { ! dialog_shown; }
entry_text() { "$a11y_python" "$file_dialog" entry "$title"; }
entry_shown() { entry_text >/dev/null 2>&1; }
entry_holds() { [ "$(entry_text 2>/dev/null)" = "$1" ]; }
wait_until 60 dialog_shown || fail "the file dialog did not open"
dialog=$(shown_window "$title") || fail "the file dialog went away before it was used"
# Keys go to the focused window: GTK takes no synthetic events sent to a window.
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+l
wait_until 60 entry_shown || fail "the file dialog shows no location bar"
xdotool type --delay 20 "$picked_path"
wait_until 60 entry_holds "$picked_path" || fail "the location bar holds \"$(entry_text 2>&1)\", not the typed path"
screen_capture file-dialog
mark document_import_preflight
"$a11y_python" "$file_dialog" press "$title" "打开" || fail "the file dialog's 打开 button did not take its action"
wait_until 60 dialog_gone || fail "the file dialog stayed open after 打开"
wait_until 60 is_above "$log" document_import_preflight "$answers_before" || fail "the picked file was not read for the import"
wd wait "test=doc-import-preview"
screenshot document-import-preview
mark document_import_apply
wd click "test=doc-import-apply"
answered document_import_apply
wd until "return document.querySelectorAll('[data-test=\"doc-operations\"] li').length >= 4"
screenshot document-operations

step "the next file dialog opens where the typed path lay"
shown_folder() { "$a11y_python" "$file_dialog" folder "$title" 2>/dev/null; }
folder_is() { [ "$(shown_folder)" = "$1" ]; }
wd click "test=doc-import"
wait_until 60 dialog_shown || fail "the second file dialog did not open"
wait_until 60 folder_is specs || fail "the second file dialog shows the folder \"$(shown_folder)\", not specs"
screen_capture file-dialog-again
"$a11y_python" "$file_dialog" press "$title" "取消" || fail "the file dialog's 取消 button did not take its action"
wait_until 60 dialog_gone || fail "the file dialog stayed open after 取消"

step "a checkpoint of the imported document, once this device holds the editor lease"
# The service refuses a version from a device that does not hold the lease.
mark document_editor_acquire
wd click "test=doc-acquire"
answered document_editor_acquire
wd wait "test=doc-editor-mine"
mark document_checkpoint_create
wd fill "test=doc-checkpoint-label" "v1"
wd fill "test=doc-checkpoint-summary" "第一个检查点"
wd click "test=doc-checkpoint"
answered document_checkpoint_create
wd until "return [...document.querySelectorAll('[data-test=\"doc-versions\"] [data-version]')].some((e) => e.textContent.includes('v1'))"
gap=$(wd eval "const v = document.querySelector('[data-test=\"doc-versions\"] [data-version]');
  return Math.round(v.querySelector('[data-test=\"doc-publish\"]').getBoundingClientRect().left -
    v.querySelector('[data-test=\"doc-version-summary\"]').getBoundingClientRect().right)")
[ "$gap" -ge 4 ] || fail "the checkpoint's note runs into 发布 (a gap of $gap px)"
screenshot document-checkpoint

step "the checkpoint published, and its portal opened"
wd wait "test=doc-portal-unpublished"
mark document_publish
wd click "test=doc-versions >> test=doc-publish"
answered document_publish
wd wait "test=doc-versions >> text=已发布"
wd gone "test=doc-portal-unpublished"
mark document_portal_open
wd click "test=doc-portal-open"
answered document_portal_open
wd wait "test=doc-portal-opened"
portal_address="http://orders.localhost:$front_port/_vexlin-doc"
opened_portal() { grep -qxF "$portal_address" "$work/opened-urls" 2>/dev/null; }
wait_until 30 opened_portal || fail "the window opened \"$(cat "$work/opened-urls" 2>/dev/null)\", not $portal_address"
screenshot document-portal-opened
# What a browser gets there: the portal page of the published version, through the tunnel.
portal_page() { curl -sf --max-time 10 -H "Host: orders.localhost" "http://127.0.0.1:$front_port/_vexlin-doc" >"$work/portal.html"; }
wait_until 60 portal_page || fail "the public front does not serve the portal"
grep -q "<title>Orders" "$work/portal.html" || fail "the portal's address answered something else: $(head -c 300 "$work/portal.html")"
curl -sf --max-time 10 -H "Host: orders.localhost" "http://127.0.0.1:$front_port/_vexlin-doc/document.json" >"$work/portal.json" ||
  fail "the portal serves no document"
grep -q '"operations"' "$work/portal.json" || fail "the portal's document holds no operations: $(head -c 300 "$work/portal.json")"
cp "$work/portal.html" "$work/portal.json" "$artifacts/"

step "the home desktop's request for the key"
# The dialog of this device's keys, opened from the page's header, lists the other computer's
# request; an SMS elevation (any code) lets this device approve it.
mark document_keyring_get
wd click "test=doc-key-manage"
answered document_keyring_get
wd wait "test=document-key-dialog >> test=key-ready"
wd wait "test=key-requests >> text~=家里的台式机"
key_elevation 654321
mark document_key_authorization_approve
wd click "test=key-requests >> test=key-approve"
answered document_key_authorization_approve
wd gone "test=key-requests"
screenshot document-key-approved
wd keys Escape
wd gone "test=document-key-dialog"

stop_client client
stop_demo_service "$service_pid"
grep -qxF "keyring initialised, 3 device(s) authorised" "$work/service.log" ||
  fail "the service does not hold the keyring with the laptop, this device and the home desktop authorised"
cp "$work/client.log" "$artifacts/"

step "a restart of the demo service, the device's files kept"
# A new stand-in holds the account afresh: a new keyring, the document with none of this device's
# versions and none published. The client keeps its workspace and its checkpoints.
cp "$work/service.log" "$artifacts/service-first.log"
"$service" "${service_args[@]}" >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")
wait_for "$work/service.log" "listening" "the restarted demo service"
VURU_E2E_API_ORIGIN=$(sed -n 's/^api //p' "$work/service.log" | head -n 1)
VURU_E2E_GRPC_ENDPOINT=$(sed -n 's/^grpc //p' "$work/service.log" | head -n 1)
VURU_E2E_REALTIME_URL=$(sed -n 's/^realtime //p' "$work/service.log" | head -n 1)
VURU_E2E_PUBLIC_FRONT=$(sed -n 's/^public-tls-front //p' "$work/service.log" | head -n 1)
front_port=$(sed -n 's/^front //p' "$work/service.log" | head -n 1)
export VURU_E2E_API_ORIGIN VURU_E2E_GRPC_ENDPOINT VURU_E2E_REALTIME_URL VURU_E2E_PUBLIC_FRONT VURU_E2E_BROWSER_FRONT=$front_port
sign_in_demo
wd click "test=side-nav >> role=link:文档"
wd wait "test=documents-view"
wd click "test=documents-view >> role=button:Orders"
# The device's copy is sealed with the old keyring's key, which the new account's keyring does not
# hold: the page says so, as docs/demo.md does, and lists none of the old run's checkpoints.
wd wait "test=documents-view >> text~=当前设备缺少文档 Keyring 1 的解密密钥"
wd click "test=doc-refresh"
wd wait "test=documents-view >> text~=已从服务器刷新：文档修订 3"
wd wait "test=documents-view >> text~=当前设备缺少文档 Keyring 1 的解密密钥"
[ "$(wd count "test=doc-versions")" = 0 ] || fail "the page lists checkpoints the new service does not hold"
screenshot document-after-restart
stop_client client
stop_demo_service "$service_pid"
echo "$e2e_name: ok, screenshots in $artifacts"
