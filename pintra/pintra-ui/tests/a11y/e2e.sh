#!/bin/bash
# End to end over AT-SPI with the real demo: a private session bus (dbus-run-session), a
# private Xvfb and XDG_RUNTIME_DIR, an accessibility bus of its own (at-spi-bus-launcher,
# which brings up the registry; assistive technology reported off), pintra-demo's
# accessibility scene, and pintra-a11y-dump as the assistive client. Checks the dumped
# tree against the expected files; that Click on a row, on the check box and on a
# point-click button comes back to the demo as the row's, the box's and the centre's
# messages; that Focus moves the demo's focus; that the tree follows; and that Escape still
# ends the demo normally with its bridge alive. Every step has a hard time limit; only the
# processes started here are ended, by PID.
#
#   e2e.sh DEMO DUMP EXPECTED_DIR
# With PINTRA_A11Y_E2E=write the dumps are written to EXPECTED_DIR instead of compared.
set -u

if [ -z "${PINTRA_A11Y_E2E_INNER:-}" ]; then
  exec timeout -k 5 90 dbus-run-session -- env PINTRA_A11Y_E2E_INNER=1 bash "$0" "$@"
fi

DEMO=$1
DUMP=$2
EXPECTED=$3
LAUNCHER=${AT_SPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}
APP=$(basename "$DEMO")
# For sanitizer builds: the client library's own leak is not the client's (the full
# unwind lets the suppression see the library's frames through GLib's). Only for the
# client: in the demo, the full unwind deadlocks against the GPU driver's JIT registering
# its unwind tables (both take the unwinder's lock).
SUPP="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
DUMP_ASAN="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
dump() { LSAN_OPTIONS=$SUPP ASAN_OPTIONS=$DUMP_ASAN timeout "$1" "$DUMP" --app "$APP" "${@:2}"; }
# $TMP, a private XDG_RUNTIME_DIR, arrancar_xvfb, and a trap ending $DEMO_PID and Xvfb.
source "$(dirname "$0")/../../demo/xvfb_privado.sh"
source "$(dirname "$0")/../../demo/esperas.sh"
LAUNCHER_PID=""
# A hung demo may not answer SIGTERM (the window shell turns it into a quit event for the
# loop): it gets SIGKILL after a grace period.
stop_demo() {
  [ -n "$DEMO_PID" ] || return 0
  kill "$DEMO_PID" 2>/dev/null
  for _ in $(seq 30); do kill -0 "$DEMO_PID" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$DEMO_PID" 2>/dev/null
}
trap 'stop_demo; [ -n "$LAUNCHER_PID" ] && kill "$LAUNCHER_PID" 2>/dev/null; cleanup' EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$TMP/demo.out" ] && { echo "--- demo stdout" >&2; cat "$TMP/demo.out" >&2; }
  [ -f "$TMP/demo.err" ] && { echo "--- demo stderr" >&2; tail -20 "$TMP/demo.err" >&2; }
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local ESPERA=$1
  shift
  esperar "$@"
}

a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
demo_said() { grep -qxF "$1" "$TMP/demo.out"; }
# The dump $TMP/$1 equals the expected file $1 (the difference is shown).
same() {
  [ "${PINTRA_A11Y_E2E:-}" = write ] && cp "$TMP/$1" "$EXPECTED/$1"
  cmp -s "$EXPECTED/$1" "$TMP/$1" && return 0
  diff -u "$EXPECTED/$1" "$TMP/$1" >&2
  return 1
}
# The dump of the node named $1 equals the expected file $2.
node_is() {
  dump 10 --node "$1" >"$TMP/$2" || return 1
  same "$2"
}
act() {  # act --click|--focus NODE
  dump 10 "$1" "$2" || fail "$1 «$2» refused"
}

[ -x "$LAUNCHER" ] || fail "no accessibility bus launcher at $LAUNCHER"
arrancar_xvfb 80 || fail "Xvfb did not start"
"$LAUNCHER" --launch-immediately --a11y=0 >"$TMP/launcher.log" 2>&1 &
LAUNCHER_PID=$!
wait_for 10 a11y_bus_up || fail "the accessibility bus did not come up"

"$DEMO" --scene a11y --log-msgs >"$TMP/demo.out" 2>"$TMP/demo.err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || fail "the demo's window did not appear"

# The whole tree: the application, its window and the scene's 15 nodes, in window pixels.
# The window is on the bus before the first tree reaches it (a window without a name
# until then), and a client learns of the change by an event that may come after the
# nodes it asked for: the dump is taken again until it is the expected one.
tree_settled() {
  dump 20 --wait 10 --min-nodes 16 >"$TMP/tree.json" || return 1
  [ "${PINTRA_A11Y_E2E:-}" = write ] || cmp -s "$EXPECTED/tree.json" "$TMP/tree.json"
}
wait_for 20 tree_settled
[ -s "$TMP/tree.json" ] || fail "dump failed"
same tree.json || fail "the tree differs from $EXPECTED/tree.json"

# Click on a row: the row's only clickable part delivers its message.
act --click "Fila 2"
wait_for 5 demo_said "msg: abrir fila 2" || fail "the row's message did not arrive"
# Click on the check box: its message toggles it, and the next frame's tree says so.
act --click "Mostrar todo"
wait_for 5 demo_said "msg: alternar" || fail "the check box's message did not arrive"
wait_for 5 node_is "Mostrar todo" unchecked.json || fail "the check box stayed checked"
# Click on a point-click button: the handler gets the centre and the size.
act --click "Pista"
wait_for 5 demo_said "msg: pista 50,20 100x40" || fail "the point-click message did not arrive"
# Focus through the component: the search box becomes the focused node.
act --focus "Buscar"
wait_for 5 node_is "Buscar" focused.json || fail "the search box did not get the focus"

# Escape still ends the demo by itself, the bridge's thread included.
xdotool windowfocus --sync "$WID" && xdotool key Escape
wait_for 10 eval '! kill -0 "$DEMO_PID" 2>/dev/null' || fail "Escape did not end the demo"
wait "$DEMO_PID"
rc=$?
DEMO_PID=""
[ "$rc" -eq 0 ] || fail "the demo ended with code $rc"
expected=$'msg: abrir fila 2\nmsg: alternar\nmsg: pista 50,20 100x40\nmsg: salir'
[ "$(cat "$TMP/demo.out")" = "$expected" ] || fail "unexpected messages"
echo "a11y end to end: ok"
