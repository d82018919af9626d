#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the viewer cleanly (exit code 0), on the demo fixture in a real
# window on a private Xvfb.
#   senales.sh OVIDO OVIDO_FIXTURE SENALES_SH
set -u
OVIDO=${1:?uso: senales.sh OVIDO OVIDO_FIXTURE SENALES_SH} FIXTURE=${2:?} SENALES=${3:?}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$FIXTURE" demo "$TMP/demo" >/dev/null || { echo "FAIL: no pude escribir el demo"; exit 1; }
SENALES_DIR=$TMP/demo bash "$SENALES" "$OVIDO"
