#!/usr/bin/env bash
# Macro benchmark of pintra-demo on a private Xvfb (software rendering), printed as one JSON
# object. Everything (Xvfb, the demo, xdotool) runs pinned to two cores (PINTRA_BENCH_CPUS,
# default 0,1). Measured: idle CPU over 10 s (the loop must sleep), time from start to the
# first present, resident memory, and for two workloads, sweeping the hover grid of 500
# buttons and wheel-scrolling the 5,000-row list:
#   - the frame profiler's per-phase mean/p95 (PINTRA_PERF) over the last full block of 100
#     frames, and its frames per second (wall time per frame while busy);
#   - input-to-present latency (PINTRA_LATENCIA: from the shell event reaching the runtime to
#     the present that shows it; the time an event waits in the X server is not included);
#   - allocations per frame, when a second demo built with PINTRA_PERF_ALLOC is given.
# Usage: bench_xvfb.sh path/to/pintra-demo [path/to/pintra-demo-built-with-PINTRA_PERF_ALLOC]
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: bench_xvfb.sh path/to/pintra-demo [pintra-demo with PINTRA_PERF_ALLOC]}
DEMO_ALLOC=${2:-}
if [ -z "${PINTRA_BENCH_PINNED:-}" ]; then
  PINTRA_BENCH_PINNED=1 exec taskset -c "${PINTRA_BENCH_CPUS:-0,1}" bash "$0" "$@"
fi
source "$(dirname "$0")/xvfb_privado.sh"
arrancar_xvfb 300 || { echo '{"error": "Xvfb did not start"}'; exit 1; }
xdotool mousemove 5 5

# arrancar DEMO SCENE: starts it with the profiler and the latency probe, waits for the window.
arrancar() {
  PINTRA_TIMING=1 PINTRA_PERF=100 PINTRA_LATENCIA=1 "$1" --scene "$2" >/dev/null 2>"$TMP/err" &
  DEMO_PID=$!
  WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
  [ -n "$WID" ] || { echo '{"error": "no window"}'; exit 1; }
  sleep 1
}
terminar() { terminar_demo >/dev/null 2>&1 || true; }
barrido() {  # 12 rows of the grid, left to right, one button at a time
  for y in $(seq 150 50 700); do
    for x in $(seq 60 48 1220); do xdotool mousemove --window "$WID" "$x" "$y"; sleep 0.005; done
  done
  sleep 0.5
}
desplazamiento() {  # 400 notches, faster than frames can follow
  xdotool mousemove --window "$WID" 400 400
  sleep 0.2
  xdotool click --repeat 400 --delay 4 5
  sleep 0.5
}
# Per-phase figures of the last full profiler block, its fps, and the latency lines.
perf_json() {
  local perf
  perf=$(grep '^\[pintra-perf\]' "$TMP/err" | tail -n1)
  campo() { sed -n "s/.* $1 \([0-9]*\)\/\([0-9]*\).*/\1 \2/p" <<<"$perf"; }
  local tm tp fps out f m p
  read -r tm tp < <(sed -n 's/.*total \([0-9]*\)\/\([0-9]*\) |.*/\1 \2/p' <<<"$perf")
  fps=$(sed -n 's/.*\xe2\x87\x92 \([0-9.]*\) fps.*/\1/p' <<<"$perf")
  out=$(printf '"frames_in_block": %s, "fps": %s, "total_us": {"mean": %s, "p95": %s}' \
    "$(sed -n 's/^\[pintra-perf\] n=\([0-9]*\).*/\1/p' <<<"$perf")" "${fps:-0}" "${tm:-0}" "${tp:-0}")
  for f in view mount layout paint raster gpu present; do
    read -r m p < <(campo "$f")
    out+=$(printf ', "%s_us": {"mean": %s, "p95": %s}' "$f" "${m:-0}" "${p:-0}")
  done
  out+=', "latency_us": '$(grep -o '^\[pintra-latencia\] us=[0-9]*' "$TMP/err" | cut -d= -f2 | sort -n |
    awk '{v[NR] = $1; s += $1} END {
      if (NR == 0) { print "null"; exit }
      i = int(0.95 * NR) + 1; if (i > NR) i = NR
      printf "{\"n\": %d, \"mean\": %.0f, \"p95\": %d, \"max\": %d}", NR, s / NR, v[i], v[NR] }')
  printf '%s' "$out"
}
# Allocations per frame (count and KB, mean/p95 of the last block) from an allocation build.
alloc_json() {
  local perf
  perf=$(grep '^\[pintra-perf\]' "$TMP/err" | tail -n1)
  sed -n 's/.*| alloc \([0-9]*\)\/\([0-9]*\) (\([0-9]*\) KB).*/{"count": {"mean": \1, "p95": \2}, "kb_mean": \3}/p' <<<"$perf"
}

# 1. Idle CPU, first present and memory on the hover grid.
arrancar "$DEMO" hover
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$DEMO_PID/stat"; }
c0=$(cpu)
sleep 10
c1=$(cpu)
idle_pct=$(awk -v a="$c0" -v b="$c1" -v t="$tick" 'BEGIN { printf "%.2f", (b - a) / t / 10 * 100 }')
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$DEMO_PID/status")
run=$(grep -o 'run:entrada epoch_ms=[0-9]*' "$TMP/err" | grep -o '[0-9]*$')
pres=$(grep -o 'primer-present epoch_ms=[0-9]*' "$TMP/err" | grep -o '[0-9]*$')
terminar

# 2. The sweep over the hover grid (a fresh start: no idle gap inside the profiler's blocks).
arrancar "$DEMO" hover
barrido
rss_sweep_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$DEMO_PID/status")
terminar
hover=$(perf_json)

# 3. The 5,000-row list under the wheel.
arrancar "$DEMO" list
desplazamiento
rss_list_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$DEMO_PID/status")
terminar
lista=$(perf_json)

# 4. Allocations per frame, from the allocation build.
hover_alloc=null
lista_alloc=null
if [ -n "$DEMO_ALLOC" ]; then
  arrancar "$DEMO_ALLOC" hover
  barrido
  terminar
  hover_alloc=$(alloc_json)
  arrancar "$DEMO_ALLOC" list
  desplazamiento
  terminar
  lista_alloc=$(alloc_json)
fi

printf '{"cpus": "%s", "idle_cpu_pct": %s, "first_present_ms": %s, "rss_idle_kb": %s, "rss_after_sweep_kb": %s, ' \
  "${PINTRA_BENCH_CPUS:-0,1}" "$idle_pct" "$((pres - run))" "$rss_kb" "$rss_sweep_kb"
printf '"rss_after_scroll_kb": %s, "hover_sweep": {%s, "alloc_per_frame": %s}, ' "$rss_list_kb" "$hover" "${hover_alloc:-null}"
printf '"list_scroll": {%s, "alloc_per_frame": %s}}\n' "$lista" "${lista_alloc:-null}"
