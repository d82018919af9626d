#!/usr/bin/env bash
# End-to-end checks of pintra-demo on a private Xvfb: no display gives exit code 3 and the
# fixed line; the window has the demo's title and 1280x800; the frame captured before
# present equals an X screenshot of the window (and is not blank); keys typed with xdotool reach
# the application with their text; a click and hover enter/leave reach it; timing marks
# come in order; Escape ends the program
# normally.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: xvfb_e2e.sh path/to/pintra-demo}
TMP=$(mktemp -d)
export XDG_RUNTIME_DIR=$TMP/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
XVFB_PID=""
DEMO_PID=""
cleanup() {
  [ -n "$DEMO_PID" ] && kill "$DEMO_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$TMP/log" ] && sed 's/^/  demo: /' "$TMP/log"; exit 1; }

# 1. No display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$DEMO" 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "sin display: código $rc, esperaba 3"
grep -q "^pintra-ui · no pude crear el event loop (.*): no hay compositor/display accesible. Salgo sin panichear.$" <<<"$out" ||
  fail "sin display: falta la línea fija: $out"

# 2. A private X server; -displayfd picks a free display number.
timeout 200 Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
[ -s "$TMP/display" ] || fail "Xvfb no arrancó"
export DISPLAY=":$(head -n1 "$TMP/display")"

PINTRA_TIMING=1 "$DEMO" --scene basic --log-msgs --capture-frame 1 --capture-out "$TMP/cap.png" >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana de la demo"
geo=$(xwininfo -id "$WID")
grep -q '"pintra-demo — basic"' <<<"$geo" || fail "título inesperado: $geo"
grep -q "Width: 1280" <<<"$geo" && grep -q "Height: 800" <<<"$geo" || fail "tamaño inesperado: $geo"

# 3. What was presented is what X shows; the basic scene draws more than one colour.
for _ in $(seq 100); do [ -s "$TMP/cap.png" ] && break; sleep 0.1; done
[ -s "$TMP/cap.png" ] || fail "no se escribió la captura del primer frame"
sleep 0.5
import -window "$WID" "$TMP/shot.png" || fail "import no pudo capturar la ventana"
diff=$(compare -metric AE -fuzz 1% "$TMP/cap.png" "$TMP/shot.png" null: 2>&1)
[ "$diff" = "0" ] || fail "la captura difiere de la pantalla en $diff píxeles"
colores=$(convert "$TMP/shot.png" -format %k info:)
[ "$colores" -gt 4 ] || fail "la ventana parece vacía ($colores colores)"

# 4. Pointer: hover enter and leave, a click, and enter/leave moving between two buttons
# (the first button spans x 40..200, y 133..233 of the window).
xdotool mousemove --window "$WID" 100 180; sleep 0.3
xdotool click 1; sleep 0.3
xdotool mousemove --window "$WID" 300 180; sleep 0.3
xdotool mousemove --window "$WID" 900 600; sleep 0.3

# 5. Keys, with their text merged into the key event.
xdotool windowfocus --sync "$WID" || fail "no pude enfocar la ventana"
xdotool type --delay 30 "hi"
xdotool key ctrl+a
xdotool key Tab
xdotool key Escape
for _ in $(seq 100); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$DEMO_PID" 2>/dev/null && fail "Escape no terminó la demo"
wait "$DEMO_PID"
rc=$?
DEMO_PID=""
[ "$rc" -eq 0 ] || fail "la demo terminó con código $rc"
marks=$(grep -o '^\[pintra-timing\] [A-Za-z:-]*' "$TMP/err" | cut -d' ' -f2 | tr '\n' ' ')
[ "$marks" = "run:entrada resumed:entrada resumed:antes-de-Hal resumed:Hal-listo resumed:renderer-listo primer-present " ] || fail "marcas de tiempo: '$marks'"
expected=$'msg: entra rojo\nmsg: click rojo\nmsg: sale rojo\nmsg: entra verde\nmsg: sale verde\nmsg: tecla Character(h) text=h\nmsg: tecla Character(i) text=i\nmsg: tecla Character(a) text=- ctrl\nmsg: tecla Named(3) text=-\nmsg: salir'
got=$(grep '^msg: ' "$TMP/log" | grep -v 'Named(1[5-8])')
[ "$got" = "$expected" ] || fail "mensajes: esperaba
$expected
obtuve
$got"
# 6. A simulated device loss every 7th acquisition: the GPU stack is rebuilt and the demo
# keeps presenting (hover changes still redraw; the window is not blank at the end).
PINTRA_SIMULATE_DEVICE_LOSS=7 "$DEMO" --scene basic --log-msgs >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "pérdida simulada: no apareció la ventana"
for _ in $(seq 8); do
  xdotool mousemove --window "$WID" 100 180; sleep 0.15
  xdotool mousemove --window "$WID" 300 180; sleep 0.15
done
xdotool mousemove --window "$WID" 900 600; sleep 0.4
import -window "$WID" "$TMP/perdida.png" || fail "pérdida simulada: import falló"
colores=$(convert "$TMP/perdida.png" -format %k info:)
[ "$colores" -gt 4 ] || fail "pérdida simulada: la ventana quedó vacía ($colores colores)"
xdotool key --window "$WID" Escape
for _ in $(seq 100); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
wait "$DEMO_PID"
rc=$?
DEMO_PID=""
[ "$rc" -eq 0 ] || fail "pérdida simulada: la demo terminó con código $rc"
grep -q "^pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+0 secundaria/s).$" "$TMP/err" ||
  fail "pérdida simulada: falta la línea del rebuild: $(cat "$TMP/err")"
[ "$(grep -c '^msg: entra' "$TMP/log")" -eq 16 ] || fail "pérdida simulada: entradas perdidas: $(cat "$TMP/log")"
echo "ok"
