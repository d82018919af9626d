#!/usr/bin/env bash
# End-to-end checks of pintra-demo on a private Xvfb: no display gives exit code 3 and the
# fixed line; the window has the demo's title and 1280x800; the frame captured before
# present equals an X screenshot of the window (and is not blank); keys typed with xdotool reach
# the application with their text; a click and hover enter/leave reach it; timing marks
# come in order; a simulated device loss every 7th acquisition keeps the demo presenting;
# the wheel scrolls the 5,000-row list without losing notches; the GL backend presents its
# captured frame and a resize redraws silently; Escape ends the program normally.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: xvfb_e2e.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
source "$(dirname "$0")/esperas.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/log" ] && sed 's/^/  demo: /' "$TMP/log"; exit 1; }
# The slow-call watchdog is off (thresholds 0): its lines measure the machine's load, and
# the checks read the demo's standard error for lines it must not write.
export PINTRA_UI_SLOW_MS=0 PINTRA_UI_SLOW_VIEW_MS=0

# 1. No display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$DEMO" 2>&1)
rc=$?
[ "$rc" -eq 3 ] || fail "sin display: código $rc, esperaba 3"
grep -q "^pintra-ui · no pude crear el event loop (.*): no hay compositor/display accesible. Salgo sin panichear.$" <<<"$out" ||
  fail "sin display: falta la línea fija: $out"

# 2. A private X server.
arrancar_xvfb 200 || fail "Xvfb no arrancó"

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
# Each move waits for the message it causes and for the frame that shows its hover.
for i in $(seq 8); do
  xdotool mousemove --window "$WID" 100 180
  esperar hay_lineas "$TMP/log" '^msg: entra rojo$' "$i" || fail "pérdida simulada: no entró en el rojo ($i)"
  captura_hasta "$WID" "$TMP/perdida.png" pixel_es 100 180 242 204 89 || fail "pérdida simulada: el hover no se pintó ($i)"
  xdotool mousemove --window "$WID" 300 180
  esperar hay_lineas "$TMP/log" '^msg: entra verde$' "$i" || fail "pérdida simulada: no entró en el verde ($i)"
  captura_hasta "$WID" "$TMP/perdida.png" pixel_es 100 180 219 77 69 || fail "pérdida simulada: el hover no se quitó ($i)"
done
xdotool mousemove --window "$WID" 900 600
esperar hay_lineas "$TMP/log" '^msg: sale verde$' 8 || fail "pérdida simulada: no salió del verde"
captura_hasta "$WID" "$TMP/perdida.png" mas_colores 4 ||
  fail "pérdida simulada: la ventana quedó vacía ($(convert "$TMP/perdida.png" -format %k info:) colores)"
terminar_con_escape "pérdida simulada"
grep -q "^pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+0 secundaria/s).$" "$TMP/err" ||
  fail "pérdida simulada: falta la línea del rebuild: $(cat "$TMP/err")"
[ "$(grep -c '^msg: entra' "$TMP/log")" -eq 16 ] || fail "pérdida simulada: entradas perdidas: $(cat "$TMP/log")"
# 7. The wheel over the 5,000-row list: every notch reaches the scroller (three rows each).
"$DEMO" --scene list --log-msgs >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "lista: no apareció la ventana"
sleep 0.3
xdotool mousemove --window "$WID" 400 400; sleep 0.2
for _ in 1 2 3; do xdotool click 5; sleep 0.2; done
for _ in $(seq 10); do xdotool click 5; sleep 0.02; done
sleep 0.4
terminar_con_escape "lista"
[ "$(grep '^msg: fila' "$TMP/log" | head -n3 | tr '\n' ' ')" = "msg: fila 3 msg: fila 6 msg: fila 9 " ] ||
  fail "lista: desplazamiento inesperado: $(cat "$TMP/log")"
[ "$(grep '^msg: fila' "$TMP/log" | tail -n1)" = "msg: fila 39" ] || fail "lista: se perdieron muescas: $(cat "$TMP/log")"

# 8. The GL backend presents the same frame it captured; a resize is redrawn at the new size
# with no diagnostic line.
xdotool mousemove 5 5
PINTRA_GPU_BACKEND=gl "$DEMO" --scene basic --capture-frame 1 --capture-out "$TMP/gl.png" >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "GL: no apareció la ventana"
for _ in $(seq 100); do [ -s "$TMP/gl.png" ] && break; sleep 0.1; done
sleep 0.5
import -window "$WID" "$TMP/glshot.png" || fail "GL: import falló"
diff=$(compare -metric AE -fuzz 1% "$TMP/gl.png" "$TMP/glshot.png" null: 2>&1)
[ "$diff" = "0" ] || fail "GL: la captura difiere de la pantalla en $diff píxeles"
xdotool windowsize --sync "$WID" 900 600 || fail "no pude cambiar el tamaño"
sleep 0.6
import -window "$WID" "$TMP/resized.png" || fail "tamaño: import falló"
[ "$(identify -format %wx%h "$TMP/resized.png")" = "900x600" ] || fail "tamaño: la captura no mide 900x600"
colores=$(convert "$TMP/resized.png" -format %k info:)
[ "$colores" -gt 4 ] || fail "tamaño: la ventana quedó vacía ($colores colores)"
terminar_con_escape "GL"
[ ! -s "$TMP/err" ] || fail "GL/tamaño: líneas inesperadas: $(cat "$TMP/err")"
echo "ok"
