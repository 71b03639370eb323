#!/usr/bin/env bash
# How early a killed web process takes the whole client with it: under Xvfb, against the loopback
# demo service, the client is started TRIES times (default 4) for each of DELAYS (milliseconds
# after its first WebKitWebProcess shows, default 0,20,40,50,60,80,150); that process is killed
# (SIGKILL) then. Prints per delay how many starts ended in WebKit's check of the new process's
# id (readPIDFromPeer: the process died before it sent its id, and WebKitGTK ends the program)
# and how many loaded the page again in a new process. A measurement, not a test: it shows when
# a WebKitGTK release handles a process that dies while it starts.
#
# Usage: bench/window/early_web_process_kill.sh <client executable> <demo service>
set -euo pipefail

e2e_name=bench_early_web_process_kill
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/window_e2e_common.sh"

python3 - "$client" "$work" "${DELAYS:-0,20,40,50,60,80,150}" "${TRIES:-4}" <<'PY'
import os, signal, subprocess, sys, time

client, work, delays, tries = sys.argv[1], sys.argv[2], [float(d) for d in sys.argv[3].split(",")], int(sys.argv[4])

def web_processes(parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        if name.startswith("WebKitWebProces") and int(stat[stat.rindex(")") + 2 :].split()[1]) == parent:
            found.append(int(entry))
    return found

def wait_for(condition, seconds, step):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None

def start_and_kill(delay_ms, log_path):
    with open(log_path, "w") as log:
        client_process = subprocess.Popen([client], stdout=log, stderr=subprocess.STDOUT,
                                          env=dict(os.environ, VURU_E2E_AUTOMATION="1"))
    try:
        first = wait_for(lambda: client_process.poll() is None and web_processes(client_process.pid), 60, 0.0005)
        if not first:
            return "no web process", None
        seen = time.monotonic()
        while time.monotonic() - seen < delay_ms / 1000:
            time.sleep(0.0002)
        os.kill(first[0], signal.SIGKILL)
        killed_after = (time.monotonic() - seen) * 1000
        def outcome():
            if client_process.poll() is not None:
                return "ended"
            now = web_processes(client_process.pid)
            return "loaded again" if now and now[0] != first[0] else None
        seen_outcome = wait_for(outcome, 30, 0.01) or "neither within 30 s"
        if seen_outcome == "ended":
            with open(log_path, errors="replace") as log:
                seen_outcome = "ended in readPIDFromPeer" if "readPIDFromPeer" in log.read() else f"ended {client_process.returncode}"
        return seen_outcome, killed_after
    finally:
        if client_process.poll() is None:
            client_process.terminate()
            try:
                client_process.wait(30)
            except subprocess.TimeoutExpired:
                client_process.kill()
                client_process.wait()

for delay in delays:
    runs = [start_and_kill(delay, os.path.join(work, f"client-{delay:g}-{n}.log")) for n in range(tries)]
    ended = sum(1 for what, _ in runs if what == "ended in readPIDFromPeer")
    loaded = sum(1 for what, _ in runs if what == "loaded again")
    when = ", ".join(f"{after:.1f}" for _, after in runs if after is not None)
    other = [what for what, _ in runs if what not in ("ended in readPIDFromPeer", "loaded again")]
    print(f"killed {delay:g} ms after it showed (at {when} ms): {ended}/{tries} ended the client in readPIDFromPeer,"
          f" {loaded}/{tries} loaded the page again" + (f"; other: {', '.join(other)}" if other else ""), flush=True)
PY
