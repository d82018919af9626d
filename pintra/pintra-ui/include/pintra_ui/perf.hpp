#pragma once
// pintra_ui::eventloop::perf — the runtime's frame profiler: one FrameSample per full frame
// goes to `submit`; every PINTRA_PERF frames one statistics line is written through the
// diagnostic writer. Also the process-wide counters the line shows and the allocation
// counters of pintra_ui::alloc (fed only when the counting allocator is linked in).
//
// Threads: submit/report/reportar on the UI thread (per-thread buffer); the counters are
// relaxed atomics usable from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pintra_ui::alloc {
extern std::atomic<std::uint64_t> ASIGNACIONES;
extern std::atomic<std::uint64_t> LIBERACIONES;
extern std::atomic<std::uint64_t> BYTES;
}  // namespace pintra_ui::alloc

namespace pintra_compositor::sugerencia {
struct SugerenciaBoundary;
}

namespace pintra_ui::eventloop::perf {

struct FrameSample {
  double view_us = 0, mount_us = 0, layout_us = 0, paint_us = 0, raster_us = 0, gpu_us = 0;
  double over_paint_us = 0, over_tex_us = 0, over_raster_us = 0, submit_us = 0, present_us = 0;
  double acquire_us = 0, entre_us = 0, otros_us = 0, total_us = 0;
  std::uint64_t nodos = 0, boundary_hits = 0, boundary_miss = 0;
  std::uint64_t alloc_n = 0, alloc_view_n = 0, alloc_mount_n = 0, alloc_layout_n = 0, alloc_paint_n = 0;
  std::uint64_t alloc_bytes = 0, alloc_view_bytes = 0, alloc_mount_bytes = 0, alloc_layout_bytes = 0,
                alloc_paint_bytes = 0;
  bool over_cache_hit = false, salteado = false, layout_reuso = false, mount_reciclo = false,
       layout_reciclo = false;
};

extern std::atomic<std::uint64_t> RETENIDOS;  // fast-path frames
extern std::atomic<std::uint64_t> OCLUIDOS;   // frames skipped while occluded

// Repaint-boundary suggestions of one frame: every n-th call (n from PINTRA_BOUNDARY_HINT;
// nothing while it is off) writes them to standard output, a header line and one line per
// suggestion, when there is at least one. Per-thread call counter.
void reportar_boundaries(std::span<const pintra_compositor::sugerencia::SugerenciaBoundary> s);
// The same with an explicit interval (none: off) and stream.
void reportar_boundaries_con(std::optional<std::uint64_t> n,
                             std::span<const pintra_compositor::sugerencia::SugerenciaBoundary> s, std::FILE* out);

// Event handling time (this thread's OTROS): what the stopwatches added since the frame cycle
// last took it, in microseconds. `tomar_otros` returns it and starts again from 0.
double tomar_otros();
// Times one event's handling (window events but redraws, user events, the idle step) into
// OTROS: from construction to destruction when `on` (the performance report is on); reads
// no clock when off.
class CronometroOtros {
 public:
  explicit CronometroOtros(bool on);
  ~CronometroOtros();
  CronometroOtros(const CronometroOtros&) = delete;
  CronometroOtros& operator=(const CronometroOtros&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> inicio_;
};

void set_tam_view(std::uint64_t bytes);
void set_censo(std::uint64_t nodos, std::uint64_t con_rare);

// Mean of a series (0 for none).
double media(std::span<const double> v);
// 95th percentile: element min(n-1, floor(0.95 n)) of the values sorted ascending in a
// total order (NaN after every number), 0 for none. Never an invalid comparator.
double p95(std::vector<double> v);

// The report line for `s` (empty for no samples). Exchanges the PREVIO copies of
// RETENIDOS and OCLUIDOS, so two calls see different "since the previous report" counts.
std::string linea_reporte(std::span<const FrameSample> s);
// Writes linea_reporte through pintra_hal::aviso::escribir (nothing for no samples).
void report(std::span<const FrameSample> s);
// Buffers the sample while `interval` (PINTRA_PERF) is on; reports every n samples.
void submit(FrameSample s);
// The same with an explicit interval (none: off), for callers that read it themselves.
void submit_con(std::optional<std::uint64_t> interval, FrameSample s);

}  // namespace pintra_ui::eventloop::perf
