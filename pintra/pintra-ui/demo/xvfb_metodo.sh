#!/usr/bin/env bash
# End-to-end check of typing through an input method: pintra-demo on a private Xvfb with
# uim's XIM bridge as the method XMODIFIERS names (its X-SAMPA table: '&' types "ɶ", '{'
# "æ", 'S' "ʃ"), typed into by xdotool. The demo's messages show the text each key press
# gave the application. The method starts after the demo, as it does when a desktop session
# starts both at once: the demo opens it when told it started. The server runs with a UTF-8
# locale compiled into the test's folder (servers serve only the locales the system has) and
# its list of methods there too; it is ended by PID like the demo and Xvfb.
set -u
DEMO=${1:?usage: xvfb_metodo.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
source "$(dirname "$0")/esperas.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/log" ] && sed 's/^/  demo: /' "$TMP/log"; [ -f "$TMP/err" ] && sed 's/^/  err: /' "$TMP/err"; exit 1; }
for c in uim-xim uim-module-manager localedef xprop; do
  command -v "$c" >/dev/null || { echo "SKIP: $c no está"; exit 0; }
done
UIM_PID=""
trap '[ -n "$UIM_PID" ] && terminar_pid "$UIM_PID"; cleanup' EXIT

mkdir -p "$TMP/locales" "$TMP/uim" "$TMP/home"
localedef -i en_US -f UTF-8 "$TMP/locales/en_US.UTF-8" >/dev/null 2>&1 || fail "localedef falló"
uim-module-manager --register ipa-x-sampa --path "$TMP/uim" >/dev/null 2>&1 || fail "uim-module-manager falló"
export LOCPATH=$TMP/locales XMODIFIERS=@im=uim
# (bash itself cannot load the locale from LOCPATH, and would say so at each change)
{ export LANG=en_US.UTF-8; unset LC_ALL LC_CTYPE; } 2>/dev/null

arrancar_xvfb 150 || fail "Xvfb no arrancó"
"$DEMO" --scene basic --log-msgs --log-reposo >"$TMP/log" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout "$ESPERA" xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana"
asentar "$TMP/log" "$DEMO_PID" || fail "la demo no llegó al reposo"

LIBUIM_SCM_FILES=$TMP/uim:/usr/share/uim HOME=$TMP/home uim-xim --engine=ipa-x-sampa >"$TMP/uim.log" 2>&1 &
UIM_PID=$!
servidor_listo() { xprop -root XIM_SERVERS 2>/dev/null | grep -q '@server=uim'; }
esperar servidor_listo || fail "uim-xim no arrancó"
xdotool windowfocus --sync "$WID"
asentar "$TMP/log" "$DEMO_PID" || fail "la demo no llegó al reposo"
# shift+space turns the table on; then three characters.
xdotool key shift+space
xdotool type '&{S'
esperar hay_lineas "$TMP/log" '^msg: tecla Character' 3 || fail "no llegaron tres caracteres"
asentar "$TMP/log" "$DEMO_PID" || fail "la demo no llegó al reposo"
terminar_con_escape metodo
got=$(grep '^msg: ' "$TMP/log" | grep -v '^msg: tecla Named(1[5-8])')
esperado=$'msg: tecla Character(ɶ) text=ɶ\nmsg: tecla Character(æ) text=æ\nmsg: tecla Character(ʃ) text=ʃ\nmsg: salir'
[ "$got" = "$esperado" ] || fail "mensajes: esperaba
$esperado
obtuve
$got"
echo "ok"
