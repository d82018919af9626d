#!/usr/bin/env bash
# The performance line counts event handling: with PINTRA_PERF=4, pointer moves over the
# hover scene on a private Xvfb give a line whose "eventos" figure is not 0.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: xvfb_eventos.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  demo: /' "$TMP/err" | tail -5; exit 1; }
arrancar_xvfb 120 || fail "Xvfb no arrancó"
PINTRA_PERF=4 "$DEMO" --scene hover >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$DEMO_PID" | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana"
linea=""
for i in $(seq 300); do
  xdotool mousemove --window "$WID" $(( 60 + (i % 12) * 37 )) $(( 150 + (i % 3) * 30 ))
  linea=$(grep -m1 '^\[pintra-perf\] ' "$TMP/err")
  [ -n "$linea" ] && break
  sleep 0.05
done
[ -n "$linea" ] || fail "ninguna línea de rendimiento"
eventos=$(sed -n 's/.*(eventos \([0-9]*\) + ocio.*/\1/p' <<<"$linea")
[ -n "$eventos" ] || fail "la línea no trae eventos: $linea"
[ "$eventos" -gt 0 ] || fail "eventos 0: $linea"
terminar_pid "$DEMO_PID" || fail "SIGTERM no terminó la demo con código 0"
DEMO_PID=""
echo "ok (eventos $eventos µs)"
