#!/usr/bin/env bash
# Installs the peer engines kardo-bench compares against (benchmark only: the product
# build and CI never need them). Installs only the Debian packages that are missing.
# Safe to run again.
set -euo pipefail

want=(liblmdb-dev librocksdb-dev libleveldb-dev libsqlite3-dev pkg-config)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "kardo-bench setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "kardo-bench setup: peer engines already installed"
fi
