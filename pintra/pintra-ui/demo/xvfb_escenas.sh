#!/usr/bin/env bash
# End-to-end checks of pintra-demo's GPU scenes on a private Xvfb:
# - over-layers: the over panel is composited above the buttons by the GPU (absent from the
#   frame captured before the GPU passes, absent with PINTRA_OVER_OFF), the backdrop blur
#   smooths the bars under its pane, an unchanged over layer is not rasterised again while
#   hover redraws the frame, and the GL backend shows the same pixels as Vulkan (here and on
#   the basic scene); the GPU driver is loaded by the over-layers scene, whose frames need
#   passes, and never by the basic scene, whose frames need none;
# - the application's overlay view: shown over the scene by a key, the only target of clicks
#   while shown, closed by a click on it;
# - secondaries: a click opens the secondary window (title, 400x300), its hover, click and
#   close buttons work, it opens again; with a simulated device loss every 7th acquisition
#   the rebuild counts it and it keeps drawing and answering; GL draws it like Vulkan.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
# Every step waits on what it checks (a pixel, a message line, a window), never on a fixed
# sleep, so it holds on a loaded machine.
set -u
DEMO=${1:?usage: xvfb_escenas.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
source "$(dirname "$0")/esperas.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  demo: /' "$TMP/err"; exit 1; }

# Starts the demo (scene, then NAME=value pairs for its environment) and waits for its window.
# The slow-call watchdog is off (thresholds 0): its lines measure the machine's load, and
# the checks below read the demo's standard error for lines it must not write.
arrancar() {
  local esc=$1
  shift
  env PINTRA_UI_SLOW_MS=0 PINTRA_UI_SLOW_VIEW_MS=0 "$@" "$DEMO" --scene "$esc" --log-msgs --capture-frame 1 --capture-out "$TMP/cap.png" >"$TMP/log" 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
  [ -n "$WID" ] || fail "$esc: no apareció la ventana"
  esperar identify "$TMP/cap.png" >/dev/null 2>&1 || fail "$esc: no se escribió la captura del primer frame"
}
# Ends the demo with Escape; it must exit by itself with code 0.
terminar() {
  terminar_demo
  local rc=$?
  [ "$rc" -ne 124 ] || fail "$1: Escape no terminó la demo"
  [ "$rc" -eq 0 ] || fail "$1: la demo terminó con código $rc"
}
# mensaje TEXT: waits for the demo's log to hold the line TEXT (N times with a second
# argument).
mensaje() { esperar hay_lineas "$TMP/log" "^$1\$" "${2:-1}"; }
# mensajes NAME EXPECTED: the demo's "msg: " lines are exactly EXPECTED.
mensajes() {
  local got
  got=$(grep '^msg: ' "$TMP/log")
  [ "$got" = "$2" ] || fail "$1: mensajes: esperaba
$2
obtuve
$got"
}
colores_en() { convert "$1" -crop "$2" +repage -format %k info:; }

arrancar_xvfb 1200 || fail "Xvfb no arrancó"

# 1. Over layers on Vulkan, with the over diagnostic on.
arrancar over-layers PINTRA_DEBUG_OVER=1
# The GPU passes' frame: the over layer drawn and the bars under the pane blurred.
con_pases() { pixel "$1" 340 225 204 51 191 && [ "$(colores_en "$1" 200x150+690+320)" -gt 16 ]; }
captura_hasta "$WID" "$TMP/vk.png" con_pases ||
  fail "over-layers: no se ve la capa superior en (340,225) o el panel no difumina las barras"
pixel "$TMP/vk.png" 60 110 219 77 69 || fail "over-layers: el botón rojo no se ve en (60,110)"
grep -q libvulkan "/proc/$DEMO_PID/maps" || fail "over-layers: pases de GPU sin libvulkan cargada"
pixel "$TMP/cap.png" 340 225 28 31 38 || fail "over-layers: la capa superior no debía estar en el raster de CPU"
[ "$(colores_en "$TMP/cap.png" 200x150+690+320)" -le 4 ] || fail "over-layers: barras sin difuminar inesperadas en la captura"
d=$(compare -metric AE "$TMP/cap.png" "$TMP/vk.png" -crop 160x100+408+94 null: 2>&1)
[ "$d" = "0" ] || fail "over-layers: fuera de los pases la pantalla difiere del raster ($d)"
# Hover redraws the frame; the over scene did not change, so its raster is reused. Each
# move waits for the frame it causes (one scratch line each).
scratch='^\[over\] (ACIERTO|falla  ) scratch '
for y in 140 400 140 400 140 400; do
  n=$(lineas "$TMP/err" "$scratch")
  xdotool mousemove --window "$WID" 480 "$y"
  esperar hay_lineas "$TMP/err" "$scratch" $((n + 1)) || fail "over-layers: el hover no redibujó"
done
terminar "over-layers"
grep -q '^\[over\] falla   scratch ' "$TMP/err" || fail "over-layers: falta la primera rasterización de la capa"
[ "$(grep -c '^\[over\] ACIERTO scratch ' "$TMP/err")" -ge 3 ] || fail "over-layers: la capa se rasterizó de nuevo sin cambiar"
grep -q '^\[over\] recorte 320x128 en (96,128)' "$TMP/err" || fail "over-layers: recorte inesperado"

# 1b. The application's overlay view: "o" shows it over the scene; while it is shown a click
# reaches only the overlay (none on the red button under no overlay node), a click on its
# panel closes it, and then the red button clicks again.
arrancar over-layers
xdotool mousemove --window "$WID" 480 400
xdotool key --window "$WID" o
mensaje "msg: alternar overlay" || fail "overlay: la tecla no llegó"
captura_hasta "$WID" "$TMP/ov.png" pixel_es 200 650 51 179 179 || fail "overlay: no se ve el panel en (200,650)"
pixel "$TMP/ov.png" 340 225 204 51 191 || fail "overlay: la capa superior desapareció"
# Events are handled in order: a click on the red button that slipped past the overlay
# would show before the overlay's own message.
xdotool mousemove --window "$WID" 60 110
xdotool click 1
xdotool mousemove --window "$WID" 200 650
xdotool click 1
mensaje "msg: cerrar overlay" || fail "overlay: el click en el panel no llegó"
captura_hasta "$WID" "$TMP/ov-cerrado.png" pixel_es 200 650 28 31 38 || fail "overlay: el panel sigue tras cerrarlo"
xdotool mousemove --window "$WID" 60 110
xdotool click 1
mensaje "msg: click rojo" || fail "overlay: el botón rojo no volvió a responder"
terminar "overlay"
mensajes "overlay" $'msg: alternar overlay\nmsg: cerrar overlay\nmsg: click rojo\nmsg: salir'

# 2. Switched off, the over layer is not drawn.
xdotool mousemove 5 5
arrancar over-layers PINTRA_OVER_OFF=1
# The presented frame (its green button) shows the background where the layer would be.
captura_hasta "$WID" "$TMP/off.png" pixel_es 300 110 64 158 97 || fail "over-off: no se presentó el frame"
pixel "$TMP/off.png" 340 225 28 31 38 || fail "over-layers: PINTRA_OVER_OFF dejó la capa superior"
terminar "over-off"

# 3. GL shows what Vulkan shows.
xdotool mousemove 5 5
arrancar over-layers PINTRA_GPU_BACKEND=gl
captura_hasta "$WID" "$TMP/gl.png" igual_a "$TMP/vk.png" 1000 ||
  fail "over-layers: GL difiere de Vulkan en $(compare -metric AE -fuzz 2% "$TMP/vk.png" "$TMP/gl.png" null: 2>&1) píxeles"
terminar "over-layers GL"
[ ! -s "$TMP/err" ] || fail "over-layers GL: líneas inesperadas"

# 3b. And on the basic scene (text included).
# The basic scene has no GPU passes: the presented frame is the captured one.
arrancar basic
captura_hasta "$WID" "$TMP/basic-vk.png" igual_a "$TMP/cap.png" 0 || fail "basic: no se presentó el frame capturado"
# Frames without GPU passes never load the driver.
mapas=$(grep -E 'libvulkan|libLLVM' "/proc/$DEMO_PID/maps")
[ -z "$mapas" ] || fail "basic: driver GPU cargado sin pases: $mapas"
terminar "basic"
arrancar basic PINTRA_GPU_BACKEND=gl
captura_hasta "$WID" "$TMP/basic-gl.png" igual_a "$TMP/basic-vk.png" 1000 ||
  fail "basic: GL difiere de Vulkan en $(compare -metric AE -fuzz 2% "$TMP/basic-vk.png" "$TMP/basic-gl.png" null: 2>&1) píxeles"
terminar "basic GL"

# 4. A secondary window: open, hover, click, close, open again.
# Opens it with a click and waits for it to show its two buttons.
botones_secundaria() { pixel "$1" 100 60 64 158 97 && pixel "$1" 280 60 219 77 69; }
abrir_secundaria() {
  xdotool mousemove --window "$WID" 100 140
  xdotool click 1
  SID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "secundaria$" | head -n1)
  [ -n "$SID" ] || fail "$1: no se abrió la ventana secundaria"
  captura_hasta "$SID" "$TMP/sec.png" botones_secundaria || fail "$1: faltan los botones de la secundaria"
}
sin_secundaria() { ! xdotool search --onlyvisible --name "secundaria$" >/dev/null; }
arrancar secondaries
abrir_secundaria "secundaria"
geo=$(xwininfo -id "$SID")
grep -q "Width: 400" <<<"$geo" && grep -q "Height: 300" <<<"$geo" || fail "secundaria: tamaño inesperado: $geo"
cp "$TMP/sec.png" "$TMP/sec-vk.png"
xdotool mousemove --window "$SID" 100 60
captura_hasta "$SID" "$TMP/sec-hover.png" pixel_es 100 60 242 204 89 || fail "secundaria: el hover no pinta"
xdotool click 1
mensaje "msg: click secundaria" || fail "secundaria: el click no llegó"
xdotool mousemove --window "$SID" 280 60
xdotool click 1
esperar sin_secundaria || fail "secundaria: no se cerró"
abrir_secundaria "secundaria de nuevo"
terminar "secundaria"
mensajes "secundaria" $'msg: abrir secundaria\nmsg: click secundaria\nmsg: cerrar secundaria\nmsg: abrir secundaria\nmsg: salir'
[ ! -s "$TMP/err" ] || fail "secundaria: líneas inesperadas"

# 5. Device loss every 7th acquisition with a secondary window open.
# Hover on and off the blue button draws a frame each, enough acquisitions for a loss;
# each move waits for the frame that shows it.
arrancar secondaries PINTRA_SIMULATE_DEVICE_LOSS=7
abrir_secundaria "pérdida"
for _ in $(seq 8); do
  xdotool mousemove --window "$WID" 100 140
  captura_hasta "$WID" "$TMP/hover.png" pixel_es 100 140 242 204 89 || fail "pérdida: el hover no se pintó"
  xdotool mousemove --window "$WID" 300 400
  captura_hasta "$WID" "$TMP/hover.png" pixel_no_es 100 140 242 204 89 || fail "pérdida: el hover no se quitó"
done
xdotool mousemove --window "$SID" 100 60
xdotool click 1
mensaje "msg: click secundaria" || fail "pérdida: el click en la secundaria no llegó"
captura_hasta "$SID" "$TMP/sec-perdida.png" pixel_es 280 60 219 77 69 || fail "pérdida: la secundaria dejó de dibujarse"
terminar "pérdida"
grep -q "^pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+1 secundaria/s).$" "$TMP/err" ||
  fail "pérdida: el rebuild no contó la secundaria"
grep -q '^msg: click secundaria$' "$TMP/log" || fail "pérdida: el click en la secundaria no llegó"

# 6. GL draws the secondary window like Vulkan.
arrancar secondaries PINTRA_GPU_BACKEND=gl
abrir_secundaria "GL"
xdotool mousemove 5 5
captura_hasta "$SID" "$TMP/sec-gl.png" igual_a "$TMP/sec-vk.png" 100 ||
  fail "secundaria GL: difiere de Vulkan en $(compare -metric AE -fuzz 2% "$TMP/sec-vk.png" "$TMP/sec-gl.png" null: 2>&1) píxeles"
terminar "secundaria GL"
echo "ok"
