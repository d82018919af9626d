#!/usr/bin/env bash
# Installs what the build needs: the Debian packages of deps/apt-packages.txt that are
# missing, then the npm source packages pinned by package-lock.json. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# A line is "PACKAGE" or "PACKAGE if-no COMMAND" (wanted only when COMMAND is absent,
# e.g. npm, which some Node.js builds already carry).
want=()
while read -r pkg cond cmd _; do
  pkg=${pkg%%#*}
  [ -n "$pkg" ] || continue
  if [ "${cond:-}" = "if-no" ] && command -v "$cmd" >/dev/null 2>&1; then continue; fi
  want+=("$pkg")
done < deps/apt-packages.txt

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages (grammars, the parser runtime) from the committed lockfile; scripts never run.
if [ -f package-lock.json ]; then
  stamp=node_modules/.setup-stamp
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    echo "setup: npm ci"
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    touch "$stamp"
  fi
fi
