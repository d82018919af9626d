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
