# Sourced by the demo's Xvfb scripts: a private temporary directory ($TMP) with its own
# XDG_RUNTIME_DIR, an EXIT trap that ends the demo ($DEMO_PID: SIGTERM, waited for) and then
# Xvfb by PID and removes $TMP, `terminar_pid PID`, `arrancar_xvfb SECONDS`, which starts
# Xvfb under that hard timeout on a free
# display (its screen XVFB_PANTALLA, 1600x1000 by default) and exports DISPLAY (false when it
# did not start), and `terminar_con_escape
# NAME`, which ends the running demo (window $WID) with Escape and fails (the sourcing
# script's `fail`) unless it exits by itself with code 0.
TMP=$(mktemp -d)
export XDG_RUNTIME_DIR=$TMP/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
XVFB_PID=""
DEMO_PID=""
# Ends a program this script started: SIGTERM, then waits for it to exit by itself (SIGKILL
# only when it is still there after 20 s, and then the result is 124). Its exit code otherwise.
terminar_pid() {
  kill "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return $?; }
  for _ in $(seq 400); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then
    kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 124
  fi
  wait "$1" 2>/dev/null
}
cleanup() {
  # The program first, by its own end: never by taking its X server away.
  [ -n "$DEMO_PID" ] && terminar_pid "$DEMO_PID"
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
arrancar_xvfb() {
  # -displayfd picks a free display number; -noreset keeps the server from resetting (and
  # refusing connections meanwhile) whenever its last client leaves, which a demo probing
  # the display at start-up can cause just as the next client connects.
  # PINTRA_XVFB_PANTALLAS="150-159" keeps the server to that range of numbers (a machine
  # shared with other users of Xvfb): each attempt takes the next free one. A number is in
  # use when it has a lock file or a listening socket (a server started with -displayfd
  # writes no lock file).
  local _intento _pantallas=() _n
  if [ -n "${PINTRA_XVFB_PANTALLAS:-}" ]; then
    for _n in $(seq "${PINTRA_XVFB_PANTALLAS%-*}" "${PINTRA_XVFB_PANTALLAS#*-}"); do
      [ -e "/tmp/.X$_n-lock" ] || [ -S "/tmp/.X11-unix/X$_n" ] || _pantallas+=(":$_n")
    done
  fi
  : >"$TMP/xvfb.intentos"
  for _intento in 1 2 3; do
    rm -f "$TMP/display"
    timeout "$1" Xvfb ${_pantallas[$((_intento - 1))]:-} -displayfd 5 -noreset -screen 0 "${XVFB_PANTALLA:-1600x1000}x24" -nolisten tcp 5>"$TMP/display" 2>"$TMP/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 200); do
      [ -s "$TMP/display" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$TMP/display" ]; then
      export DISPLAY=":$(head -n1 "$TMP/display")"
      # The server must answer a client before anything is started on it.
      for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && return 0
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
      done
    fi
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
    sed 's/^/  xvfb: /' "$TMP/xvfb.log" >>"$TMP/xvfb.intentos"
  done
  # Only when no attempt started: a number taken by a server that came up meanwhile is
  # retried on the next one without a word (the scripts' output is checked).
  cat "$TMP/xvfb.intentos" >&2
  return 1
}
# Ends the demo ($DEMO_PID, window $WID) with Escape and waits for it: its exit code, or 124
# (after killing it) when Escape did not end it within ESPERA seconds (30 by default).
terminar_demo() {
  xdotool windowfocus --sync "$WID"
  xdotool key Escape
  for _ in $(seq $((${ESPERA:-30} * 10))); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$DEMO_PID" 2>/dev/null; then
    kill "$DEMO_PID"
    wait "$DEMO_PID" 2>/dev/null
    DEMO_PID=""
    return 124
  fi
  wait "$DEMO_PID"
  local rc=$?
  DEMO_PID=""
  return "$rc"
}
# The same, failing the check (named by $1) unless the demo ended by itself with code 0.
terminar_con_escape() {
  terminar_demo
  local rc=$?
  [ "$rc" -ne 124 ] || fail "$1: Escape no terminó la demo"
  [ "$rc" -eq 0 ] || fail "$1: la demo terminó con código $rc"
}
