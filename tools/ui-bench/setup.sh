#!/usr/bin/env bash
# Installs the peer toolkits ui-bench compares against, and the X tools its driver uses
# (benchmark only: the product build and CI never need them). Installs only the Debian
# packages that are missing. Safe to run again.
set -euo pipefail

want=(libimgui-dev libstb-dev libsdl2-dev libgl-dev qt6-base-dev libgtk-4-dev pkg-config
      xvfb xdotool x11-utils libgl1-mesa-dri mesa-utils python3)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "ui-bench setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "ui-bench setup: peer toolkits already installed"
fi
