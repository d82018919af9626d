#!/usr/bin/env bash
# Macro benchmark of pintra-demo on a private Xvfb (software rendering), printed as one JSON
# object: idle CPU over 10 s (the loop must sleep), time from start to the first present,
# resident memory, and the frame profiler's per-phase mean/p95 while the pointer sweeps the
# hover grid of 500 buttons (each move over a new button is one full frame).
# The script starts its own Xvfb under a hard timeout and ends it (and the demo) by PID.
set -u
DEMO=${1:?usage: bench_xvfb.sh path/to/pintra-demo}
source "$(dirname "$0")/xvfb_privado.sh"
arrancar_xvfb 120 || { echo '{"error": "Xvfb did not start"}'; exit 1; }
xdotool mousemove 5 5

PINTRA_TIMING=1 PINTRA_PERF=50 "$DEMO" --scene hover >/dev/null 2>"$TMP/err" &
DEMO_PID=$!
WID=$(timeout 20 xdotool search --sync --onlyvisible --name "^pintra-demo" | head -n1)
[ -n "$WID" ] || { echo '{"error": "no window"}'; exit 1; }
sleep 1
tick=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$DEMO_PID/stat"; }
c0=$(cpu)
sleep 10
c1=$(cpu)
idle_pct=$(awk -v a="$c0" -v b="$c1" -v t="$tick" 'BEGIN { printf "%.2f", (b - a) / t / 10 * 100 }')
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$DEMO_PID/status")
# Sweep: 4 rows of the grid, left to right, one button at a time.
for y in 150 200 250 300; do
  for x in $(seq 60 48 1220); do xdotool mousemove --window "$WID" "$x" "$y"; sleep 0.005; done
done
sleep 0.5
rss_sweep_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$DEMO_PID/status")
xdotool windowfocus --sync "$WID"
xdotool key Escape
for _ in $(seq 100); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
DEMO_PID=""
run=$(grep -o 'run:entrada epoch_ms=[0-9]*' "$TMP/err" | grep -o '[0-9]*$')
pres=$(grep -o 'primer-present epoch_ms=[0-9]*' "$TMP/err" | grep -o '[0-9]*$')
perf=$(grep '^\[pintra-perf\]' "$TMP/err" | tail -n1)
campo() { sed -n "s/.* $1 \([0-9]*\)\/\([0-9]*\).*/\1 \2/p" <<<"$perf"; }
read -r total_m total_p < <(sed -n 's/.*total \([0-9]*\)\/\([0-9]*\) |.*/\1 \2/p' <<<"$perf")
json_fase() { read -r m p < <(campo "$1"); printf '"%s_us": {"mean": %s, "p95": %s}' "$1" "${m:-0}" "${p:-0}"; }
printf '{"idle_cpu_pct": %s, "first_present_ms": %s, "rss_idle_kb": %s, "rss_after_sweep_kb": %s, ' \
  "$idle_pct" "$((pres - run))" "$rss_kb" "$rss_sweep_kb"
printf '"hover_sweep": {"total_us": {"mean": %s, "p95": %s}, %s, %s, %s, %s, %s, %s}}\n' "${total_m:-0}" "${total_p:-0}" \
  "$(json_fase view)" "$(json_fase mount)" "$(json_fase layout)" "$(json_fase paint)" "$(json_fase raster)" \
  "$(json_fase present)"
