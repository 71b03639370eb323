#!/usr/bin/env bash
# End-to-end check of the tray icon under Xvfb, on both kinds of tray host, each time with a start
# with --minimized, whose window stays hidden until the tray shows it:
#   1. an XEmbed tray (trayer): the icon is embedded with the title "Vexlin Vuru" and a picture,
#      and shows a tooltip when the pointer rests on it; a middle click on it shows the window, and
#      so does a left click (in a second start); the window has the program's icon; no Gtk-CRITICAL
#      is printed;
#   2. a StatusNotifierItem host (sni_watcher.py, a watcher service on the session bus): the item
#      registers with the title "Vexlin Vuru" and an icon it can find in its icon theme folder, and
#      its SecondaryActivate (a panel's middle click) shows the window.
# The client keeps its device identity in the Secret Service, so the test runs on a session bus of
# its own with an unlocked keyring in its temporary home.
# Usage: tray_e2e.sh <path to vexlin-vuru>
set -euo pipefail

exe=$(realpath "$1")
for tool in trayer xdotool xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "tray_e2e: skipped: $tool is not installed" >&2; exit 77; }
done
if [ -z "${VURU_E2E_UNDER_XVFB:-}" ]; then
  # A random first display number: two X tests starting at once would both take the first free one.
  exec env VURU_E2E_UNDER_XVFB=1 xvfb-run -a -n $((900 + RANDOM % 1000)) -s "-screen 0 1600x1000x24 -noreset" bash "$0" "$exe"
fi
# A server starting on the same display number at the same moment can take this display over (a
# failed start removes the other's lock file); the display then refuses this run's clients. Start
# again on another number, once.
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ] && ! xdpyinfo >/dev/null 2>&1; then
  [ -z "${VURU_E2E_XVFB_AGAIN:-}" ] || { echo "tray_e2e: the X display $DISPLAY does not answer" >&2; exit 1; }
  exec env VURU_E2E_XVFB_AGAIN=1 VURU_E2E_UNDER_XVFB= bash "$0" "$exe"
fi
if [ -z "${VURU_E2E_UNDER_DBUS:-}" ]; then
  exec env VURU_E2E_UNDER_DBUS=1 dbus-run-session -- bash "$0" "$exe"
fi
export VURU_E2E_RUN_MARK="vuru-tray-e2e-$$-$RANDOM"
source "$(dirname "${BASH_SOURCE[0]}")/../common/e2e_run.sh"

begin_e2e_run
client_pid=""

fail() {
  echo "tray_e2e: $*" >&2
  print_logs
  exit 1
}

# wait_until <what> <command...>: polls the command every 0.1 s, for at most 60 s.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    if [ -n "$client_pid" ] && ! kill -0 "$client_pid" 2>/dev/null; then fail "the client ended while waiting for $what"; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# The viewable windows titled "Vexlin Vuru" of at least 400 pixels wide (the main window, 1280
# wide by default, 1024 at least) and of 8 to 400 (the tray icon with its picture: one the tray
# could not draw is a pixel wide). The test runs in the build's desktop folder, beside a file named
# vexlin-vuru, which must not be taken for the icon.
titled_windows() {
  local id width
  for id in $(xdotool search --onlyvisible --name '^Vexlin Vuru$' 2>/dev/null); do
    width=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Width: //p')
    [ -n "$width" ] || continue
    if [ "$1" = main ] && [ "$width" -ge 400 ]; then echo "$id"; fi
    if [ "$1" = icon ] && [ "$width" -ge 8 ] && [ "$width" -lt 400 ]; then echo "$id"; fi
  done
}
main_window_shown() { [ -n "$(titled_windows main)" ]; }
tray_icon_shown() { [ -n "$(titled_windows icon)" ]; }

# start_minimized <log name>: starts the client with --minimized and waits for its page to load.
start_minimized() {
  "$exe" --minimized >"$work/$1.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_until "the page's app_get_state call ($1)" grep -qF "IPC 调用已应答 command=app_get_state resolved=true" "$work/$1.log"
  if main_window_shown; then fail "the window of a start with --minimized is visible ($1)"; fi
}

# stop_client <log name>: ends the client with SIGTERM and expects exit status 0.
stop_client() {
  local pid=$client_pid status=0
  client_pid=""
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the client ended by SIGTERM exited with $status ($1)"
}

# click_until_shown <button>: clicks the tray icon until the main window shows. The tray lays its
# icons out again as they come, so a click right after the icon appears may land beside it; each
# click is given a second.
click_until_shown() {
  local icon
  for _ in $(seq 1 30); do
    icon=$(titled_windows icon | head -n 1)
    [ -n "$icon" ] && xdotool mousemove --window "$icon" 4 4 sleep 0.2 click "$1"
    for _ in $(seq 1 10); do
      if main_window_shown; then return 0; fi
      sleep 0.1
    done
  done
  fail "the window did not show after clicks with button $1 on the tray icon"
}

start_unlocked_keyring

# 1. XEmbed.
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=("$trayer_pid")
wait_until "the XEmbed tray" bash -c "xdotool search --onlyvisible --class trayer >/dev/null 2>&1"

# A viewable tooltip window (the tray icon's, the only one there is).
tooltip_shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_TOOLTIP"; then return 0; fi
  done
  return 1
}
# hover_until_tooltip: rests the pointer on the tray icon until its tooltip shows.
hover_until_tooltip() {
  local icon
  for _ in $(seq 1 20); do
    icon=$(titled_windows icon | head -n 1)
    [ -n "$icon" ] && xdotool mousemove --window "$icon" 4 4 sleep 0.2 mousemove --window "$icon" 6 6
    for _ in $(seq 1 30); do
      if tooltip_shown; then return 0; fi
      sleep 0.1
    done
  done
  fail "the tray icon shows no tooltip"
}

for button in 2 1; do
  start_minimized "xembed-$button"
  wait_until "the tray icon titled \"Vexlin Vuru\" (button $button)" tray_icon_shown
  if [ "$button" = 2 ]; then hover_until_tooltip; fi
  click_until_shown "$button"
  if [ "$button" = 2 ]; then
    # Looked for again for a while: on a loaded machine the first window found can be one GTK
    # has not finished setting up.
    has_icon=false
    for _ in $(seq 1 50); do
      main=$(titled_windows main | head -n 1)
      if [ -n "$main" ] && xprop -id "$main" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL) = "; then
        has_icon=true
        break
      fi
      sleep 0.1
    done
    $has_icon || fail "the main window has no icon ($(xprop -id "${main:-0}" _NET_WM_ICON 2>&1 | head -c 200))"
  fi
  stop_client "xembed-$button"
  if grep -q "Gtk-CRITICAL" "$work/xembed-$button.log"; then
    fail "a click with button $button printed $(grep -m1 Gtk-CRITICAL "$work/xembed-$button.log")"
  fi
done
kill "$trayer_pid" 2>/dev/null || true

# 2. StatusNotifierItem.
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/sni_watcher.py" "$work/activate" >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_until "the StatusNotifierItem watcher" grep -qx "listening" "$work/watcher.log"
start_minimized sni
wait_until "the item to register" grep -q "^item " "$work/watcher.log"
item=$(grep -m1 "^item " "$work/watcher.log")
[[ $item == "item title=Vexlin Vuru icon=/"* ]] || fail "the item registered as: $item"
icon_file=${item#*icon=}
icon_file=${icon_file% theme=*}
if [[ $icon_file != */hicolor/*/apps/vexlin-vuru.png ]] || [ ! -f "$icon_file" ]; then
  fail "the item's icon is not the program's: $icon_file"
fi
touch "$work/activate"
wait_until "the host's secondary activation" grep -qx "activated" "$work/watcher.log"
wait_until "the window to show after the secondary activation" main_window_shown
stop_client sni
echo "tray_e2e: ok"
