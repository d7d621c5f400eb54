#!/usr/bin/env bash
# Installs what is missing, builds, starts the device host with its default simulated cameras,
# the PipeWire bridge where a PipeWire daemon runs (so desktop programs see the cameras too), and
# then the Tavisk3 capture application; the host and the bridge stop when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
# Only what running needs: tests, benchmarks and the Windows image are the test command's, and
# building them first would keep the picture back for most of a first build.
cmake --build --preset default -j "$(nproc)" --target tavisk3 vidreld vidrelctl vidrel-pipewire
build/default/vidreld/vidreld &
host_pid=$!
bridge_pid=
trap 'kill $host_pid $bridge_pid 2>/dev/null || true' EXIT
# The app lists the cameras once at start: wait until the host serves them (at most 10 s).
for _ in $(seq 100); do
  [ "$(build/default/tools/vidrelctl/vidrelctl list 2>/dev/null | grep -vc unplugged)" -ge 2 ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
# Where a PipeWire daemon answers, every camera also becomes a PipeWire camera node.
if pgrep -u "$(id -u)" -x vidrel-pipewire > /dev/null; then
  echo "vidrel-pipewire already runs: the cameras are PipeWire nodes"
elif command -v pw-cli > /dev/null && timeout 3 pw-cli info 0 > /dev/null 2>&1; then
  build/default/pipewire/vidrel-pipewire &
  bridge_pid=$!
else
  echo "No PipeWire daemon is reachable: the cameras are not published as PipeWire nodes"
fi
# A first run has no remembered camera: open the first one, so the picture shows at once.
build/default/app/tavisk3 --open-first-camera
