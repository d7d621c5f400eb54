#!/usr/bin/env bash
# Builds Tavisk3 if needed, starts it on a virtual X display with a fresh settings folder and
# saves a picture of the screen.
#
#   scripts/screenshot-app.sh [OUT.png]     (default build/screenshot.png)
#
# A second picture, OUT-menu.png, shows the Display menu opened; then, for each of the device
# host's default cameras, OUT-sim-bayer.png and OUT-sim-mjpg.png show its live picture, and
# OUT-fullscreen.png and OUT-about.png the Bayer camera in full screen and the about box.
# TAVISK3=/path/to/tavisk3 uses that program instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=${1:-build/screenshot.png}
case $out in /*) ;; *) out=$root/$out ;; esac
menu_out=${out%.png}-menu.png
mkdir -p "$(dirname "$out")"

for tool in Xvfb import xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshot-app: $tool missing; run scripts/install-deps.sh" >&2; exit 1; }
done

app=${TAVISK3:-}
if [ -z "$app" ]; then
  [ -f build/default/build.ninja ] || cmake --preset default >/dev/null
  cmake --build --preset default --target tavisk3 vidreld -j "${JOBS:-2}"
  app=$root/build/default/app/tavisk3
fi
vidreld=${VIDRELD:-$root/build/default/vidreld/vidreld}

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
host_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot-app: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# Starts the app with a settings folder of its own ($1) and waits for its window.
start_app() {
  XDG_CONFIG_HOME=$work/$1 QT_QPA_PLATFORM=xcb "$app" "${@:2}" >"$work/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Tavisk3"' && break
    kill -0 "$app_pid" 2>/dev/null || { echo "screenshot-app: tavisk3 exited" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 0.1
  done
  sleep 1
}
stop_app() {
  kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# No device host: the built-in window.
start_app config --runtime-dir "$work/no-host"

import -window root "$out"
echo "screenshot-app: $out"

if command -v xdotool >/dev/null; then
  # The menu bar's third title, "Display".
  title=$(xdotool search --name '^Tavisk3$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$title")"
  xdotool mousemove $((X + 110)) $((Y + 10)) click 1
  sleep 1
  import -window root "$menu_out"
  echo "screenshot-app: $menu_out"
fi
stop_app

# Each default camera on a device host of its own, opened at start.
for cam in 'model=27,id=sim-bayer,name="Vidrel Bayer Camera"' 'model=14,id=sim-mjpg,name="Vidrel MJPG Camera"'; do
  id=${cam#*id=}; id=${id%%,*}
  "$vidreld" --runtime-dir "$work/run-$id" --state-dir "$work/state-$id" --camera "$cam" >"$work/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 100); do
    [ -S "$work/run-$id/$id.sock" ] && break
    sleep 0.1
  done
  start_app "config-$id" --runtime-dir "$work/run-$id" --open-first-camera
  sleep 2
  import -window root "${out%.png}-$id.png"
  echo "screenshot-app: ${out%.png}-$id.png"
  if [ "$id" = sim-bayer ] && command -v xdotool >/dev/null; then
    # Full screen (F5), then back (Esc), then the about box from the File menu's last entry.
    title=$(xdotool search --name '^Tavisk3$' | head -n1)
    xdotool windowactivate --sync "$title" 2>/dev/null || xdotool windowfocus "$title"
    xdotool key F5
    sleep 1.5
    import -window root "${out%.png}-fullscreen.png"
    echo "screenshot-app: ${out%.png}-fullscreen.png"
    xdotool key Escape
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$title")"
    xdotool mousemove $((X + 18)) $((Y + 10)) click 1
    sleep 0.5
    xdotool key Up Return
    sleep 1.5
    import -window root "${out%.png}-about.png"
    echo "screenshot-app: ${out%.png}-about.png"
  fi
  stop_app
  kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
