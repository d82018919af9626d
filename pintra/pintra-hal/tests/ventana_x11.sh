#!/bin/sh
# Window surfaces under a private X server: the probe presents frames on Vulkan and on GL and
# reads the window back. Usage: ventana_x11.sh <pintra-gpu-probe>
set -u
probe=$1
# On a private X server (con_xvfb.sh starts it, runs this script again and ends it).
if [ -z "${PINTRA_XVFB_PROPIO:-}" ]; then
  PINTRA_XVFB_PROPIO=1 exec "$(dirname "$0")/con_xvfb.sh" sh "$0" "$@"
fi
fallo=0
for b in vk gl; do
  salida=$(timeout 60 "$probe" --backend "$b" --check-passes --frames 4)
  rc=$?
  echo "$salida"
  [ $rc -eq 0 ] || { echo "backend $b: salida $rc"; fallo=1; }
  # The plain format must win over the sRGB one the driver lists first.
  echo "$salida" | grep -q "ventana: formato Bgra8Unorm" || { echo "backend $b: formato inesperado"; fallo=1; }
  [ "$(echo "$salida" | grep -c "ventana: píxel .*: ok")" -eq 2 ] || { echo "backend $b: colores inesperados"; fallo=1; }
done
exit $fallo
