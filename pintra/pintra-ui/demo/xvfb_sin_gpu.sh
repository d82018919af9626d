#!/usr/bin/env bash
# pintra-demo without any GPU device (no Vulkan driver, Vulkan asked for) on a private Xvfb:
# the over-layers scene shows its CPU raster at once (over panel included, blur left out)
# with one warning line and no other; the secondaries scene opens its secondary window,
# which is put through MIT-SHM and shows its buttons; SIGTERM then ends the demo with code 0.
# Asked for GL only, the demo never loads the Vulkan library (it is loaded on first use);
# without an accessibility bus it never loads the AT-SPI bridge, ATK or GIO either.
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: xvfb_sin_gpu.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  demo: /' "$TMP/err" | tail -5; exit 1; }
export VK_ICD_FILENAMES=/nonexistent/icd.json VK_DRIVER_FILES=/nonexistent/icd.json PINTRA_GPU_BACKEND=vk
# The slow-call watchdog is off (thresholds 0): its lines measure the machine's load, and
# the first check counts the demo's warning lines.
export PINTRA_UI_SLOW_MS=0 PINTRA_UI_SLOW_VIEW_MS=0
# The colour at x,y of an image as r,g,b.
px() { convert "$1" -format "%[pixel:p{$2}]" info: 2>/dev/null | sed 's/^srgba\?(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/'; }
esperar() {  # esperar SECONDS COMMAND...: until the command succeeds
  local n=$(( $1 * 10 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
presentado() { grep -q '^present ' "$TMP/log"; }

arrancar_xvfb 200 || fail "Xvfb no arrancó"

# 1. Over layers without a device.
"$DEMO" --scene over-layers --bench-log >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$DEMO_PID" | head -n1)
[ -n "$WID" ] || fail "over-layers: no apareció la ventana"
esperar 20 presentado || fail "over-layers: ningún frame presentado"
import -window "$WID" "$TMP/over.png" || fail "over-layers: import falló"
[ "$(px "$TMP/over.png" 300,220)" = "204,51,191" ] || fail "over-layers: falta la capa superior ($(px "$TMP/over.png" 300,220))"
[ "$(px "$TMP/over.png" 610,400)" = "61,120,217" ] || fail "over-layers: faltan las barras ($(px "$TMP/over.png" 610,400))"
terminar_pid "$DEMO_PID" || fail "over-layers: SIGTERM no terminó la demo con código 0"
DEMO_PID=""
[ "$(grep -c . "$TMP/err")" -eq 1 ] && grep -q "^pintra-ui: the GPU device did not come up (.*); frames stay on MIT-SHM, without GPU passes$" "$TMP/err" ||
  fail "over-layers: esperaba una sola línea de aviso: $(head -c 600 "$TMP/err")"

# 2. A secondary window without a device.
"$DEMO" --scene secondaries --bench-log >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$DEMO_PID" | head -n1)
[ -n "$WID" ] || fail "secondaries: no apareció la ventana"
esperar 20 presentado || fail "secondaries: ningún frame presentado"
xdotool mousemove --window "$WID" 120 140 click 1
SW=$(timeout 20 xdotool search --sync --onlyvisible --name "secundaria" | head -n1)
[ -n "$SW" ] || fail "secondaries: no se abrió la ventana secundaria"
verde() { import -window "$SW" "$TMP/sec.png" 2>/dev/null && [ "$(px "$TMP/sec.png" 60,60)" = "64,158,97" ]; }
esperar 20 verde || fail "secondaries: la ventana secundaria no muestra su botón ($(px "$TMP/sec.png" 60,60))"
[ "$(px "$TMP/sec.png" 300,60)" = "220,76,69" ] || fail "secondaries: falta el botón rojo ($(px "$TMP/sec.png" 300,60))"
kill -0 "$DEMO_PID" || fail "secondaries: la demo terminó"
terminar_pid "$DEMO_PID" || fail "secondaries: SIGTERM no terminó la demo con código 0"
DEMO_PID=""

# 3. GL only: libvulkan is never mapped.
unset VK_ICD_FILENAMES VK_DRIVER_FILES
# No bus in reach: no session or accessibility address, a runtime folder without a socket.
env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS XDG_RUNTIME_DIR="$TMP" \
  PINTRA_GPU_BACKEND=gl PINTRA_PRESENT_SHM=0 "$DEMO" --scene basic --bench-log >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --pid "$DEMO_PID" | head -n1)
[ -n "$WID" ] || fail "gl: no apareció la ventana"
esperar 20 presentado || fail "gl: ningún frame presentado"
grep -q "swap chain" "$TMP/log" || fail "gl: esperaba el swap chain: $(head -n1 "$TMP/log")"
grep -q libvulkan "/proc/$DEMO_PID/maps" && fail "gl: la demo cargó libvulkan sin usarla"
grep -Eq 'libatk|libatspi|libgio-2|pintra_ui_atspi_bridge' "/proc/$DEMO_PID/maps" &&
  fail "gl: la demo cargó el puente de accesibilidad sin bus: $(grep -Eo '[^/]*(atk|atspi|gio-2)[^/]*$' "/proc/$DEMO_PID/maps" | sort -u | tr '\n' ' ')"
terminar_pid "$DEMO_PID" || fail "gl: SIGTERM no terminó la demo con código 0"
DEMO_PID=""
echo "ok"
