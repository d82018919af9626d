#!/usr/bin/env bash
# The viewer's walk-through in a real window on a private Xvfb, one screenshot per step
# (written to OUT), each step on a fresh copy of the demo fixture (opening truncates a
# torn history, so nothing is shared between steps). About 40 s.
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
for k in 1 3; do paso "tecla-$k" --keys "$k"; distinta inicio "tecla-$k"; done
paso teclas-cursor --keys "Down End Home Down Return"
distinta inicio teclas-cursor
paso escape --keys "Down Return Escape"
paso grafo --keys "m"
distinta inicio grafo
paso por-nivel --keys "m m"
distinta grafo por-nivel
paso detalle --keys "d"
distinta inicio detalle
paso clic-baldosa --click 500,300
distinta inicio clic-baldosa
paso crate-45 -- --in 02_hacel/ovido --level crate
paso crate-45-pagina-2 --keys "Right" -- --in 02_hacel/ovido --level crate
distinta crate-45 crate-45-pagina-2
paso mes --click 941,56
distinta inicio mes
paso grep -- --grep fix
paso find -- --find m1
paso error-de-opcion -- --lens nada
igual error-de-opcion 700,300 "$C0"
paso alto --size 1280x1000
igual alto 120,900 "$C1"
echo "$n pasos, $fallas fallas; capturas en $OUT"
[ "$fallas" -eq 0 ]
