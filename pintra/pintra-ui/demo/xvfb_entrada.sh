#!/usr/bin/env bash
# End-to-end checks of pintra-demo's input scenes on a private Xvfb, driven by xdotool:
# cards dragged onto drop zones (the drop is delivered before the drag's end; a card let go
# outside a zone only ends its drag); the wheel over nested scrollers (the inner one takes
# notches until its end, the rest goes to the outer one; the outer one alone scrolls where
# the inner one is not); a text selection made with the pointer, highlighted, copied with
# Ctrl+C and read back from the clipboard with xclip (the key does not reach the
# application). The script starts its own Xvfb under a hard timeout and ends it (and the
# demo) by PID. After every input step it waits for the demo's rest mark (esperas.sh), so
# each step reaches a demo that has handled the previous one and drawn it, however loaded
# the machine is.
set -u
DEMO=${1:?usage: xvfb_entrada.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
source "$(dirname "$0")/esperas.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/log" ] && sed 's/^/  demo: /' "$TMP/log"; [ -f "$TMP/err" ] && sed 's/^/  err: /' "$TMP/err"; exit 1; }
ESCENA=""
# Starts the demo on scene $1, sets WID and waits for its first frame at rest.
arrancar() {
  ESCENA=$1
  "$DEMO" --scene "$1" --log-msgs --log-reposo >"$TMP/log" 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
  [ -n "$WID" ] || fail "$1: no apareció la ventana"
  quieta
}
# Waits until the demo handled what it was sent and drew it (fails the scene otherwise).
quieta() { asentar "$TMP/log" "$DEMO_PID" || fail "$ESCENA: la demo no llegó al reposo tras la entrada"; }
# Drags with the left button from ($1,$2) to ($3,$4) in a few steps and a last small move,
# each sent to a demo at rest (a selection follows only moves that come after a frame).
arrastrar() {
  xdotool mousemove --window "$WID" "$1" "$2"; quieta
  xdotool mousedown 1; quieta
  for f in 1 2 3 4; do
    xdotool mousemove --window "$WID" $(( $1 + ($3 - $1) * f / 4 )) $(( $2 + ($4 - $2) * f / 4 )); quieta
  done
  xdotool mousemove --window "$WID" $(( $3 + 1 )) "$4"; quieta
  xdotool mousemove --window "$WID" "$3" "$4"; quieta
  xdotool mouseup 1; quieta
}
esperar_mensajes() {  # until the log has $1 "msg:" lines (at most ESPERA seconds)
  esperar hay_lineas "$TMP/log" '^msg: ' "$1"
}
comparar() {  # $1 scene, $2 expected messages
  local got
  got=$(grep '^msg: ' "$TMP/log" | grep -v '^msg: tecla Named(1[5-8])')
  [ "$got" = "$2" ] || fail "$1: mensajes: esperaba
$2
obtuve
$got"
}

arrancar_xvfb 150 || fail "Xvfb no arrancó"

# 1. Drag and drop: card 0 onto zone A, card 1 onto zone B, card 2 let go on the background.
arrancar drag-drop
arrastrar 160 180 650 290
arrastrar 160 290 1010 290
arrastrar 160 400 400 700
esperar_mensajes 5
terminar_con_escape drag-drop
comparar drag-drop $'msg: soltar 0 en A\nmsg: fin arrastre 0\nmsg: soltar 1 en B\nmsg: fin arrastre 1\nmsg: fin arrastre 2\nmsg: salir'

# 2. Nested scrollers: five notches down over the inner one, one up, one down over the outer.
# Each notch gives one message; the next is sent once it came (notches that arrive before
# a frame would be summed into one).
arrancar nested
xdotool mousemove --window "$WID" 350 370; quieta
n=0
for boton in 5 5 5 5 5 4; do xdotool click "$boton"; n=$((n + 1)); esperar_mensajes "$n"; quieta; done
xdotool mousemove --window "$WID" 200 680; quieta
xdotool click 5
esperar_mensajes 7
quieta
terminar_con_escape nested
comparar nested $'msg: interior 1\nmsg: interior 2\nmsg: interior 3\nmsg: exterior 1\nmsg: exterior 2\nmsg: interior 2\nmsg: exterior 3\nmsg: salir'

# 3. Text selection: from before the first glyph to past the last one, then Ctrl+C.
arrancar text-selection
import -window "$WID" "$TMP/antes.png" || fail "selección: import falló"
arrastrar 61 220 1150 220
import -window "$WID" "$TMP/despues.png" || fail "selección: import falló"
dif=$(compare -metric AE "$TMP/antes.png" "$TMP/despues.png" null: 2>&1)
[ "${dif%% *}" -gt 1000 ] 2>/dev/null || fail "selección: el resaltado no se ve ($dif píxeles distintos)"
xdotool windowfocus --sync "$WID"
xdotool key ctrl+c
esperado="El veloz murciélago hindú comía feliz cardillo y kiwi"
# The clipboard holds the text once the demo has handled the key: wait for it.
copiado=""
portapapeles_copiado() { copiado=$(timeout 5 xclip -o -selection clipboard 2>&1) && [ "$copiado" = "$esperado" ]; }
esperar portapapeles_copiado || fail "selección: el portapapeles tiene '$copiado', esperaba '$esperado'"
# A press elsewhere clears the selection: Ctrl+C then reaches the application.
xdotool mousemove --window "$WID" 600 600; quieta
xdotool click 1; quieta
xdotool key ctrl+c
esperar_mensajes 1
quieta
terminar_con_escape text-selection
comparar text-selection $'msg: tecla Character(c) text=- ctrl\nmsg: salir'
echo "ok"
