# What the end-to-end scripts share: the processes of this run, found by the mark they inherit; a
# home of the run's own; an unlocked keyring; and the logs a failure shows. Sourced by a script
# that sets VURU_E2E_RUN_MARK and defines `fail <text>`, and that calls begin_e2e_run or sets
# `work` (its temporary folder) itself.

# The processes of this run that are still there, other than this script.
marked_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "VURU_E2E_RUN_MARK=$VURU_E2E_RUN_MARK"; then echo "$pid"; fi
  done
}

# Starts the run: its folder ($work), its processes ($pids: what the script adds is killed and
# waited for at the end, then every marked process), a private home, and the debug log level.
begin_e2e_run() {
  work=$(mktemp -d)
  pids=()
  trap end_e2e_run EXIT
  use_private_home
  export SPDLOG_LEVEL=debug NO_AT_BRIDGE=1
}

end_e2e_run() {
  local pid
  # All are told first, then waited for: a service that is waited for alone may wait in turn for
  # the client still connected to it (a test that failed before its own stop).
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $(marked_pids); do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Home, data, config and runtime folders in $work, so that nothing of the user's is read or written.
use_private_home() {
  mkdir -p "$work/home" "$work/data" "$work/config" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" LOCALAPPDATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
}

# A Secret Service on the session bus: a non-empty password creates and unlocks the login keyring
# without a prompt.
start_unlocked_keyring() {
  printf 'e2e-password' | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 ||
    fail "the keyring daemon did not start"
  gdbus wait --session --timeout 30 org.freedesktop.secrets || fail "no Secret Service on the session bus"
}

# The last 40 lines of every log of the run, on standard error.
print_logs() {
  local log
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
}
