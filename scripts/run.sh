#!/usr/bin/env bash
# Installs what is missing, builds, starts the device host with its default simulated cameras
# (once it exists) and then the Tavisk3 capture application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
host=build/default/vidreld/vidreld
if [ -x "$host" ]; then
  "$host" &
  host_pid=$!
  trap 'kill "$host_pid" 2>/dev/null || true' EXIT
fi
build/default/app/tavisk3
