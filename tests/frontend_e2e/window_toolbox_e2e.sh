#!/usr/bin/env bash
# The toolbox in the real window, under Xvfb, against the loopback demo service (tests/demo):
#   1. start the demo service and the client, sign in as demo and wait for the dashboard;
#   2. open the toolbox from the side navigation; open Base64 from the catalogue: its field has
#      the focus; type "hello" and run it (Ctrl+Enter): "aGVsbG8="; Escape goes back to the
#      catalogue; Hash on "abc" gives its SHA-256; then the QR code tool generates a picture;
#      each run must be answered by a resolved toolbox_execute, three in all; a regex with a fault
#      after wide characters and an emoji is refused, its caret under the faulty escape;
#   3. end the client with SIGTERM (exit status 0), stop the demo service and find no fault it
#      noted in what the client sent.
# Screenshots of each result go to $VURU_E2E_ARTIFACTS (default ./window_e2e_artifacts/<test name>); the
# outputs are read from the page, since it logs no tool input or output.
#
# The client keeps its device identity and session in the Secret Service, so the run has a session
# bus of its own with an unlocked keyring in its temporary home.
#
# Usage: window_toolbox_e2e.sh <client executable> <demo service> (as window_login_e2e.sh).
# Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_toolbox_e2e
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"

# run_tool <what> <screenshot>: runs the tool whose field has the focus (Ctrl+Enter) and waits
# for one more resolved toolbox_execute and the result shown.
run_tool() {
  local before
  before=$(answers_seen "$work/client.log" toolbox_execute)
  wd keys ctrl+Enter
  wait_until 60 is_above "$work/client.log" toolbox_execute "$before" || fail "$1 was not answered"
  wd wait "test=tool-result"
  screenshot "$2"
}

# open_tool <tool id> <text>: opens the tool from the catalogue; its input field has the focus,
# and the text is typed there.
open_tool() {
  wd click "test=toolbox-catalogue >> css=[data-tool=$1]"
  wd wait "css=[data-test=tool-panel][data-tool-id=$1]"
  wd focused "test=tool-input"
  wd send "$2"
}

sign_in_demo

step "the toolbox"
wd click "test=side-nav >> role=link:工具箱"
wd wait "test=toolbox"
# The breadcrumb names the toolbox's home, then the open tool.
wd until "return document.querySelector('[data-test=\"status-breadcrumb\"]')?.textContent.trim() === '工具箱 / 全部工具'"
step "Base64 of hello"
open_tool base64 "hello"
wd until "return document.querySelector('[data-test=\"status-breadcrumb\"]')?.textContent.trim() === '工具箱 / Base64 编解码'"
run_tool "Base64 of hello" toolbox-base64
output=$(wd text "test=tool-output")
[ "$output" = "aGVsbG8=" ] || fail "Base64 of hello reads \"$output\""

step "Hash of abc"
# Escape goes back to the catalogue.
wd keys Escape
wd wait "test=toolbox-catalogue"
open_tool hash "abc"
run_tool "Hash of abc" toolbox-hash
output=$(wd text "test=tool-output")
grep -qF "SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" <<<"$output" ||
  fail "the hash of abc reads \"$output\""

step "the QR code"
wd keys Escape
wd wait "test=toolbox-catalogue"
open_tool qr_code "https://vuru.example/qr"
run_tool "the QR code" toolbox-qr
# The picture is drawn once it has loaded.
wd wait "css=[data-test=tool-picture]"
wd until "const p = document.querySelector('[data-test=tool-picture]'); return p && p.complete && p.naturalWidth > 0;"
screenshot toolbox-qr

step "a regex fault after wide characters"
# The core's report marks the fault by characters; the caret stands under it in the page, past
# two CJK characters and an emoji (two UTF-16 units).
wd keys Escape
wd wait "test=toolbox-catalogue"
open_tool regex '中文😀\q'
wd keys ctrl+Enter
wd wait "test=tool-error-excerpt"
error=$(wd text "test=tool-error")
[ "$error" = "正则表达式无效：第 4 个字符处无法识别的转义序列" ] || fail "the regex fault reads \"$error\""
wd until "const block = document.querySelector('[data-test=tool-error-excerpt]');
  const mark = block.querySelector('mark').getBoundingClientRect();
  const caret = block.querySelector('[data-test=tool-error-caret]').getBoundingClientRect();
  return block.querySelector('mark').textContent === '\\\\q' && Math.abs(mark.left - caret.left) <= 1 &&
    caret.top >= mark.bottom - 1;"
screenshot toolbox-regex-error

[ "$(answers_seen "$work/client.log" toolbox_execute)" -eq 3 ] || fail "expected three resolved toolbox_execute"
refused=$(grep -cF "IPC 调用已应答 command=toolbox_execute resolved=false" "$work/client.log" || true)
[ "$refused" -eq 1 ] || fail "expected the regex run alone to be refused, not $refused runs"
# The tool inputs never reach the log.
if grep -qF "https://vuru.example/qr" "$work/client.log"; then fail "a tool input was logged"; fi
stop_client client

stop_demo_service "${pids[0]}"
cp "$work/client.log" "$artifacts/"
echo "window_toolbox_e2e: ok, screenshots in $artifacts"
