#!/usr/bin/env bash
# The API document of a project in the real window, under Xvfb, against the loopback demo service
# (tests/demo), whose account has the projects "Orders" (a document of three revisions) and "Shop"
# (no document yet), a document keyring not set up yet (--fresh-keyring) and a usage series of seven daily points:
#   1. start the demo service and the client, sign in as demo: the dashboard's usage chart draws
#      the seven points;
#   2. open the documents page from the side navigation and choose "Shop": its document is not
#      created and this device has no document key;
#   3. set up the document key in its dialog: send the SMS code, verify a code (the service takes
#      any), create the account's keyring on this first device (the other device's request waits
#      for approval); the dialog reaches "ready";
#   4. close the dialog and create the document with the preselected period of 300 s: the
#      overview shows revision 4, sync every 300 s and the key ready;
#   5. open the projects page: its list shows the document's state for "shop";
#   6. end the client with SIGTERM (exit status 0), stop the demo service and find no fault it
#      noted, the keyring initialised with this device authorised and one document creation
#      with sync on and 300 s.
# Screenshots of each step go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>),
# with the logs of the client and the service.
#
# Nothing the client logs names a key, a code or a fingerprint.
#
# Usage: window_documents_e2e.sh <client executable> <demo service> (as window_login_e2e.sh).
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_documents_e2e
service_args=(--fresh-keyring)
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

log="$work/client.log"
keep_logs() { cp "$work/client.log" "$work/service.log" "$artifacts/" 2>/dev/null || true; }

# The document page's key state: no notice of a missing or unreadable key.
key_ready_js="document.querySelector('[data-test=\"doc-key-missing\"], [data-test=\"doc-key-unknown\"]') === null"
# offers_creation <ready|missing>: until the page offers the document's creation, with the key so.
offers_creation() {
  local key="document.querySelector('[data-test=\"doc-key-missing\"]') !== null"
  [ "$1" = ready ] && key=$key_ready_js
  wd until "return document.querySelector('[data-test=\"doc-initialize\"]') !== null && $key"
}
# shows_overview <revision> <sync line>: until the overview shows the revision and the sync, the
# key ready.
shows_overview() {
  wd until "const o = document.querySelector('[data-test=\"doc-overview\"]');
    return o !== null && o.querySelector('[data-test=\"doc-revision\"]').textContent === '$1' &&
      o.textContent.includes('$2') && $key_ready_js"
}

sign_in_demo
step "the usage chart"
wait_for "$log" "IPC 调用已应答 command=usage_account_timeseries resolved=true" "the usage series"
wd wait "css=[data-test=usage-chart][data-points='7'] canvas"
screenshot dashboard-usage
echo "$e2e_name: signed in; the usage chart draws seven points"

step "the document of Shop"
wd click "test=side-nav >> role=link:文档"
wd wait "test=documents-view"
mark document_project_state
wd click "test=documents-view >> role=button:Shop"
answered document_project_state
offers_creation missing
screenshot document-not-created
echo "$e2e_name: the document of Shop is not created yet"

step "the document key's SMS elevation"
mark document_keyring_get
wd click "test=doc-key-setup"
answered document_keyring_get
wd wait "test=document-key-dialog >> test=key-step-initialize"
key_elevation 123456
# With the elevation, the dialog asks for no code and the key's creation is offered.
wd gone "test=key-elevation"
wd until "const b = document.querySelector('[data-test=\"key-initialize\"]'); return b !== null && !b.disabled"
screenshot document-key-elevated

step "the account's document keyring"
mark document_keyring_initialize
wd click "test=key-initialize"
answered document_keyring_initialize
wd wait "test=document-key-dialog >> test=key-ready"
offers_creation ready
screenshot document-key-ready
echo "$e2e_name: the document key is set up on this first device"

step "the document's creation"
# Escape closes the dialog; the creation card has the sync switch on and the period of 300 s.
wd keys Escape
wd gone "test=document-key-dialog"
mark document_initialize
wd click "test=doc-initialize-submit"
answered document_initialize
shows_overview 4 "同步：开启，周期 300 秒"
screenshot document-overview
echo "$e2e_name: the document is created and its overview shown"

step "the projects list"
wd click "test=side-nav >> role=link:项目"
wd wait "test=projects"
wd until "return [...document.querySelectorAll('[data-project]')].some((p) =>
  p.querySelector('[data-test=\"project-link\"]')?.textContent.trim() === 'Shop' &&
  p.querySelector('[data-test=\"project-document-state\"]')?.textContent.trim().startsWith('API 文档：修订 4 · '))"
screenshot projects-document-state
echo "$e2e_name: the projects list shows the document state"

# None of the document and key commands was refused (the dashboard asks for the usage series once
# before the sign-in too, so the others are not counted).
refused=$(grep -E "IPC 调用已应答 command=(document_[a-z_]+|account_phone_get) resolved=false" "$log" || true)
[ -z "$refused" ] || fail "a command was refused: $refused"
# The SMS code never reaches the log.
if grep -qF "123456" "$log"; then fail "the SMS code was logged"; fi
stop_client client

stop_demo_service "${pids[0]}"
grep -qxF "keyring initialised, 1 device(s) authorised" "$work/service.log" || fail "the service holds no keyring with this device authorised"
[ "$(grep -c '^document created: ' "$work/service.log")" -eq 1 ] || fail "expected one document creation"
grep -qxF 'document created: {"sync_enabled":true,"sync_interval_seconds":300}' "$work/service.log" ||
  fail "the document was not created with sync on and 300 s: $(grep '^document created: ' "$work/service.log")"
# Nothing the service was sent or answered as a secret reaches its own output either.
if grep -qF -e "doc-elevation-" -e "123456" "$work/service.log"; then fail "the demo service printed a secret"; fi
keep_logs
echo "$e2e_name: ok, screenshots in $artifacts"
