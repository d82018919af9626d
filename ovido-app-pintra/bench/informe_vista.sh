#!/usr/bin/env bash
# Writes the report of the window's view per frame (medians of 5 runs) on two cores:
#   ovido-app-pintra/bench/informe_vista.sh build/bin/ovido_app_pintra_bench > informe-vista.txt
set -eu
BENCH=${1:?uso: informe_vista.sh ruta/a/ovido_app_pintra_bench}
echo "# Visor::view per frame, 10,000 batches, both drawers open (medians of 5 runs)"
echo "# cores: 2 of $(nproc) (taskset -c 0,1); $(date -u +%Y-%m-%d)"
echo "# lienzo 0 treemap, 1 by level, 2 node graph; hondo 0 the root, 1 one level down"
taskset -c 0,1 "$BENCH" --benchmark_filter='BM_Vista' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=console 2>/dev/null |
  grep -E '_median' | awk '{printf "%-40s %8s %s\n", $1, $2, $3}'
