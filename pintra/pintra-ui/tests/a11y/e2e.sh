#!/bin/bash
# End to end over AT-SPI: a private session bus (dbus-run-session) with its own
# accessibility bus (at-spi-bus-launcher, which brings up the registry), the window-less
# demo serving its tree, and pintra-a11y-dump as the assistive client. Checks the dumped
# tree against the expected files, then that Click and Focus come back to the demo as
# its messages and that the tree follows. Every step has a hard time limit; only the
# processes started here are ended, by PID.
#
#   e2e.sh DEMO DUMP EXPECTED_DIR
set -u

if [ -z "${PINTRA_A11Y_E2E_INNER:-}" ]; then
  exec timeout -k 5 90 dbus-run-session -- env PINTRA_A11Y_E2E_INNER=1 bash "$0" "$@"
fi

DEMO=$1
DUMP=$2
EXPECTED=$3
LAUNCHER=${AT_SPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}
APP=pintra-a11y-e2e
# For sanitizer builds: the client library's own leak is not the client's (the full
# unwind lets the suppression see the library's frames through GLib's).
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
TMP=$(mktemp -d)
LAUNCHER_PID=
DEMO_PID=

cleanup() {
  for pid in $DEMO_PID $LAUNCHER_PID; do
    kill "$pid" 2>/dev/null
  done
  for pid in $DEMO_PID $LAUNCHER_PID; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$TMP/demo.out" ] && { echo "--- demo stdout" >&2; cat "$TMP/demo.out" >&2; }
  [ -f "$TMP/demo.err" ] && { echo "--- demo stderr" >&2; tail -20 "$TMP/demo.err" >&2; }
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
demo_said() { grep -qxF "$1" "$TMP/demo.out"; }
# The dump of the node named $1 equals the expected file $2 (the difference is shown).
node_is() {
  timeout 10 "$DUMP" --app "$APP" --node "$1" >"$TMP/$2" || return 1
  cmp -s "$EXPECTED/$2" "$TMP/$2" && return 0
  diff -u "$EXPECTED/$2" "$TMP/$2" >&2
  return 1
}

[ -x "$LAUNCHER" ] || fail "no accessibility bus launcher at $LAUNCHER"
"$LAUNCHER" --launch-immediately --a11y=0 >"$TMP/launcher.log" 2>&1 &
LAUNCHER_PID=$!
wait_for 10 a11y_bus_up || fail "the accessibility bus did not come up"

"$DEMO" --name "$APP" --seconds 60 >"$TMP/demo.out" 2>"$TMP/demo.err" &
DEMO_PID=$!
wait_for 10 demo_said "listo" || fail "the demo did not start"
# The bus says no assistive technology is on (--a11y=0): nothing is sent until a client asks.
sleep 0.3
demo_said "árbol enviado" && fail "a tree was sent before any client asked"

# The whole tree: the application, its window and the demo's 15 nodes.
timeout 20 "$DUMP" --app "$APP" --wait 10 --min-nodes 16 >"$TMP/tree.json" || fail "dump failed"
diff -u "$EXPECTED/tree.json" "$TMP/tree.json" || fail "the tree differs from $EXPECTED/tree.json"
demo_said "árbol enviado" || fail "the client's requests did not activate the bridge"

# Click on a row: the row's only clickable part delivers its message.
timeout 10 "$DUMP" --app "$APP" --click "Fila 2" || fail "click on a row refused"
wait_for 5 demo_said "mensaje: fila 2" || fail "the row's message did not arrive"

# Click on the check box: its message toggles it, and the new tree says so.
timeout 10 "$DUMP" --app "$APP" --click "Mostrar todo" || fail "click on the check box refused"
wait_for 5 demo_said "mensaje: alternar" || fail "the check box's message did not arrive"
wait_for 5 node_is "Mostrar todo" unchecked.json || fail "the check box stayed checked"

# Focus through the component: the demo moves its focus to the node's key.
timeout 10 "$DUMP" --app "$APP" --focus "Buscar" || fail "grab focus refused"
wait_for 5 demo_said "foco: 7" || fail "the focus request did not arrive"
wait_for 5 node_is "Buscar" focused.json || fail "the search box did not get the focus"

echo "a11y end to end: ok"
