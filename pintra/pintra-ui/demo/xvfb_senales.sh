#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end a toolkit program cleanly: on a private Xvfb the program is started
# (in $SENALES_DIR when set), its window waited for, then each signal is sent to its PID; the
# program must exit by itself with code 0 (waited for with a generous limit; the time it
# took is printed). The script starts its own Xvfb under a hard timeout and ends it by PID.
#   xvfb_senales.sh PROGRAM [ARGS...]
set -u
[ $# -ge 1 ] || { echo "uso: xvfb_senales.sh PROGRAMA [ARGUMENTOS...]"; exit 2; }
source "$(dirname "$0")/xvfb_privado.sh"
fail() { echo "FAIL: $*"; [ -f "$TMP/err" ] && sed 's/^/  programa: /' "$TMP/err" | tail -5; exit 1; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }

arrancar_xvfb 200 || fail "Xvfb no arrancó"
for sig in TERM INT HUP; do
  # A script's background job ignores SIGINT; the program gets the default back, as a program
  # started from a terminal has it.
  (cd "${SENALES_DIR:-.}" && exec env --default-signal=INT "$@") >"$TMP/out" 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout 30 xdotool search --sync --onlyvisible --pid "$DEMO_PID" 2>/dev/null | head -n1)
  [ -n "$WID" ] || fail "SIG$sig: no apareció la ventana"
  t0=$(ms)
  kill -"$sig" "$DEMO_PID"
  for _ in $(seq 400); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$DEMO_PID" 2>/dev/null && fail "SIG$sig no terminó el programa en 20 s"
  wait "$DEMO_PID"
  rc=$?
  DEMO_PID=""
  [ "$rc" -eq 0 ] || fail "SIG$sig: el programa terminó con código $rc"
  echo "SIG$sig: código 0 en $(( $(ms) - t0 )) ms"
done
echo "ok"
