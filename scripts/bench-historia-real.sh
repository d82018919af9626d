#!/bin/bash
# Importing and opening a real history: clones a git bundle into a temporary folder,
# imports its newest N first-parent versions with corla-fixture, then times the first
# open after the import, an open without the reading cache, and `git log --first-parent
# -N --name-status` on the same clone (medians of R runs for the opens and git log).
#
#   scripts/bench-historia-real.sh BUNDLE [N=300] [R=5]
#
# Needs build/bin/corla-fixture and build/bin/ovido-historia. Prints one table with the
# machine's load; the temporary folder is removed at the end.
set -euo pipefail
bundle=${1:?uso: bench-historia-real.sh BUNDLE [N] [R]}
n=${2:-300}
r=${3:-5}
bin=$(cd "$(dirname "$0")/.." && pwd)/build/bin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git -c advice.detachedHead=false clone -q "$bundle" "$tmp/p"
printf 'una frase de banco\n' > "$tmp/clave"
chmod 600 "$tmp/clave"
"$bin/corla-fixture" init --repo "$tmp/p/.corla" --passphrase-file "$tmp/clave" >/dev/null

ahora() { date +%s.%N; }
dura() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", b - a }'; }
mediana() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

carga_antes=$(cut -d' ' -f1-3 /proc/loadavg)
t0=$(ahora)
"$bin/corla-fixture" import-git --repo "$tmp/p/.corla" --git "$tmp/p" --limit "$n" \
  --passphrase-file "$tmp/clave" >/dev/null
t1=$(ahora)
importacion=$(dura "$t0" "$t1")

abrir() { "$bin/ovido-historia" --proyecto "$tmp/p" > "$tmp/salida" 2>/dev/null; }
t0=$(ahora); abrir; t1=$(ahora)
primera=$(dura "$t0" "$t1")
grep -q $'^# fuente\tcorla' "$tmp/salida" || { echo "la apertura no leyó el repo" >&2; exit 3; }

sin_cache=$(for _ in $(seq "$r"); do
  rm -f "$tmp/p/.corla/cache/historia"
  t0=$(ahora); abrir; t1=$(ahora); dura "$t0" "$t1"
done | mediana)
con_cache=$(for _ in $(seq "$r"); do t0=$(ahora); abrir; t1=$(ahora); dura "$t0" "$t1"; done | mediana)
git_log=$(for _ in $(seq "$r"); do
  t0=$(ahora); git -C "$tmp/p" log --first-parent "-$n" --name-status >/dev/null; t1=$(ahora); dura "$t0" "$t1"
done | mediana)

printf '%s: %s versiones; carga %s al empezar, %s al terminar; %s cpus\n' "$(basename "$bundle")" "$n" \
  "$carga_antes" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
printf '| medida | s |\n|---|---:|\n'
printf '| importación | %.2f |\n' "$importacion"
printf '| primera apertura tras importar | %.3f |\n' "$primera"
printf '| apertura sin la caché de lectura (mediana) | %.3f |\n' "$sin_cache"
printf '| apertura con la caché de lectura (mediana) | %.3f |\n' "$con_cache"
printf '| git log --first-parent -%s --name-status (mediana) | %.3f |\n' "$n" "$git_log"
printf '| sin caché / git log | %.1fx |\n' "$(awk -v a="$sin_cache" -v b="$git_log" 'BEGIN { print a / b }')"
