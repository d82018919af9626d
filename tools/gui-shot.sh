#!/usr/bin/env bash
# gui-shot.sh: one screenshot of the viewer's window.
#   gui-shot.sh --dir FOLDER --out SHOT.png [--size 1280x800] [--keys 'Down Enter m']
#               [--click X,Y] [--wheel X,Y,N] [--bin path/to/ovido] [--sin-historia]
#               [--linea REGEX] [-- VIEWER OPTIONS]
# Starts a private Xvfb when DISPLAY is unset, runs the viewer in FOLDER with the options,
# waits for its window, for the history it reads behind the window to be shown (not with
# --sin-historia: the shot is then of the window while it reads or waits), for a line of
# its error stream matching REGEX (grep -E) when given, and for it to settle, types the keys (xdotool key names: Down,
# Return, Escape, Home, End, m, d, 1 ...), clicks, turns the wheel (N notches, negative
# up) at window coordinates, parks the pointer in the bottom-right corner, writes the
# PNG and ends the viewer by its PID (SIGTERM, waited for: it must exit with code 0), then
# the Xvfb it started. After every step it waits for the viewer to come to rest (see
# asentar), so the shot shows what that input led to however loaded the machine is.
set -u
# GUI_SHOT_LENTO (a whole factor, 1 by default) stretches the limits of the waits, for
# builds that run the viewer several times slower (sanitizers).
LENTO=${GUI_SHOT_LENTO:-1}
ESPERA=$((60 * LENTO))
here=$(cd "$(dirname "$0")" && pwd)
BIN=${OVIDO_BIN:-$here/../build/bin/ovido}
DIR="" OUT="" SIZE=1280x800 KEYS="" CLICK="" WHEEL="" HISTORIA=1 LINEA=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) DIR=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --size) SIZE=$2; shift 2 ;;
    --keys) KEYS=$2; shift 2 ;;
    --click) CLICK=$2; shift 2 ;;
    --wheel) WHEEL=$2; shift 2 ;;
    --bin) BIN=$2; shift 2 ;;
    --sin-historia) HISTORIA=0; shift ;;
    --linea) LINEA=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "gui-shot: no entiendo «$1»" >&2; exit 2 ;;
  esac
done
[ -n "$DIR" ] && [ -n "$OUT" ] || { echo "uso: gui-shot.sh --dir CARPETA --out CAPTURA.png [...] [-- OPCIONES]" >&2; exit 2; }
[ -x "$BIN" ] || { echo "gui-shot: no encuentro el visor en $BIN" >&2; exit 2; }
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
case "$OUT" in /*) ;; *) OUT=$PWD/$OUT ;; esac

TMP=$(mktemp -d)
XVFB_PID="" APP_PID=""
# Ends the viewer: SIGTERM, then waits for it to exit by itself (SIGKILL only when it is
# still there after 20 s: result 124). Its exit code otherwise.
terminar_visor() {
  kill "$APP_PID" 2>/dev/null || { wait "$APP_PID" 2>/dev/null; return $?; }
  for _ in $(seq 400); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$APP_PID" 2>/dev/null; then
    kill -9 "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    return 124
  fi
  wait "$APP_PID" 2>/dev/null
}
cleanup() {
  # The viewer first, by its own end; its X server only afterwards.
  [ -n "$APP_PID" ] && terminar_visor
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
fail() { echo "gui-shot: $*" >&2; [ -s "$TMP/err" ] && sed 's/^/  ovido: /' "$TMP/err" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  # -noreset: no server reset (refusing connections meanwhile) when the last client leaves.
  timeout 300 Xvfb -displayfd 5 -noreset -screen 0 "${SIZE}x24" -nolisten tcp 5>"$TMP/display" 2>"$TMP/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 200); do [ -s "$TMP/display" ] && break; sleep 0.1; done
  [ -s "$TMP/display" ] || fail "Xvfb no arrancó"
  export DISPLAY=":$(head -n1 "$TMP/display")"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb no responde"
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$TMP/run}
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# Rest marks (the runtime writes them when PINTRA_LOG_REPOSO names a file): each
# "reposo <µs>" line says that the event-loop pass which began at that wall-clock instant
# took every input queued by then, presented the frames it asked for and left no timer.
REPOSO=$TMP/reposo
: >"$REPOSO"
# ahora_us: the wall clock now, in the marks' unit (bash's own clock, no process started).
ahora_us() { local t=$EPOCHREALTIME; echo "${t//[!0-9]/}"; }
# asentar WHAT: waits until the viewer came to rest after the input WHAT, sent just
# before: an xdotool command has its input queued for the window when it returns (it ends
# with a round trip to the server), so a rest mark of a pass that began afterwards means
# the viewer took that input and shows the result. A one-pixel nudge of the pointer, there
# and back, wakes such a pass even when the input woke nothing. Fails the shot after
# ESPERA seconds.
asentar() {
  local t fin=$((SECONDS + ESPERA))
  t=$(ahora_us)
  xdotool mousemove_relative -- -1 0 mousemove_relative 1 0
  until awk -v t="$t" '$1 == "reposo" && $2 + 0 > t + 0 { f = 1 } END { exit !f }' "$REPOSO"; do
    kill -0 "$APP_PID" 2>/dev/null || fail "el visor terminó esperando el reposo tras $1"
    [ $SECONDS -ge $fin ] && fail "el visor no llegó al reposo tras $1 en $ESPERA s"
    sleep 0.02
  done
}

# The viewer's timing marks (PINTRA_TIMING) go to its error stream; "ovido:abierto" is
# written when the history it read behind the window reached the model.
(cd "$DIR" && PINTRA_LOG_REPOSO=$REPOSO PINTRA_TIMING=1 exec "$BIN" "$@") >"$TMP/out" 2>"$TMP/err" &
APP_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --pid "$APP_PID" 2>/dev/null | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana"
if [ "$HISTORIA" = 1 ]; then
  fin=$((SECONDS + ESPERA))
  until grep -q '^\[pintra-timing\] ovido:abierto ' "$TMP/err"; do
    kill -0 "$APP_PID" 2>/dev/null || fail "el visor terminó antes de mostrar la historia"
    [ $SECONDS -ge $fin ] && fail "el visor no mostró la historia en $ESPERA s"
    sleep 0.02
  done
fi
if [ -n "$LINEA" ]; then
  fin=$((SECONDS + ESPERA))
  until grep -qE -- "$LINEA" "$TMP/err"; do
    kill -0 "$APP_PID" 2>/dev/null || fail "el visor terminó antes de escribir «$LINEA»"
    [ $SECONDS -ge $fin ] && fail "el visor no escribió «$LINEA» en $ESPERA s"
    sleep 0.02
  done
fi
W=${SIZE%x*} H=${SIZE#*x}
xdotool windowsize --sync "$WID" "$W" "$H" 2>/dev/null
xdotool windowmove --sync "$WID" 0 0 2>/dev/null
xdotool windowfocus --sync "$WID" 2>/dev/null
# The pointer goes where a private Xvfb of the window's size starts it, the window's centre:
# on a larger screen it may be outside the window, where no nudge reaches the viewer.
xdotool mousemove --window "$WID" $(( W / 2 )) $(( H / 2 ))
asentar "mostrar la ventana"
for k in $KEYS; do
  xdotool key --window "$WID" "$k"
  asentar "la tecla $k"
done
if [ -n "$CLICK" ]; then
  xdotool mousemove --window "$WID" "${CLICK%,*}" "${CLICK#*,}" click 1
  asentar "el clic en $CLICK"
fi
if [ -n "$WHEEL" ]; then
  IFS=, read -r wx wy wn <<<"$WHEEL"
  boton=5
  [ "$wn" -lt 0 ] && { boton=4; wn=$(( -wn )); }
  xdotool mousemove --window "$WID" "$wx" "$wy"
  asentar "mover el puntero a $wx,$wy"
  for i in $(seq "$wn"); do
    xdotool click "$boton"
    asentar "la muesca $i de la rueda"
  done
fi
xdotool mousemove --window "$WID" $(( W - 1 )) $(( H - 1 ))
asentar "aparcar el puntero"
kill -0 "$APP_PID" 2>/dev/null || fail "el visor terminó antes de la captura"
import -window root -crop "${W}x${H}+0+0" "$OUT" 2>"$TMP/import.log" || fail "no pude capturar: $(cat "$TMP/import.log")"
terminar_visor
rc=$?
APP_PID=""
[ "$rc" -eq 0 ] || fail "el visor no terminó bien con SIGTERM (código $rc)"
echo "$OUT"
