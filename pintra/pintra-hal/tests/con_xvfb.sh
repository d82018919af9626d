#!/bin/sh
# Runs a command with DISPLAY on a private X server started and ended here.
# Usage: con_xvfb.sh <command> [args...]
set -u
n=$(( ($$ % 400) + 500 ))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
timeout 100 Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "Xvfb did not start"; exit 1; fi
  sleep 0.05
done
DISPLAY=":$n" "$@"
