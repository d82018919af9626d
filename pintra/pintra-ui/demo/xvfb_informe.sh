#!/usr/bin/env bash
# The performance report on a private Xvfb: with PINTRA_PERF=4, pointer moves over the hover
# scene give a line whose "eventos" figure is not 0; with PINTRA_BOUNDARY_HINT=5, hovering in
# the grid scene's first row makes the runtime suggest repaint boundaries for the quiet rows.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: xvfb_informe.sh path/to/pintra-demo}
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

PINTRA_BOUNDARY_HINT=5 "$DEMO" --scene grid >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$DEMO_PID" | head -n1)
[ -n "$WID" ] || fail "grid: no apareció la ventana"
for i in $(seq 600); do
  xdotool mousemove --window "$WID" $(( 20 + (i % 2) * 50 )) 20
  grep -q '^\[pintra\] ' "$TMP/log" && break
  sleep 0.03
done
grep -q '^\[pintra\] [0-9]* subárbol(es) quieto(s), [0-9]* nodos que se repintan de gusto — poneles .repaint_boundary(clave):$' "$TMP/log" ||
  fail "grid: ninguna sugerencia de boundary: $(head -c 300 "$TMP/log")"
grep -q '^  nodo [0-9]* · 51 nodos · (0,40 1280×38) · 30 cuadros quieto' "$TMP/log" ||
  fail "grid: falta la segunda fila entre las sugerencias: $(head -c 600 "$TMP/log")"
terminar_pid "$DEMO_PID" || fail "grid: SIGTERM no terminó la demo con código 0"
DEMO_PID=""
echo "ok (eventos $eventos µs)"
