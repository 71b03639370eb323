#!/usr/bin/env bash
# Local routing end to end, on a session bus, an unlocked keyring, a GSettings key file and an NSS
# database of its own in a temporary home (nothing of the user's desktop is read or written).
# For each previous proxy mode (none; manual with host and port; auto), each with a PAC URL of the
# user's and ignore-hosts, the host signs in against the fake service, repairs the certificate and
# starts routing with override, and curl reaches app.example.test through the proxy the PAC names;
# then `gsettings list-recursively org.gnome.system.proxy` must read as before, the lease be gone:
#   - after SIGTERM ends the host with 0 (both ports closed);
#   - after a SIGKILL and `vexlin-vuru --cleanup-local-routing` exiting 0 (the CA gone from the NSS
#     database and the keyring too);
#   - after a SIGKILL and a restarted host.
# SIGINT ends the host like SIGTERM; a lease that records only the four values (as leases did
# before the exact record) is still put back by the clean-up.
# Usage: routing_e2e.sh <routing host> <path to vexlin-vuru>
set -euo pipefail

host=$(realpath "$1")
client=$(realpath "$2")
for tool in dbus-run-session gdbus gnome-keyring-daemon gsettings certutil curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "routing_e2e: $tool is missing; skipped" >&2
    exit 77
  fi
done
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ]; then
  exec env VURU_E2E_UNDER_DBUS=1 dbus-run-session -- bash "$0" "$host" "$client"
fi
export VURU_E2E_RUN_MARK="vuru-routing-e2e-$$-$RANDOM"
source "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_run.sh"

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

use_private_home
export XDG_DATA_HOME="$work/home/.local/share" GSETTINGS_BACKEND=keyfile
# Only the PAC's proxy may carry curl's requests.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

fail() {
  echo "routing_e2e: $*" >&2
  print_logs
  exit 1
}

start_unlocked_keyring

lease="$LOCALAPPDATA/Vexlin/Vuru/local-routing"
nssdb="sql:$HOME/.pki/nssdb"

proxy_keys() { gsettings list-recursively org.gnome.system.proxy | sort; }
# set_previous <none|manual|auto>: the user's settings before the client starts. GNOME keeps the
# PAC URL and ignore-hosts whatever the mode.
set_previous() {
  for schema in org.gnome.system.proxy org.gnome.system.proxy.http org.gnome.system.proxy.https; do
    gsettings reset-recursively "$schema"
  done
  gsettings set org.gnome.system.proxy autoconfig-url http://wpad.corp.test/proxy.pac
  gsettings set org.gnome.system.proxy ignore-hosts "['localhost', '*.corp.test']"
  case "$1" in
    none) gsettings set org.gnome.system.proxy mode none ;;
    manual)
      gsettings set org.gnome.system.proxy mode manual
      gsettings set org.gnome.system.proxy.http host proxy.corp.test
      gsettings set org.gnome.system.proxy.http port 3128
      ;;
    auto) gsettings set org.gnome.system.proxy mode auto ;;
  esac
}
ca_in_nss() { certutil -L -d "$nssdb" 2>/dev/null | grep -q "C,,"; }
ca_in_keyring() { "$host" probe | grep -qx "keyring-ca present"; }

# start_host <log>: the host in serve mode, until it is ready.
start_host() {
  "$host" serve >"$work/$1.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 600); do
    if grep -q "^ready " "$work/$1.log"; then return 0; fi
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before it was ready ($1)"
    sleep 0.1
  done
  fail "the host was not ready in time ($1)"
}

# check_routing <log>: the settings name our PAC; curl gets the target's page through its proxy.
check_routing() {
  [ "$(gsettings get org.gnome.system.proxy mode)" = "'auto'" ] || fail "mode is not auto ($1)"
  pac_url=$(gsettings get org.gnome.system.proxy autoconfig-url | tr -d "'")
  case "$pac_url" in http://127.0.0.1:*) ;; *) fail "autoconfig-url is $pac_url ($1)" ;; esac
  curl -sS --max-time 10 "$pac_url" >"$work/pac.js" || fail "the PAC did not load ($1)"
  proxy=$(grep -o 'PROXY 127\.0\.0\.1:[0-9]*' "$work/pac.js" | head -n 1 | cut -d' ' -f2)
  [ -n "$proxy" ] || fail "no proxy in the PAC ($1): $(cat "$work/pac.js")"
  nick=$(certutil -L -d "$nssdb" | awk '/C,,/ { $NF=""; sub(/ +$/, ""); print; exit }')
  certutil -L -d "$nssdb" -n "$nick" -a >"$work/ca.pem" || fail "the CA is not in the NSS database ($1)"
  body=$(curl -sS --max-time 10 --proxy "http://$proxy" --cacert "$work/ca.pem" https://app.example.test/) ||
    fail "curl did not reach app.example.test through $proxy ($1)"
  [ "$body" = "hello from app" ] || fail "app.example.test answered '$body' ($1)"
  pac_port=${pac_url#http://127.0.0.1:}
  pac_port=${pac_port%%/*}
  proxy_port=${proxy#127.0.0.1:}
}

# check_restored <what>: every key as before, no lease file.
check_restored() {
  proxy_keys >"$work/after.txt"
  diff -u "$work/before.txt" "$work/after.txt" >&2 || fail "proxy settings not restored ($1)"
  if [ -d "$lease" ] && [ -n "$(find "$lease" -name '*lease*' 2>/dev/null)" ]; then fail "the lease is still there ($1)"; fi
}
port_closed() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# stop_host <signal> <what>: the stop sequence ends the host with 0 and closes both ports.
stop_host() {
  kill -s "$1" "$host_pid"
  status=0
  wait "$host_pid" || status=$?
  host_pid=""
  [ "$status" -eq 0 ] || fail "SIG$1 ended the host with $status ($2)"
  port_closed "$pac_port" || fail "the PAC port is still open after SIG$1 ($2)"
  port_closed "$proxy_port" || fail "the proxy port is still open after SIG$1 ($2)"
}
kill_host() {
  kill -KILL "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

for previous in none manual auto; do
  set_previous "$previous"
  proxy_keys >"$work/before.txt"

  start_host "stop-$previous"
  check_routing "stop-$previous"
  stop_host TERM "stop-$previous"
  check_restored "stop after $previous"

  start_host "kill-$previous"
  check_routing "kill-$previous"
  ca_in_nss || fail "no CA in the NSS database ($previous)"
  ca_in_keyring || fail "no CA in the keyring ($previous)"
  kill_host
  "$client" --cleanup-local-routing >"$work/cleanup-$previous.log" 2>&1 || fail "clean-up failed ($previous)"
  check_restored "clean-up after $previous"
  ca_in_nss && fail "the CA is still in the NSS database ($previous)"
  ca_in_keyring && fail "the CA is still in the keyring ($previous)"

  start_host "restart-$previous"
  check_routing "restart-$previous"
  kill_host
  "$host" restore >"$work/restore-$previous.log" 2>&1 || fail "the restarted host did not exit with 0 ($previous)"
  check_restored "restart after $previous"
done

set_previous auto
proxy_keys >"$work/before.txt"
start_host sigINT
check_routing sigINT
stop_host INT sigINT
check_restored "SIGINT"

# A lease of the four values only: put back as they say (a manual proxy, no PAC URL of the user's).
for schema in org.gnome.system.proxy org.gnome.system.proxy.http org.gnome.system.proxy.https; do
  gsettings reset-recursively "$schema"
done
gsettings set org.gnome.system.proxy mode manual
gsettings set org.gnome.system.proxy.http host proxy.corp.test
gsettings set org.gnome.system.proxy.http port 3128
gsettings set org.gnome.system.proxy ignore-hosts "['localhost', '*.corp.test']"
proxy_keys >"$work/before.txt"
fixture_pac=http://127.0.0.1:9/pac/four-values/proxy.pac
gsettings reset org.gnome.system.proxy.http host
gsettings reset org.gnome.system.proxy.http port
gsettings set org.gnome.system.proxy mode auto
gsettings set org.gnome.system.proxy autoconfig-url "$fixture_pac"
mkdir -p "$lease"
cat >"$lease/proxy-lease-v1.json" <<LEASE
{
  "schema_version": 2,
  "owner_application": "com.vexlin.vuru.local-routing",
  "legacy_owner_installation_id": null,
  "pac_url": "$fixture_pac",
  "snapshot": {
    "auto_config_url": null,
    "proxy_enable": 1,
    "proxy_server": "proxy.corp.test:3128",
    "proxy_override": "localhost;*.corp.test"
  },
  "applied_at": "2026-01-01T00:00:00Z"
}
LEASE
"$client" --cleanup-local-routing >"$work/cleanup-four-values.log" 2>&1 || fail "clean-up of a four-value lease failed"
check_restored "a four-value lease"

echo "routing_e2e: passed"
