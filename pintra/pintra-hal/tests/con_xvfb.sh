#!/bin/sh
# Runs a command with DISPLAY on a private X server started and ended here.
# Usage: con_xvfb.sh <command> [args...]
set -u
dir=$(mktemp -d)
# -displayfd: Xvfb picks a free display and writes its number once it accepts clients;
# -noreset: no server reset (refusing connections) between the tests' connections.
timeout 100 Xvfb -displayfd 5 -noreset -screen 0 640x480x24 -nolisten tcp 5>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ]; then echo "Xvfb did not start"; exit 1; fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$dir/display")"
# The server must answer a client before the command runs.
i=0
until xdpyinfo >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "Xvfb does not answer"; exit 1; fi
  sleep 0.05
done
"$@"
