# Sourced by the demo's Xvfb scripts: waits on conditions instead of fixed sleeps, so the
# checks hold on a loaded machine. Every wait has a generous limit (ESPERA seconds, 30 by
# default) and returns false when it passes; the caller decides what failing means.
ESPERA=${ESPERA:-30}

# esperar COMMAND...: runs COMMAND every 0.1 s until it succeeds.
esperar() {
  local fin=$((SECONDS + ESPERA))
  until "$@"; do
    [ $SECONDS -ge $fin ] && return 1
    sleep 0.1
  done
}
# pixel FILE X Y R G B: the pixel is that colour within 3 per channel.
pixel() {
  local v r g b d
  v=$(convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)] %[fx:int(255*p{$2,$3}.g+0.5)] %[fx:int(255*p{$2,$3}.b+0.5)]" info:) || return 1
  read -r r g b <<<"$v"
  for d in $((r - $4)) $((g - $5)) $((b - $6)); do [ "${d#-}" -le 3 ] || return 1; done
}
# captura_hasta WINDOW FILE CHECK...: captures WINDOW into FILE until `CHECK... FILE`
# succeeds (FILE is passed last); the file holds the last capture either way.
captura_hasta() {
  local win=$1 file=$2
  shift 2
  _captura_y() { import -window "$win" "$file" 2>/dev/null && "$@" "$file"; }
  esperar _captura_y "$@"
}
# Conditions for captura_hasta, the capture last.
# pixel_es X Y R G B FILE, pixel_no_es X Y R G B FILE.
pixel_es() { pixel "$6" "$1" "$2" "$3" "$4" "$5"; }
pixel_no_es() { ! pixel "$6" "$1" "$2" "$3" "$4" "$5"; }
# igual_a REF MAX_AE FILE: FILE differs from REF in at most MAX_AE pixels (fuzz 2%).
igual_a() {
  local d
  d=$(compare -metric AE -fuzz "${FUZZ:-2%}" "$1" "$3" null: 2>&1)
  [ "$d" -le "$2" ] 2>/dev/null
}
# mas_colores N FILE: FILE holds more than N distinct colours.
mas_colores() { [ "$(convert "$2" -format %k info:)" -gt "$1" ]; }
# lineas FILE REGEX: the number of lines of FILE matching the extended REGEX.
lineas() { grep -cE "$2" "$1" 2>/dev/null; }
# hay_lineas FILE REGEX N: FILE has at least N lines matching REGEX.
hay_lineas() { [ "$(lineas "$1" "$2")" -ge "$3" ]; }

# Rest marks of a demo started with --log-reposo: each "reposo <µs>" line says that the
# event-loop pass which began at that wall-clock instant (µs since the epoch) took every
# input queued for the window by then, presented the frames it asked for and left no timer.
# An xdotool command has its input queued for the window when it returns (it ends with a
# round trip to the server), so a rest mark from a pass that began afterwards means the
# demo handled that input and shows the result: no guessing how long a loaded machine takes.
# SIGUSR1 makes the demo run a pass even when the input woke nothing (a demo already at
# rest, a move to where the pointer is).
# ahora_us: the wall clock now, in the marks' unit (bash's own clock, no process started).
ahora_us() { local t=$EPOCHREALTIME; echo "${t//[!0-9]/}"; }
# reposo_tras LOG T: LOG has a rest mark of a pass that began after T.
reposo_tras() { awk -v t="$2" '$1 == "reposo" && $2 + 0 > t + 0 { f = 1 } END { exit !f }' "$1"; }
# asentar LOG PID: waits until the demo PID, writing LOG, came to rest after everything
# sent before the call (false after ESPERA seconds). It is poked at once and then every
# second, in case a poke came before the demo could take it.
asentar() {
  local t i=0 fin=$((SECONDS + ESPERA))
  t=$(ahora_us)
  while :; do
    [ $((i % 10)) -eq 0 ] && kill -USR1 "$2" 2>/dev/null
    reposo_tras "$1" "$t" && return 0
    [ $SECONDS -ge $fin ] && return 1
    sleep 0.1
    i=$((i + 1))
  done
}
