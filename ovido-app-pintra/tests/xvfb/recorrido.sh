#!/usr/bin/env bash
# The viewer's walk-through in a real window on a private Xvfb, one screenshot per step
# (written to OUT), each step on a fresh copy of the demo fixture (opening truncates a
# torn history, so nothing is shared between steps). Pixels are checked at fixed places
# in solid areas (bands, tiles, selected rows, thumbs), against the theme's colours and
# the demo's tile hues. About 50 s.
#   recorrido.sh OVIDO OVIDO_FIXTURE GUI_SHOT OUT
set -u
OVIDO=${1:?uso: recorrido.sh OVIDO OVIDO_FIXTURE GUI_SHOT OUT}
FIXTURE=${2:?} SHOT=${3:?} OUT=${4:?}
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
paso() {  # paso NAME [gui-shot options...]
  local nombre=$1; shift
  n=$((n + 1))
  rm -rf "$TMP/p$n"
  cp -a "$TMP/demo" "$TMP/p$n"
  OVIDO_BIN=$OVIDO timeout 60 "$SHOT" --dir "$TMP/p$n" --out "$OUT/$nombre.png" "$@" >/dev/null ||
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
echo "$n pasos, $fallas fallas; capturas en $OUT"
[ "$fallas" -eq 0 ]
