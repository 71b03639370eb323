#!/usr/bin/env bash
# A start that waits on the keyring's unlock prompt, against a real gnome-keyring whose prompter
# (gcr-prompter) shows its window under Xvfb. The client has stored its device identity; then the
# login collection is locked and the client started again, so its start waits on the prompt:
# - a SIGTERM while the prompt is open ends the client, with exit status 0 and no failure dialog;
# - the keyring daemon killed while the prompt is open ends the start on the failure dialog for a
#   Secret Service that is not there, which a SIGTERM then closes (exit status 1).
# Each end is awaited with a deadline of 5 s and 10 s of slack for a loaded machine. The keyring's
# files stay byte for byte as they were, and the collection stays locked.
#
# Usage: window_keyring_prompt_e2e.sh <client executable> <demo service> (as the other window
# tests). Exits 77 (skipped) while a prerequisite is missing.
set -euo pipefail

e2e_name=window_keyring_prompt_e2e
source "$(dirname "${BASH_SOURCE[0]}")/window_e2e_common.sh"
[ -x /usr/libexec/gcr-prompter ] || skip "gcr-prompter (package gcr) is not installed"

readonly end_bound_s=15
login=/org/freedesktop/secrets/collection/login

# The pid of the process that owns a name on the session bus, or nothing (and still success).
owner_pid() {
  local answer
  answer=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null) || return 0
  sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$answer"
}
is_locked() {
  gdbus call --session --dest org.freedesktop.secrets --object-path "$login" \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked | grep -qF '<true>'
}
# What the keyring holds, as its files' digests.
keyring_digest() { (cd "$HOME/.local/share/keyrings" && sha256sum -- *); }
prompt_shown() {
  local prompter
  prompter=$(owner_pid org.gnome.keyring.SystemPrompter)
  [ -n "$prompter" ] && xdotool search --onlyvisible --pid "$prompter" >/dev/null 2>&1
}
ended() { ! kill -0 "$client_pid" 2>/dev/null; }
# fail_hung <what>: fails with a client that may not end on SIGTERM, which the run's clean-up sends.
fail_hung() {
  kill -KILL "$client_pid" 2>/dev/null || true
  fail "$@"
}
# exit_status: the ended client's exit status.
exit_status() {
  set +e
  wait "$client_pid"
  echo $?
  set -e
}
# start_waiting_on_prompt <log name>: starts the client and waits until the unlock prompt shows.
start_waiting_on_prompt() {
  "$client" >"$work/$1.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_until 60 prompt_shown || fail "no unlock prompt showed ($1)"
  screen_capture "$1-prompt"
  ended && fail "the client ended while its unlock prompt was open ($1)"
  return 0
}
# end_prompter_and_keyring: the keyring daemon and the prompter of this run end, so that the next
# start meets a fresh daemon with the collection locked and no prompt left on the screen.
end_prompter_and_keyring() {
  local pid
  for name in org.gnome.keyring.SystemPrompter org.freedesktop.secrets; do
    pid=$(owner_pid "$name")
    if [ -n "$pid" ]; then kill "$pid"; fi
  done
  gone() { [ -z "$(owner_pid org.freedesktop.secrets)" ] && [ -z "$(owner_pid org.gnome.keyring.SystemPrompter)" ]; }
  wait_until 30 gone || fail "the keyring daemon or the prompter did not end"
}

step "a first start stores the device identity"
start_client first "test=password-login"
kill -TERM "$client_pid"
wait_until 60 ended || fail "the first start did not end on SIGTERM"
[ "$(exit_status)" = 0 ] || fail "the first start did not end with exit status 0"
unset VURU_WD_SESSION
kill "$driver_pid" 2>/dev/null || true
wait "$driver_pid" 2>/dev/null || true

step "the login collection locked"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['$login']" >/dev/null
is_locked || fail "the login collection did not lock"
digest=$(keyring_digest)

step "SIGTERM while the unlock prompt is open"
start_waiting_on_prompt prompt-sigterm
kill -TERM "$client_pid"
wait_until "$end_bound_s" ended || fail_hung "the client still ran ${end_bound_s} s after SIGTERM during its unlock prompt"
status=$(exit_status)
[ "$status" = 0 ] || fail "the start stopped by SIGTERM ended with exit status $status, not 0"
if grep -F "启动失败" "$work/prompt-sigterm.log"; then fail "a start stopped by SIGTERM reported a failed start"; fi
is_locked || fail "the collection was unlocked"
[ "$(keyring_digest)" = "$digest" ] || fail "the keyring changed"

step "a fresh keyring daemon, the collection locked"
end_prompter_and_keyring
gnome-keyring-daemon --foreground --components=secrets >"$work/keyring-again.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 30 org.freedesktop.secrets || fail "no Secret Service on the session bus"
is_locked || fail "the login collection of a fresh daemon is not locked"

step "the keyring daemon killed while the unlock prompt is open"
start_waiting_on_prompt prompt-vanished
kill "$(owner_pid org.freedesktop.secrets)"
failed_start() { grep -qF "Vexlin Vuru 工作台桌面客户端启动失败：" "$work/prompt-vanished.log"; }
wait_until "$end_bound_s" failed_start ||
  fail_hung "the start did not end within ${end_bound_s} s of the keyring daemon's end"
grep -F "启动失败：" "$work/prompt-vanished.log" | grep -qF "系统密钥环服务（Secret Service）不可用" ||
  fail "the failure does not say the Secret Service is not there: $(grep -F 启动失败 "$work/prompt-vanished.log")"
dialog_shown() { xdotool search --onlyvisible --name '^Vexlin Vuru$' >/dev/null 2>&1; }
wait_until 60 dialog_shown || fail "no dialog shows the failed start"
screen_capture keyring-gone-dialog
kill -TERM "$client_pid"
wait_until "$end_bound_s" ended || fail_hung "the failure dialog still showed ${end_bound_s} s after SIGTERM"
status=$(exit_status)
[ "$status" = 1 ] || fail "the failed start ended with exit status $status, not 1"
[ "$(keyring_digest)" = "$digest" ] || fail "the keyring changed"

cp "$work"/*.log "$artifacts/" 2>/dev/null || true
echo "$e2e_name: ok, screenshots in $artifacts"
