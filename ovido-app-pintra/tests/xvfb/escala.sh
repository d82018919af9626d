#!/usr/bin/env bash
# The desktop's scale on a private Xvfb larger than the window: the viewer's window comes up
# 1280 x 800 logical pixels, so 2560 x 1600 when the root's resources say Xft.dpi 192 and
# 1280 x 800 without them; and a screenshot taken on this display (the window smaller than
# the screen) has the very pixels of one taken on a private display of the window's size.
#   escala.sh OVIDO OVIDO_FIXTURE GUI_SHOT XVFB_PRIVADO
set -u
OVIDO=${1:?uso: escala.sh OVIDO OVIDO_FIXTURE GUI_SHOT XVFB_PRIVADO} FIXTURE=${2:?} SHOT=${3:?} PRIVADO=${4:?}
source "$PRIVADO"
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  ovido: /' "$TMP/err" | tail -5; exit 1; }

"$FIXTURE" demo "$TMP/demo" >/dev/null || fail "no pude escribir el demo"
XVFB_PANTALLA=2600x1700 arrancar_xvfb 300 || fail "Xvfb no arrancó"

# TAM: the inner size of the viewer's window as it comes up with the root's resources $1
# (none when empty); the viewer is then ended by its PID and must exit with code 0.
tamano_inicial() {
  if [ -n "$1" ]; then xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$1"
  else xprop -root -remove RESOURCE_MANAGER; fi
  (cd "$TMP/demo" && exec "$OVIDO") >"$TMP/out" 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout 60 xdotool search --sync --onlyvisible --pid "$DEMO_PID" 2>/dev/null | head -n1)
  [ -n "$WID" ] || fail "no apareció la ventana"
  TAM=$(xwininfo -id "$WID" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
  terminar_pid "$DEMO_PID"
  local rc=$?
  DEMO_PID=""
  [ "$rc" -eq 0 ] || fail "el visor no terminó bien con SIGTERM (código $rc)"
}
for caso in "|1280x800" $'Xft.dpi:\t192\n|2560x1600' $'Xft.antialias:\t1\nXft.dpi:\t144\n|1920x1200' \
  $'Xft.dpi:\t96\n|1280x800'; do
  rm=${caso%|*} esperado=${caso##*|}
  tamano_inicial "$rm"
  [ "$TAM" = "$esperado" ] || fail "con «${rm//$'\n'/ }» la ventana salió de $TAM, no de $esperado"
  echo "con «${rm//$'\n'/ }»: $TAM"
done

xprop -root -remove RESOURCE_MANAGER
OVIDO_BIN=$OVIDO timeout 200 "$SHOT" --dir "$TMP/demo" --out "$TMP/grande.png" --size 1280x800 >/dev/null ||
  fail "sin captura en una pantalla mayor que la ventana"
(unset DISPLAY && OVIDO_BIN=$OVIDO timeout 200 "$SHOT" --dir "$TMP/demo" --out "$TMP/propia.png" --size 1280x800) \
  >/dev/null || fail "sin captura en una pantalla propia"
cmp -s <(convert "$TMP/grande.png" rgb:-) <(convert "$TMP/propia.png" rgb:-) ||
  fail "la captura en la pantalla mayor no tiene los píxeles de la captura en una pantalla propia"
echo "OK"
