#!/usr/bin/env bash
# The viewer's walk-through in a real window on a private Xvfb, one screenshot per step
# (written to OUT), each step on a fresh copy of the demo fixture (opening truncates a
# torn history, so nothing is shared between steps). Pixels are checked at fixed places
# in solid areas (bands, tiles, selected rows, thumbs), against the theme's colours and
# the demo's tile hues. Every step waits for the viewer's rest marks, never a fixed pause.
# About 1.5 min.
#   recorrido.sh OVIDO OVIDO_FIXTURE GUI_SHOT OUT [OVIDO_CAPTURA]
# With OVIDO_CAPTURA, four screens and the resize painted without a window must equal the window's
# pixels exactly.
set -u
# GUI_SHOT_LENTO (see gui-shot.sh) stretches the limits here too.
LENTO=${GUI_SHOT_LENTO:-1}
ESPERA=$((60 * LENTO))
OVIDO=${1:?uso: recorrido.sh OVIDO OVIDO_FIXTURE GUI_SHOT OUT [OVIDO_CAPTURA]}
FIXTURE=${2:?} SHOT=${3:?} OUT=${4:?} CAPTURA=${5:-}
mkdir -p "$OUT"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$FIXTURE" demo "$TMP/demo" >/dev/null || { echo "FAIL: no pude escribir el demo"; exit 1; }
fallas=0
fail() { echo "FAIL: $*"; fallas=$((fallas + 1)); }
px() { convert "$1" -format "%[pixel:p{$2}]" info: 2>/dev/null | sed 's/^srgba\?(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/'; }
# Theme colours by number.
C0=14,16,22 C1=22,26,36 C2=18,22,30 C7=58,78,128
# Colours the demo draws at the probed places (tiles by hue, segments, dots, thumbs).
VERDE=66,151,99 VERDE_CURSOR=80,187,119 TEAL=66,151,132 MAGENTA=150,67,117 AZUL=55,92,126
SEG_ON=34,38,47 SEG_OFF=36,42,56 ROJO=220,110,110 ICONO_RS=39,34,41
PULGAR=87,95,109 PULGAR_TANDAS=33,39,52
n=0
declare -A carpeta  # step name -> its folder under $TMP
paso() {  # paso NAME [gui-shot options...]
  local nombre=$1; shift
  n=$((n + 1))
  carpeta[$nombre]=p$n
  rm -rf "$TMP/p$n"
  cp -a "$TMP/demo" "$TMP/p$n"
  OVIDO_BIN=$OVIDO timeout $((120 * LENTO)) "$SHOT" --dir "$TMP/p$n" --out "$OUT/$nombre.png" "$@" >/dev/null ||
    fail "$nombre: sin captura"
}
igual() { [ "$(px "$OUT/$1.png" "$2")" = "$3" ] || fail "$1 en $2: $(px "$OUT/$1.png" "$2"), esperaba $3"; }
distinta() { cmp -s "$OUT/$1.png" "$OUT/$2.png" && fail "$1 y $2 son iguales"; }

paso inicio
igual inicio 700,17 "$C2"        # toolbar
igual inicio 600,56 "$C2"        # header
igual inicio 310,400 "$C0"       # canvas padding
igual inicio 120,600 "$C1"       # empty tree area
igual inicio 180,150 "$C7"       # selected project row
igual inicio 268,99 "$C7"        # open tooth of the left rail
igual inicio 1260,400 "$C2"      # right rail
igual inicio 230,8 "$C7"         # active lens: cuánto se movió
igual inicio 60,8 "$C2"
igual inicio 440,8 "$C7"         # active canvas mode: mosaico
igual inicio 850,50 "$SEG_ON"    # window "todo" active
igual inicio 925,50 "$SEG_OFF"
igual inicio 400,150 "$VERDE"    # the 02_hacel tile
for k in 1 3; do paso "tecla-$k" --keys "$k"; distinta inicio "tecla-$k"; done
igual tecla-1 60,8 "$C7"; igual tecla-1 230,8 "$C2"; igual tecla-1 345,8 "$C2"
igual tecla-3 345,8 "$C7"; igual tecla-3 230,8 "$C2"; igual tecla-3 60,8 "$C2"
paso tecla-2 --keys "1 2"              # 2 is the start lens: away with 1, back with 2
igual tecla-2 230,8 "$C7"; igual tecla-2 60,8 "$C2"; igual tecla-2 400,150 "$VERDE"
paso teclas-cursor --keys "Down End Home Down Return"
distinta inicio teclas-cursor
igual teclas-cursor 180,194 "$C7"    # 01_bolir's row is the focus
igual teclas-cursor 180,150 "$C1"
paso escape --keys "Down Return Escape"
igual escape 180,150 "$C7"           # back at the project's root
igual escape 180,172 "$C1"
igual escape 400,150 "$VERDE_CURSOR" # the cursor stays on the tile left
paso grafo --keys "m"
distinta inicio grafo
igual grafo 400,150 "$C0"            # graph background where the treemap had a tile
igual grafo 520,10 "$C7"             # the mode button
paso por-nivel --keys "m m"
distinta grafo por-nivel
igual por-nivel 400,150 "$C1"        # a region card
igual por-nivel 1100,300 "$C0"       # the canvas past the third column
igual por-nivel 440,8 "$C2"          # the mode button is off in by-level
paso detalle --keys "d"
distinta inicio detalle
igual detalle 1100,300 "$C1"         # the right drawer
igual detalle 940,300 "$C2"          # its rail
igual detalle 520,10 "$C7"           # the detail button
paso clic-baldosa --click 500,300
distinta inicio clic-baldosa
igual clic-baldosa 180,172 "$C7"     # 02_hacel's row is the focus
igual clic-baldosa 700,400 "$TEAL"   # its only child fills the canvas
paso crate-45 -- --in 02_hacel/ovido --level crate
paso crate-45-pagina-2 --keys "Right" -- --in 02_hacel/ovido --level crate
distinta crate-45 crate-45-pagina-2
igual crate-45 180,216 "$C7"         # the crate's row is the focus
paso mes --click 941,56
distinta inicio mes
igual mes 925,50 "$SEG_ON"; igual mes 850,50 "$SEG_OFF"
paso grep -- --grep fix
igual grep 977,159 "$ROJO"           # the first card's dot: a fix
igual grep 1100,300 "$C1"            # the card list
paso find -- --find m1
igual find 82,245 "$ICONO_RS"        # file rows opened by the search
igual find 82,443 "$ICONO_RS"
paso error-de-opcion -- --lens nada
igual error-de-opcion 700,300 "$C0"
igual error-de-opcion 400,150 "$C0"  # no tile: only the notice
# The chooser stand-in (next to the viewer) answers a second project; it gets its tooth
# and becomes the active one.
"$FIXTURE" second "$TMP/segundo" >/dev/null || fail "no pude escribir el segundo proyecto"
VISTEL_CARPETA="$TMP/segundo" VISTEL_REGISTRO="$TMP/vistel.log" paso elegir --click 284,133
grep -qx -- "--pick-dirs" "$TMP/vistel.log" 2>/dev/null || fail "elegir: el elector no recibió --pick-dirs"
igual elegir 270,141 "$C7"           # the second tooth, active
igual elegir 270,99 "$C2"            # the first one, not
igual elegir 700,400 "$MAGENTA"      # its only quadrant, web
# The wheel: over the tree opened by a search, and over the batch cards.
paso arbol-buscado -- --find m
paso rueda-arbol --wheel 130,500,6 -- --find m
distinta arbol-buscado rueda-arbol
igual arbol-buscado 258,200 "$PULGAR"; igual arbol-buscado 258,420 "$C1"   # thumb 147-374
igual rueda-arbol 258,200 "$C1"; igual rueda-arbol 258,420 "$PULGAR"       # thumb 252-479
paso tandas -- --tandas
paso rueda-tandas --wheel 1100,450,10 -- --tandas
distinta tandas rueda-tandas
igual tandas 1274,160 "$PULGAR_TANDAS"; igual tandas 1274,215 "$C2"        # thumb 147-187
igual rueda-tandas 1274,160 "$C2"; igual rueda-tandas 1274,200 "$PULGAR_TANDAS"
paso alto --size 1280x1000 -- --tandas
igual alto 120,900 "$C1"             # the tree's drawer reaches the new bottom,
igual alto 400,900 "$AZUL"           # the 01_bolir tile grows with the canvas
igual alto 965,975 "$C1"             # and so does the card list
# Long names, some not ASCII, four levels deep: the tree has no sideways bar, and its
# names and the treemap's are cut inside their boxes (the window-less tests measure them).
"$FIXTURE" largos "$TMP/largos" >/dev/null || fail "no pude escribir los nombres largos"
paso_en() {  # paso_en DIR NAME [gui-shot options...]: a step on a copy of another folder
  local dir=$1 nombre=$2; shift 2
  n=$((n + 1))
  rm -rf "$TMP/p$n"
  cp -a "$dir" "$TMP/p$n"
  OVIDO_BIN=$OVIDO timeout $((120 * LENTO)) "$SHOT" --dir "$TMP/p$n" --out "$OUT/$nombre.png" "$@" >/dev/null ||
    fail "$nombre: sin captura"
}
paso_en "$TMP/largos" arbol-largo -- --find a
igual arbol-largo 60,773 "$C1"       # no sideways scroll bar under the tree
igual arbol-largo 258,200 "$C1"      # nor a vertical one: every row fits
paso_en "$TMP/largos" baldosas-largas -- --in "01_bolir/analizador_de_entradas_con_nombre_larguísimo" --level crate
# The health lens over a torn history's long note: the footer's right group stays whole.
"$FIXTURE" torn "$TMP/torn" >/dev/null || fail "no pude escribir la historia cortada"
paso_en "$TMP/torn" salud-cortada --keys "3"
# A resize with no input after it: the tree's size cell changed while painting, so one
# more frame follows and the window shows what a fresh start at that size shows.
# The viewer writes rest marks (PINTRA_LOG_REPOSO, see gui-shot.sh) to $TMP/rs-reposo.
# ahora_us: the wall clock in the marks' unit. reposo_tras T WHAT: waits for a rest mark
# of a pass that began after T, taken at rest just before the input WHAT (so that input is
# what woke the pass); false after ESPERA seconds.
ahora_us() { local t=$EPOCHREALTIME; echo "${t//[!0-9]/}"; }
reposo_tras() {
  local fin=$((SECONDS + ESPERA))
  until awk -v t="$1" '$1 == "reposo" && $2 + 0 > t + 0 { f = 1 } END { exit !f }' "$TMP/rs-reposo"; do
    [ $SECONDS -ge $fin ] && { fail "redimensionar: el visor no llegó al reposo tras $2 en $ESPERA s"; return 1; }
    sleep 0.02
  done
}
redimensionar() {  # redimensionar DIR OUT W H [OPTIONS]: 1280x800, then W x H with no further input
  local dir=$1 png=$2 w=$3 h=$4 xvfb app wid disp t
  shift 4
  rm -f "$TMP/rs-display"
  timeout $((120 * LENTO)) Xvfb -displayfd 5 -noreset -screen 0 1280x1000x24 -nolisten tcp 5>"$TMP/rs-display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$TMP/rs-display" ] && break; sleep 0.1; done
  disp=":$(head -n1 "$TMP/rs-display" 2>/dev/null)"
  rm -f "$TMP/rs-display"
  : >"$TMP/rs-reposo"
  (cd "$dir" && DISPLAY=$disp XDG_RUNTIME_DIR=$TMP PINTRA_LOG_REPOSO=$TMP/rs-reposo exec "$OVIDO" "$@") >/dev/null 2>&1 &
  app=$!
  wid=$(DISPLAY=$disp timeout "$ESPERA" xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -n1)
  if [ -n "$wid" ]; then
    # The pointer starts over the window: a nudge there and back wakes a pass after the
    # size and place are set; then it leaves the window, then the window is resized.
    DISPLAY=$disp xdotool windowsize --sync "$wid" 1280 800 windowmove --sync "$wid" 0 0
    t=$(ahora_us)
    DISPLAY=$disp xdotool mousemove_relative -- -1 0 mousemove_relative 1 0
    reposo_tras "$t" "mostrar la ventana" &&
      { t=$(ahora_us); DISPLAY=$disp xdotool mousemove 1279 999; reposo_tras "$t" "sacar el puntero"; } &&
      { t=$(ahora_us); DISPLAY=$disp xdotool windowsize --sync "$wid" "$w" "$h"; reposo_tras "$t" "cambiar el tamaño"; } &&
      DISPLAY=$disp import -window root -crop "${w}x${h}+0+0" "$png" 2>/dev/null
  fi
  kill "$app" 2>/dev/null
  for _ in $(seq 30); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$app" "$xvfb" 2>/dev/null
  [ -s "$png" ] || fail "$(basename "$png"): sin captura"
}
rm -rf "$TMP/redim"; cp -a "$TMP/demo" "$TMP/redim"
redimensionar "$TMP/redim" "$OUT/redimensionada.png" 1280 1000 --find m
# Below the minimum size the view keeps it: a 200 x 150 window shows its top-left corner.
n=$((n + 1)); carpeta[chico]=p$n; rm -rf "$TMP/p$n"; cp -a "$TMP/demo" "$TMP/p$n"
redimensionar "$TMP/p$n" "$OUT/chico.png" 200 150
igual chico 100,17 "$C2"             # the toolbar, not a squeezed footer
igual redimensionada 258,520 "$PULGAR"   # the thumb grew with the tree's new height
if [ -n "$CAPTURA" ]; then
  (cd "$TMP/redim" && "$CAPTURA" --size 1280x1000 --png "$OUT/captura-redimensionada.png" -- --find m >/dev/null) &&
    cmp -s <(convert "$OUT/redimensionada.png" rgb:-) <(convert "$OUT/captura-redimensionada.png" rgb:-) ||
    fail "redimensionada: no es lo que muestra un arranque a ese tamaño"
fi
if [ -n "$CAPTURA" ]; then
  # The same screens without a window, in the very folder of the window's step (the
  # project is named after it): the same pixels.
  for par in "inicio:" "detalle:d" "grafo:m" "chico:"; do
    nombre=${par%%:*} teclas=${par#*:}
    tam=1280x800; [ "$nombre" = chico ] && tam=200x150
    (cd "$TMP/${carpeta[$nombre]}" && "$CAPTURA" --size "$tam" --keys "$teclas" --png "$OUT/captura-$nombre.png" >/dev/null) ||
      fail "captura-$nombre: sin captura"
    cmp -s <(convert "$OUT/$nombre.png" rgb:-) <(convert "$OUT/captura-$nombre.png" rgb:-) ||
      fail "captura-$nombre: no pinta lo que pinta la ventana"
  done
fi
echo "$n pasos, $fallas fallas; capturas en $OUT"
[ "$fallas" -eq 0 ]
