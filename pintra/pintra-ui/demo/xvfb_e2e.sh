#!/usr/bin/env bash
# End-to-end checks of pintra-demo on a private Xvfb: no display gives exit code 3 and the
# fixed line; the window has the demo's title and 1280x800; the frame captured before
# present equals an X screenshot of the window (and is not blank); keys typed with xdotool reach
# the application with their text; a click and hover enter/leave reach it; timing marks
# come in order; a simulated device loss every 7th acquisition keeps the demo presenting;
# the wheel scrolls the 5,000-row list without losing notches; the GL backend presents its
# captured frame and a resize redraws silently; Escape ends the program normally.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
# Every step waits on what it checks (a message line, a pixel, the demo's rest mark), never
# on a fixed sleep, so it holds on a loaded machine.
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
arrancar_xvfb 600 || fail "Xvfb no arrancó"

PINTRA_TIMING=1 "$DEMO" --scene basic --log-msgs --log-reposo --capture-frame 1 --capture-out "$TMP/cap.png" >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana de la demo"
geo=$(xwininfo -id "$WID")
grep -q '"pintra-demo — basic"' <<<"$geo" || fail "título inesperado: $geo"
grep -q "Width: 1280" <<<"$geo" && grep -q "Height: 800" <<<"$geo" || fail "tamaño inesperado: $geo"

# 3. What was presented is what X shows; the basic scene draws more than one colour.
# The window shows the frame once the X server has taken its present, which on a loaded
# machine comes some time later; the comparison is repeated until then (it also fails
# while the capture is still being written).
esperar test -s "$TMP/cap.png" || fail "no se escribió la captura del primer frame"
FUZZ=1% captura_hasta "$WID" "$TMP/shot.png" igual_a "$TMP/cap.png" 0 ||
  fail "la captura difiere de la pantalla en $(compare -metric AE -fuzz 1% "$TMP/cap.png" "$TMP/shot.png" null: 2>&1) píxeles"
colores=$(convert "$TMP/shot.png" -format %k info:)
[ "$colores" -gt 4 ] || fail "la ventana parece vacía ($colores colores)"

# 4. Pointer: hover enter and leave, a click, and enter/leave moving between two buttons
# (the first button spans x 40..200, y 133..233 of the window). Each input waits for the
# message it causes and then for the demo's rest, so the next one reaches a demo that has
# drawn the frame after it: a move taken before that frame, with no tree to hit, sends no
# enter or leave.
tras() {
  esperar hay_lineas "$TMP/log" "^$1\$" 1 || fail "puntero: no llegó «$1»"
  asentar "$TMP/log" "$DEMO_PID" || fail "puntero: la demo no llegó al reposo tras «$1»"
}
xdotool mousemove --window "$WID" 100 180
tras "msg: entra rojo"
xdotool click 1
tras "msg: click rojo"
xdotool mousemove --window "$WID" 300 180
tras "msg: entra verde"
xdotool mousemove --window "$WID" 900 600
tras "msg: sale verde"

# 5. Keys, with their text merged into the key event.
xdotool windowfocus --sync "$WID" || fail "no pude enfocar la ventana"
xdotool type --delay 30 "hi"
xdotool key ctrl+a
xdotool key Tab
xdotool key Escape
sin_demo() { ! kill -0 "$DEMO_PID" 2>/dev/null; }
esperar sin_demo || fail "Escape no terminó la demo"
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
PINTRA_SIMULATE_DEVICE_LOSS=7 "$DEMO" --scene basic --log-msgs --log-reposo >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "pérdida simulada: no apareció la ventana"
# The first move only once the first frame is drawn (the tree it hits).
asentar "$TMP/log" "$DEMO_PID" || fail "pérdida simulada: la demo no llegó al reposo tras mostrar la ventana"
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
# Each of the first three notches is sent to a demo at rest after the one before (its rest
# mark), so each scrolls on its own; the ten that follow come in a burst, which the demo may
# merge but must not lose; Escape only once it is at rest after them.
"$DEMO" --scene list --log-msgs --log-reposo >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "lista: no apareció la ventana"
quieta() { asentar "$TMP/log" "$DEMO_PID" || fail "lista: la demo no llegó al reposo tras $1"; }
quieta "mostrar la ventana"
xdotool mousemove --window "$WID" 400 400
quieta "mover el puntero"
for i in 1 2 3; do
  xdotool click 5
  quieta "la muesca $i"
done
for _ in $(seq 10); do xdotool click 5; sleep 0.02; done
quieta "las diez muescas"
terminar_con_escape "lista"
[ "$(grep '^msg: fila' "$TMP/log" | head -n3 | tr '\n' ' ')" = "msg: fila 3 msg: fila 6 msg: fila 9 " ] ||
  fail "lista: desplazamiento inesperado: $(cat "$TMP/log")"
[ "$(grep '^msg: fila' "$TMP/log" | tail -n1)" = "msg: fila 39" ] || fail "lista: se perdieron muescas: $(cat "$TMP/log")"

# 8. The GL backend presents the same frame it captured; a resize is redrawn at the new size
# with no diagnostic line.
xdotool mousemove 5 5
# The resize is judged once the demo is at rest after it (it has drawn and presented the
# new size) and the window shows a frame of that size.
PINTRA_GPU_BACKEND=gl "$DEMO" --scene basic --log-reposo --capture-frame 1 --capture-out "$TMP/gl.png" >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "GL: no apareció la ventana"
esperar test -s "$TMP/gl.png" || fail "GL: no se escribió la captura del primer frame"
FUZZ=1% captura_hasta "$WID" "$TMP/glshot.png" igual_a "$TMP/gl.png" 0 ||
  fail "GL: la captura difiere de la pantalla en $(compare -metric AE -fuzz 1% "$TMP/gl.png" "$TMP/glshot.png" null: 2>&1) píxeles"
xdotool windowsize --sync "$WID" 900 600 || fail "no pude cambiar el tamaño"
asentar "$TMP/log" "$DEMO_PID" || fail "tamaño: la demo no llegó al reposo tras el cambio de tamaño"
redibujada() { [ "$(identify -format %wx%h "$1")" = "900x600" ] && mas_colores 4 "$1"; }
captura_hasta "$WID" "$TMP/resized.png" redibujada || [ -s "$TMP/resized.png" ] || fail "tamaño: import falló"
[ "$(identify -format %wx%h "$TMP/resized.png")" = "900x600" ] || fail "tamaño: la captura no mide 900x600"
colores=$(convert "$TMP/resized.png" -format %k info:)
[ "$colores" -gt 4 ] || fail "tamaño: la ventana quedó vacía ($colores colores)"
terminar_con_escape "GL"
[ ! -s "$TMP/err" ] || fail "GL/tamaño: líneas inesperadas: $(cat "$TMP/err")"
echo "ok"
