#!/usr/bin/env bash
# A repository another process holds open never holds the window back. On a private Xvfb
# the viewer starts in a project whose ".corla/repo" a helper keeps locked (flock on the
# engine's lock file, as an open database holds it): its window must come up before the
# history is read, SIGTERM must end it with code 0 while the lock is still held (the
# engine's wait is not waited out), and once the helper lets go the history is shown.
# Screenshots of the waiting window and of the history shown afterwards go to OUT.
#   espera.sh OVIDO CORLA_FIXTURE GUI_SHOT XVFB_PRIVADO OUT
set -u
OVIDO=${1:?uso: espera.sh OVIDO CORLA_FIXTURE GUI_SHOT XVFB_PRIVADO OUT} CORLA=${2:?} SHOT=${3:?} PRIVADO=${4:?}
OUT=${5:?}
mkdir -p "$OUT"
source "$PRIVADO"
RETEN_PID="" SHOT_PID=""
cleanup_espera() {
  [ -n "$SHOT_PID" ] && { wait "$SHOT_PID" 2>/dev/null; }
  [ -n "$RETEN_PID" ] && { kill "$RETEN_PID" 2>/dev/null; wait "$RETEN_PID" 2>/dev/null; }
  cleanup
}
trap cleanup_espera EXIT
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  ovido: /' "$TMP/err" | tail -5; exit 1; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A project of one version.
P=$TMP/proyecto
mkdir -p "$P/.git" "$P/src"
echo 'fn a() { 1 }' >"$P/src/a.rs"
printf 'una frase larga\n' >"$TMP/pass"
chmod 600 "$TMP/pass"
c=(--repo "$P/.corla" --work "$P" --passphrase-file "$TMP/pass" --time 1700000000)
"$CORLA" init "${c[@]}" >/dev/null 2>&1 || fail "corla-fixture init"
"$CORLA" commit -m uno "${c[@]}" >/dev/null 2>&1 || fail "corla-fixture commit"
DB=$P/.corla/repo/db

# The helper: holds the lock until this script ends it by its PID.
flock --no-fork "$DB" sleep 600 &
RETEN_PID=$!
until ! flock -n "$DB" true; do
  kill -0 "$RETEN_PID" 2>/dev/null || fail "el ayudante no tomó el cerrojo"
  sleep 0.02
done

arrancar_xvfb 300 || fail "Xvfb no arrancó"
(cd "$P" && PINTRA_TIMING=1 exec "$OVIDO") >"$TMP/out" 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 60 xdotool search --sync --onlyvisible --pid "$DEMO_PID" 2>/dev/null | head -n1)
[ -n "$WID" ] || fail "no apareció la ventana"
# The first frame is presented while the lock is held, so before the history is read.
fin=$((SECONDS + 60))
until grep -q 'primer-present' "$TMP/err"; do
  kill -0 "$DEMO_PID" 2>/dev/null || fail "el visor terminó sin presentar un cuadro"
  [ $SECONDS -ge $fin ] && fail "ningún cuadro presentado en 60 s"
  sleep 0.02
done
grep -q 'ovido:abierto' "$TMP/err" && fail "el primer cuadro llegó después de la historia"
t0=$(ms)
terminar_pid "$DEMO_PID"
rc=$?
DEMO_PID=""
[ "$rc" -eq 0 ] || fail "SIGTERM durante la espera: código $rc"
kill -0 "$RETEN_PID" 2>/dev/null || fail "el ayudante terminó antes que el visor"
grep -q 'ovido:abierto' "$TMP/err" && fail "el visor esperó la historia antes de terminar"
echo "SIGTERM durante la espera: código 0 en $(( $(ms) - t0 )) ms, con el repo todavía retenido"

# The window while it waits, once it has told of the wait (the shot does not wait for the
# history).
OVIDO_BIN=$OVIDO timeout 120 "$SHOT" --dir "$P" --out "$OUT/espera.png" --sin-historia \
  --linea 'otro proceso tiene abierto el repo corla de .*; espero \(1 s\)' >/dev/null || fail "sin captura de la espera"
kill -0 "$RETEN_PID" 2>/dev/null || fail "el ayudante terminó antes de la captura"

# Let go while the viewer waits: the shot waits for the history, which must come.
OVIDO_BIN=$OVIDO timeout 120 "$SHOT" --dir "$P" --out "$OUT/espera-soltado.png" >"$TMP/shot.out" 2>&1 &
SHOT_PID=$!
timeout 60 xdotool search --sync --onlyvisible --name '^ovido' >/dev/null 2>&1 || fail "no apareció la ventana (2)"
kill "$RETEN_PID"
wait "$RETEN_PID" 2>/dev/null
RETEN_PID=""
wait "$SHOT_PID"
rc=$?
SHOT_PID=""
[ "$rc" -eq 0 ] || { cat "$TMP/shot.out"; fail "sin captura tras soltar el repo"; }
cmp -s "$OUT/espera.png" "$OUT/espera-soltado.png" && fail "la historia no se mostró al soltar el repo"
echo "ok"
