#!/bin/sh
# Window surfaces under a private X server: the probe presents frames on Vulkan and on GL and
# reads the window back. Usage: ventana_x11.sh <pintra-gpu-probe>
set -u
probe=$1
# A display number of our own, free of other runs.
n=$(( ($$ % 400) + 100 ))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
timeout 60 Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "Xvfb no arrancó"; exit 1; fi
  sleep 0.05
done
fallo=0
for b in vk gl; do
  salida=$(DISPLAY=":$n" timeout 60 "$probe" --backend "$b" --check-passes --frames 4)
  rc=$?
  echo "$salida"
  [ $rc -eq 0 ] || { echo "backend $b: salida $rc"; fallo=1; }
  # The plain format must win over the sRGB one the driver lists first.
  echo "$salida" | grep -q "ventana: formato Bgra8Unorm" || { echo "backend $b: formato inesperado"; fallo=1; }
  [ "$(echo "$salida" | grep -c "ventana: píxel .*: ok")" -eq 2 ] || { echo "backend $b: colores inesperados"; fallo=1; }
done
exit $fallo
