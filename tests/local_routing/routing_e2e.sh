#!/usr/bin/env bash
# Local routing end to end, on a session bus, an unlocked keyring, a GSettings key file and an NSS
# database of its own in a temporary home (nothing of the user's desktop is read or written):
#   for each previous proxy mode (none; manual with host, port and ignore-hosts; auto with a URL)
#   the host signs in against the fake service, repairs the certificate and starts routing with
#   override; curl reaches app.example.test through the proxy the PAC names; the host is killed
#   with SIGKILL and `vexlin-vuru --cleanup-local-routing` exits 0 with every proxy key as before,
#   the lease gone and the CA gone from the NSS database and the keyring;
#   after a SIGKILL a restarted host puts the settings back as well;
#   SIGTERM and SIGINT end the host with 0, the settings restored, the lease gone, both ports closed.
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

work=$(mktemp -d)
host_pid=""
marked_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "VURU_E2E_RUN_MARK=$VURU_E2E_RUN_MARK"; then echo "$pid"; fi
  done
}
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" LOCALAPPDATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export XDG_DATA_HOME="$work/home/.local/share" GSETTINGS_BACKEND=keyfile
# Only the PAC's proxy may carry curl's requests.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

fail() {
  echo "routing_e2e: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

printf 'e2e-password' | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 ||
  fail "the keyring daemon did not start"
gdbus wait --session --timeout 30 org.freedesktop.secrets || fail "no Secret Service on the session bus"

lease="$LOCALAPPDATA/Vexlin/Vuru/local-routing"
nssdb="sql:$HOME/.pki/nssdb"

proxy_keys() { gsettings list-recursively org.gnome.system.proxy | sort; }
# set_previous <none|manual|auto>: the user's settings before the client starts.
set_previous() {
  for schema in org.gnome.system.proxy org.gnome.system.proxy.http org.gnome.system.proxy.https; do
    gsettings reset-recursively "$schema"
  done
  case "$1" in
    none) ;;
    manual)
      gsettings set org.gnome.system.proxy mode manual
      gsettings set org.gnome.system.proxy.http host proxy.corp.test
      gsettings set org.gnome.system.proxy.http port 3128
      gsettings set org.gnome.system.proxy ignore-hosts "['localhost', '*.corp.test']"
      ;;
    auto)
      gsettings set org.gnome.system.proxy mode auto
      gsettings set org.gnome.system.proxy autoconfig-url http://wpad.corp.test/proxy.pac
      ;;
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

for previous in none manual auto; do
  set_previous "$previous"
  proxy_keys >"$work/before.txt"
  start_host "kill-$previous"
  check_routing "kill-$previous"
  ca_in_nss || fail "no CA in the NSS database ($previous)"
  ca_in_keyring || fail "no CA in the keyring ($previous)"
  kill -KILL "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  "$client" --cleanup-local-routing >"$work/cleanup-$previous.log" 2>&1 || fail "clean-up failed ($previous)"
  check_restored "clean-up after $previous"
  ca_in_nss && fail "the CA is still in the NSS database ($previous)"
  ca_in_keyring && fail "the CA is still in the keyring ($previous)"
done

# A restarted host puts the settings back too.
set_previous manual
proxy_keys >"$work/before.txt"
start_host restart
check_routing restart
kill -KILL "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""
"$host" restore >"$work/restore.log" 2>&1 || fail "the restarted host did not exit with 0"
check_restored "restart"

# The stop signals run the stop sequence.
for signal in TERM INT; do
  set_previous auto
  proxy_keys >"$work/before.txt"
  start_host "sig$signal"
  check_routing "sig$signal"
  kill -s "$signal" "$host_pid"
  status=0
  wait "$host_pid" || status=$?
  host_pid=""
  [ "$status" -eq 0 ] || fail "SIG$signal ended the host with $status"
  check_restored "SIG$signal"
  port_closed "$pac_port" || fail "the PAC port is still open after SIG$signal"
  port_closed "$proxy_port" || fail "the proxy port is still open after SIG$signal"
done

echo "routing_e2e: passed"
