#!/usr/bin/env bash
# What a busy WebSocket session costs the window while the inspector shows it: under Xvfb, against
# the loopback demo service and its sample target, a WebSocket through the tunnel sends FPS text
# frames a second (default 100, each echoed back) for SECONDS (default 40). The Network page's
# WebSocket tab is open with that session selected. Over a stretch of 10 s in the middle it prints
# the page calls' times (app_get_version, 5 a second, as the page's clock counts them: median,
# 95th percentile, most), how many times the page read the session's detail and the session list,
# and the CPU time of the web view's processes and of the client's own process, with the machine's
# load. A measurement, not a test.
#
# Usage: bench/window/busy_websocket_session.sh <client executable> <demo service>
set -euo pipefail

e2e_name=bench_busy_websocket_session
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/with_sample_target.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/frontend_e2e/window_e2e_common.sh"
fps=${FPS:-100}
seconds=${SECONDS_BUSY:-40}

front_port=$(public_front_port)
sign_in_demo
step "the tunnel answers"
wait_for_tunnel "$front_port"
ws_port=$(sed -n 's/^websocket-front //p' "$work/service.log" | head -n 1)
[ -n "$ws_port" ] || fail "the service named no WebSocket front"

step "a busy WebSocket session"
# The sample target's own frame helpers, so that the frames are masked as a client's must be.
python3 - "$target_script" "$ws_port" "$fps" "$seconds" >"$work/ws_busy.out" 2>&1 <<'PY' &
import base64, importlib.util, os, socket, sys, threading, time
spec = importlib.util.spec_from_file_location("target", sys.argv[1]); target = importlib.util.module_from_spec(spec); spec.loader.exec_module(target)
port, fps, seconds = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
sock = socket.create_connection(("127.0.0.1", port), timeout=30)
key = base64.b64encode(os.urandom(16)).decode()
sock.sendall(("GET /ws?busy=1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
stream = sock.makefile("rb")
status = stream.readline().decode("latin-1")
while stream.readline() not in (b"\r\n", b"\n", b""): pass
if " 101 " not in status: sys.exit("upgrade refused: " + status)
print("open", flush=True)
echoed = [0]
def reader():
    while True:
        try: target.read_frame(stream)
        except Exception: return
        echoed[0] += 1
threading.Thread(target=reader, daemon=True).start()
start = time.monotonic(); sent = 0
while time.monotonic() - start < seconds:
    sock.sendall(target.frame_bytes(0x1, b'{"tick": %d}' % sent, mask=True)); sent += 1
    time.sleep(max(0.0, start + sent / fps - time.monotonic()))
print(f"sent {sent} echoed {echoed[0]}", flush=True)
sock.sendall(target.frame_bytes(0x8, b"\x03\xe8", mask=True))
PY
sender=$!
pids+=("$sender")
wait_for "$work/ws_busy.out" "open" "the WebSocket session"

step "the inspector with the session selected"
wd click "test=side-nav >> role=link:Network"
wd click "test=network >> css=.n-tabs-tab[data-name=websocket]"
wd wait "test=ws-session"
wd click "test=ws-session >> text~=/ws?busy=1"
wd wait "test=ws-detail"
sleep 5  # let the session's traffic settle in the page

web=$(webkit_pids "$client_pid" | tr '\n' ' ')
client_before=$(cpu_ticks "$client_pid")
# shellcheck disable=SC2086
web_before=$(cpu_ticks $web)
details_before=$(answers_seen "$work/client.log" websocket_inspector_detail)
lists_before=$(answers_seen "$work/client.log" websocket_inspector_list)
calls=$(wd eval 'return (async () => {
  const times = [];
  const until = performance.now() + 10000;
  while (performance.now() < until) {
    const t0 = performance.now();
    await window.__VURU_IPC__.invoke("app_get_version");
    times.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 200));
  }
  times.sort((a, b) => a - b);
  const at = (q) => Math.round(times[Math.min(times.length - 1, Math.floor(q * times.length))]);
  return { calls: times.length, median_ms: at(0.5), p95_ms: at(0.95), max_ms: Math.round(times[times.length - 1]) };
})();')
details=$(( $(answers_seen "$work/client.log" websocket_inspector_detail) - details_before ))
lists=$(( $(answers_seen "$work/client.log" websocket_inspector_list) - lists_before ))
client_after=$(cpu_ticks "$client_pid")
# shellcheck disable=SC2086
web_after=$(cpu_ticks $web)
tck=$(getconf CLK_TCK)
echo "session of $fps frames a second selected, over 10 s: page calls $calls; detail reads $details, list reads $lists;" \
  "CPU web view $(( (web_after - web_before) * 1000 / tck )) ms, client $(( (client_after - client_before) * 1000 / tck )) ms;" \
  "load $(cut -d' ' -f1 /proc/loadavg)"
screenshot busy-websocket-session
wait "$sender" || true
cat "$work/ws_busy.out"
stop_client client
