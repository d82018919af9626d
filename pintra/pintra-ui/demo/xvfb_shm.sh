#!/usr/bin/env bash
# Damage-only presentation on a private Xvfb: after wheel scrolling and hover changes, what X
# shows equals the last frame the demo rasterised in full (so the rectangles put since the
# first frame add up to it), and equals what the swap-chain path shows after the same input.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
# After every input it waits for the demo's rest mark (esperas.sh): the input was taken and
# its frames presented, however loaded the machine is.
set -u
DEMO=${1:?usage: xvfb_shm.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
source "$(dirname "$0")/esperas.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/log" ] && sed 's/^/  demo: /' "$TMP/log" | tail -5; exit 1; }

# asentada: the demo took everything sent so far and presented what it asked for.
asentada() { asentar "$TMP/log" "$DEMO_PID"; }
# rueda: one wheel step down, taken by the demo and its frames drawn: the same input gives
# the same list position whatever the machine's load.
rueda() {
  local n
  n=$(lineas "$TMP/log" '^input ')
  xdotool click 5
  esperar hay_lineas "$TMP/log" '^input ' $((n + 1)) || fail "$1: la demo no recibió la rueda"
  asentada || fail "$1: la demo no se asentó tras la rueda"
}

# Runs one scene with the given PINTRA_PRESENT_SHM, drives it, writes $TMP/$2-shot.png (the
# window) and $TMP/$2-last.png (the demo's last frame), and checks the present path it used.
pasada() {
  local escena=$1 nombre=$2 shm=$3 via=$4
  # The server resets when its last client leaves; wait until it takes clients again.
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  PINTRA_PRESENT_SHM=$shm "$DEMO" --scene "$escena" --bench-log --log-reposo --capture-last "$TMP/$nombre-last.png" \
    >"$TMP/log" 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
  [ -n "$WID" ] || fail "$nombre: no apareció la ventana"
  grep -q "^renderer pintra .*$via" "$TMP/log" || fail "$nombre: esperaba el camino '$via'"
  xdotool mousemove --window "$WID" 640 300
  asentada || fail "$nombre: la demo no se asentó"
  for _ in 1 2 3 4 5 6 7; do rueda "$nombre"; done
  for x in 100 160 700 1100 330; do
    xdotool mousemove --window "$WID" "$x" 410
    asentada || fail "$nombre: la demo no se asentó tras mover el puntero"
  done
  import -window "$WID" "$TMP/$nombre-shot.png" || fail "$nombre: import falló"
  xdotool windowfocus --sync "$WID"
  xdotool key Escape
  for _ in $(seq $((ESPERA * 10))); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$DEMO_PID" 2>/dev/null && fail "$nombre: Escape no terminó la demo"
  wait "$DEMO_PID" || fail "$nombre: la demo terminó con error: $(cat "$TMP/err")"
  DEMO_PID=""
  [ "$(grep -c '^present ' "$TMP/log")" -gt 5 ] || fail "$nombre: pocos frames presentados"
}

igual() {
  local d
  d=$(compare -metric AE "$1" "$2" null: 2>&1)
  [ "$d" = "0" ] || fail "$3: $d píxeles distintos"
}

arrancar_xvfb 200 || fail "Xvfb no arrancó"
for escena in rows grid; do
  pasada "$escena" "$escena-shm" 1 "MIT-SHM"
  igual "$TMP/$escena-shm-last.png" "$TMP/$escena-shm-shot.png" "$escena: la ventana (MIT-SHM) no es el último frame"
  pasada "$escena" "$escena-gpu" 0 "swap chain"
  igual "$TMP/$escena-gpu-last.png" "$TMP/$escena-gpu-shot.png" "$escena: la ventana (swap chain) no es el último frame"
  igual "$TMP/$escena-shm-shot.png" "$TMP/$escena-gpu-shot.png" "$escena: MIT-SHM y swap chain muestran cosas distintas"
done
echo "ok"
