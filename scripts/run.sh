#!/usr/bin/env bash
# Installs what is missing, builds, starts the device host with its default simulated cameras
# and then the Tavisk3 capture application; the host stops when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
build/default/vidreld/vidreld &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true' EXIT
build/default/app/tavisk3
