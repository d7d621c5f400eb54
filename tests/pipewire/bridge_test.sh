#!/usr/bin/env bash
# vidrel-pipewire against a private PipeWire: pipewire, wireplumber, vidreld with its default
# simulated cameras and the bridge, all in a private runtime folder under dbus-run-session.
# Usage: bridge_test.sh BUILD_DIR   (exit 0 when every check holds)
set -uo pipefail
B=$(realpath "$1")
if [ -z "${BRIDGE_TEST_INNER:-}" ]; then
  export XDG_RUNTIME_DIR=$(mktemp -d /tmp/vidrel-pw-XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_STATE_HOME="$XDG_RUNTIME_DIR/xdg-state"  # WirePlumber's memory, kept private
  BRIDGE_TEST_INNER=1 timeout 120 dbus-run-session -- bash "$0" "$B"
  status=$?
  rm -rf "$XDG_RUNTIME_DIR"
  exit $status
fi
cd "$XDG_RUNTIME_DIR"
failures=0
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
node_id() { pw-cli ls Node | awk -v n="node.name = \"$1\"" '/^\tid [0-9]+,/{id=$2} index($0, n){print id+0}'; }
wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  return 1
}
has_node() { [ -n "$(node_id "$1")" ]; }
no_node() { [ -z "$(node_id "$1")" ]; }

pipewire > pipewire.log 2>&1 &
sleep 1
wireplumber > wireplumber.log 2>&1 &
"$B/vidreld/vidreld" --state-dir "$XDG_RUNTIME_DIR/state" > vidreld.log 2>&1 &
host=$!
"$B/pipewire/vidrel-pipewire" > bridge.log 2>&1 &
bridge=$!
ctl="$B/tools/vidrelctl/vidrelctl"

check "a node per camera" wait_for 10 has_node vidrel.sim-mjpg
check "the Bayer camera's node" has_node vidrel.sim-bayer
id=$(node_id vidrel.sim-bayer)
check "media.role Camera" bash -c "pw-cli info $id | grep -q 'media.role = \"Camera\"'"
formats=$("$ctl" -d sim-mjpg formats | grep -c '^\[')
enum=$(pw-cli enum-params "$(node_id vidrel.sim-mjpg)" EnumFormat | grep -c 'ParamId:EnumFormat')
check "EnumFormat lists the camera's $formats formats ($enum)" [ "$formats" = "$enum" ]

grab() {  # grab NODE CAPS DECODE OUTPUT
  timeout 20 gst-launch-1.0 -q pipewiresrc target-object="$1" num-buffers=3 ! "$2" $3 \
    videoconvert ! video/x-raw,format=RGB ! pngenc ! multifilesink location="$4" > /dev/null 2>&1
}
check "RGB frames" grab vidrel.sim-bayer "video/x-raw,format=BGR,width=640,height=480" "!" rgb%d.png
check "UYVY frames" grab vidrel.sim-mjpg "video/x-raw,format=UYVY,width=640,height=480" "!" uyvy%d.png
# A V4L2-only program through pw-v4l2: /dev/video0 is the node PIPEWIRE_V4L2_TARGET names. Its
# format is UYVY, the one the node ran last: pw-v4l2 (PipeWire 0.3.65) offers a node's current
# format alone once it has one.
serial=$(pw-cli info "$(node_id vidrel.sim-mjpg)" | awk -F'"' '/object.serial/{print $2}')
check "pw-v4l2: a V4L2 program streams UYVY" env PIPEWIRE_V4L2_TARGET="$serial" timeout 20 \
  pw-v4l2 "$B/tests/pipewire/v4l2_grab" /dev/video0 UYVY 640 480 5

check "MJPG frames" grab vidrel.sim-mjpg "image/jpeg,width=640,height=480" "! jpegdec !" mjpg%d.png

pw-cli set-param "$id" Props '{ brightness: 100 }' > /dev/null
check "a Props set reaches the driver" wait_for 3 bash -c "'$ctl' -d sim-bayer get brightness | grep -q 'brightness: 100 '"
"$ctl" -d sim-bayer set brightness=7 manual
check "a set elsewhere shows in Props" wait_for 3 bash -c "pw-cli enum-params $id Props | grep -A1 brightness | grep -q 'Int 7'"

"$ctl" unplug sim-mjpg
check "unplug removes the node" wait_for 5 no_node vidrel.sim-mjpg
"$ctl" plug sim-mjpg
check "plug brings it back under its name" wait_for 10 has_node vidrel.sim-mjpg

kill -9 $host
check "vidreld gone: no node" wait_for 5 no_node vidrel.sim-bayer
"$B/vidreld/vidreld" --state-dir "$XDG_RUNTIME_DIR/state" >> vidreld.log 2>&1 &
host=$!
check "vidreld back: nodes back" wait_for 10 has_node vidrel.sim-bayer

kill $bridge; wait $bridge 2>/dev/null
check "bridge gone: nodes gone" wait_for 5 no_node vidrel.sim-bayer
check "bridge gone: the pin is free" bash -c "'$ctl' -d sim-bayer stat -n 3 > /dev/null"
kill $host %1 %2 2>/dev/null
[ $failures -eq 0 ] || { echo "--- bridge.log"; cat bridge.log; }
exit $failures
