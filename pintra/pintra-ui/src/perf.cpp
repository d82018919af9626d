// The frame profiler's statistics and report line.
#include "pintra_ui/perf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pintra_compositor/cache.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui::alloc {
// linea_reporte reads this total only to learn whether allocations were counted at all; the
// printed figures come from the samples.
std::atomic<std::uint64_t> ASIGNACIONES{0};
std::atomic<std::uint64_t> LIBERACIONES{0};
std::atomic<std::uint64_t> BYTES{0};
}  // namespace pintra_ui::alloc

namespace pintra_ui::eventloop::perf {

// Running totals. A report prints only their growth since the preceding one, through desde_previo.
std::atomic<std::uint64_t> RETENIDOS{0};
std::atomic<std::uint64_t> OCLUIDOS{0};

namespace {
std::atomic<std::uint64_t> tam_view{0};
std::atomic<std::uint64_t> censo_nodos{0};
std::atomic<std::uint64_t> censo_rare{0};
std::atomic<std::uint64_t> previo_retenidos{0};
std::atomic<std::uint64_t> previo_ocluidos{0};
// Each thread fills its own window of samples, so submit_con needs no lock here.
thread_local std::vector<FrameSample> buf_perf;
// Per thread as well: CronometroOtros and tomar_otros must run on the same thread to see the same
// sum.
thread_local double otros_us = 0;
thread_local std::uint64_t cuadros_hint = 0;

template <class F>
std::vector<double> serie(std::span<const FrameSample> s, F f) {
  std::vector<double> v;
  v.reserve(s.size());
  for (const auto& x : s) v.push_back(static_cast<double>(f(x)));
  return v;
}

// Formats twice: the first snprintf only measures, the second writes into a string of that size,
// its terminator landing in the string's own null slot. The arguments go through C varargs, so
// each must match its specifier; hence the casts for %llu and the c_str() calls at the callers.
template <class... A>
std::string formato(const char* fmt, A... a) {
  int n = std::snprintf(nullptr, 0, fmt, a...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, a...);
  return out;
}

// Returns the growth since the last call and moves the baseline in the same atomic step: with 40
// stored and 55 now it gives 15 and stores 55. A counter that went backwards gives 0 instead of
// wrapping.
std::uint64_t desde_previo(std::atomic<std::uint64_t>& previo, std::uint64_t ahora) {
  std::uint64_t antes = previo.exchange(ahora);
  return ahora > antes ? ahora - antes : 0;
}
}  // namespace

void set_tam_view(std::uint64_t bytes) { tam_view = bytes; }
void set_censo(std::uint64_t nodos, std::uint64_t con_rare) {
  censo_nodos = nodos;
  censo_rare = con_rare;
}

double media(std::span<const double> v) {
  // An empty series gives 0, which avoids 0/0 and a NaN in the report.
  if (v.empty()) return 0;
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Takes the vector by value because it sorts it. The index is floor(0.95 * size): 100 samples pick
// index 95, while 10 samples pick index 9, the largest. As NaN sorts last, one NaN among 10
// samples becomes the result.
double p95(std::vector<double> v) {
  if (v.empty()) return 0;
  // NaN sorts after every number and equal to another NaN: a strict weak order.
  std::stable_sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  auto i = std::min(v.size() - 1, static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(v.size()))));
  return v[i];
}

// Building the line has a side effect: it moves the baselines of the retained and occluded
// counters, so a second call straight after reports no growth for them.
std::string linea_reporte(std::span<const FrameSample> s) {
  if (s.empty()) return {};
  const std::size_t n = s.size();
  std::uint64_t nodes = 0;
  // The node count shown is the largest of the window, not a mean.
  for (const auto& x : s) nodes = std::max(nodes, x.nodos);
  auto mp = [&](auto f) {
    auto v = serie(s, f);
    return std::pair{media(v), p95(v)};
  };
  auto m = [&](auto f) { return media(serie(s, f)); };
  auto total = mp([](const FrameSample& x) { return x.total_us; });
  auto view = mp([](const FrameSample& x) { return x.view_us; });
  auto mount = mp([](const FrameSample& x) { return x.mount_us; });
  auto layout = mp([](const FrameSample& x) { return x.layout_us; });
  auto paint = mp([](const FrameSample& x) { return x.paint_us; });
  auto raster = mp([](const FrameSample& x) { return x.raster_us; });
  auto gpu = mp([](const FrameSample& x) { return x.gpu_us; });
  auto present = mp([](const FrameSample& x) { return x.present_us; });
  auto acquire = mp([](const FrameSample& x) { return x.acquire_us; });
  auto entre = mp([](const FrameSample& x) { return x.entre_us; });
  double otros = m([](const FrameSample& x) { return x.otros_us; });
  // Idle time is the gap between frames less the time spent on events, held at 0 when the events
  // exceed the gap.
  double ocio = std::max(entre.first - otros, 0.0);
  // Mean wall time per frame in microseconds. Means of 10000 between frames, 667 acquiring and
  // 6000 in total give 16667, printed as 60.0 fps.
  double pared = entre.first + acquire.first + total.first;
  double fps = pared > 0 ? 1'000'000.0 / pared : 0.0;

  // The samples carry running totals, so the window's share is last minus first. A single sample
  // gives 0 for both, and the segment is left out.
  std::uint64_t hits = s.back().boundary_hits - s.front().boundary_hits;
  std::uint64_t miss = s.back().boundary_miss - s.front().boundary_miss;
  std::string boundary;
  if (hits + miss != 0) boundary = formato(" | boundary %llu hits / %llu miss", (unsigned long long)hits, (unsigned long long)miss);

  std::size_t salteados = 0, lreuso = 0, mrecic = 0, lrecic = 0, over_hits = 0;
  for (const auto& x : s) {
    salteados += x.salteado;
    lreuso += x.layout_reuso;
    mrecic += x.mount_reciclo;
    lrecic += x.layout_reciclo;
    over_hits += x.over_cache_hit;
  }
  std::uint64_t retenidos = desde_previo(previo_retenidos, RETENIDOS.load());
  std::uint64_t tapados = desde_previo(previo_ocluidos, OCLUIDOS.load());
  std::string skipped;
  if (salteados != 0 || retenidos > 0 || tapados > 0)
    skipped = formato(" | salteados %zu/%zu retenidos %llu tapados %llu", salteados, n, (unsigned long long)retenidos,
                      (unsigned long long)tapados);

  double op = m([](const FrameSample& x) { return x.over_paint_us; });
  double ot = m([](const FrameSample& x) { return x.over_tex_us; });
  double orr = m([](const FrameSample& x) { return x.over_raster_us; });
  double sub = m([](const FrameSample& x) { return x.submit_us; });
  std::string over;
  // All four are means of the window; the segment appears only when their sum is above zero.
  if (op + ot + orr + sub > 0)
    over = formato(" | over-paint %.0f over-tex %.0f over-raster %.0f over-cache %zu/%zu submit %.0f", op, ot, orr,
                   over_hits, n, sub);

  std::string asign;
  // A total of zero is read as counting being switched off, so the line says so instead of
  // printing zeros.
  if (alloc::ASIGNACIONES.load(std::memory_order_relaxed) == 0) {
    asign = " | alloc n/a (--features pintra-ui/perf-alloc)";
  } else {
    auto an = mp([](const FrameSample& x) { return x.alloc_n; });
    double kb = m([](const FrameSample& x) { return x.alloc_bytes; }) / 1024.0;
    double vn = m([](const FrameSample& x) { return x.alloc_view_n; });
    double vk = m([](const FrameSample& x) { return x.alloc_view_bytes; }) / 1024.0;
    double mn = m([](const FrameSample& x) { return x.alloc_mount_n; });
    double mk = m([](const FrameSample& x) { return x.alloc_mount_bytes; }) / 1024.0;
    double ln = m([](const FrameSample& x) { return x.alloc_layout_n; });
    double lk = m([](const FrameSample& x) { return x.alloc_layout_bytes; }) / 1024.0;
    double pn = m([](const FrameSample& x) { return x.alloc_paint_n; });
    double pk = m([](const FrameSample& x) { return x.alloc_paint_bytes; }) / 1024.0;
    // The last pair is what the four phases don't explain: a mean of 100 allocations with 40, 20,
    // 15 and 10 in the phases leaves 15. It is held at 0 so that a phase sum above the total can't
    // print a negative rest.
    asign = formato(" | alloc %.0f/%.0f (%.0f KB) [view %.0f\xc2\xb7%.0fK mount %.0f\xc2\xb7%.0fK layout %.0f\xc2\xb7%.0fK paint "
                    "%.0f\xc2\xb7%.0fK resto %.0f\xc2\xb7%.0fK]",
                    an.first, an.second, kb, vn, vk, mn, mk, ln, lk, pn, pk, std::max(an.first - vn - mn - ln - pn, 0.0),
                    std::max(kb - vk - mk - lk - pk, 0.0));
  }

  std::string rare;
  // With no census yet the segment stays empty, which also keeps the division below away from
  // zero.
  if (auto cn = censo_nodos.load(); cn != 0) {
    auto cr = censo_rare.load();
    rare = formato(" rare=%llu/%llu(%.0f%%)", (unsigned long long)cr, (unsigned long long)cn,
                   static_cast<double>(cr) / static_cast<double>(cn) * 100.0);
  }

  return formato(
             "[pintra-perf] n=%zu nodes=%llu View=%lluB%s | total %.0f/%.0f | view %.0f/%.0f mount %.0f/%.0f layout "
             "%.0f/%.0f paint %.0f/%.0f raster %.0f/%.0f gpu %.0f/%.0f present %.0f/%.0f \xc2\xb5s (media/p95) | pared "
             "%.0f = entre %.0f/%.0f (eventos %.0f + ocio %.0f) + acquire %.0f/%.0f + total %.0f \xe2\x87\x92 %.1f fps | "
             "layout-reuso %zu/%zu mount-reciclo %zu/%zu layout-reciclo %zu/%zu",
             n, (unsigned long long)nodes, (unsigned long long)tam_view.load(), rare.c_str(), total.first, total.second,
             view.first, view.second, mount.first, mount.second, layout.first, layout.second, paint.first, paint.second,
             raster.first, raster.second, gpu.first, gpu.second, present.first, present.second, pared, entre.first,
             entre.second, otros, ocio, acquire.first, acquire.second, total.first, fps, lreuso, n, mrecic, n, lrecic, n) +
         skipped + boundary + over + asign;
}

void report(std::span<const FrameSample> s) {
  if (s.empty()) return;
  pintra_hal::aviso::escribir(linea_reporte(s));
}

// No interval means profiling is off and the sample is dropped. With 60, the 60th sample triggers
// the report and empties the buffer, so windows don't overlap; 0 or 1 reports on each sample.
void submit_con(std::optional<std::uint64_t> interval, FrameSample s) {
  if (!interval) return;
  buf_perf.push_back(s);
  if (buf_perf.size() >= *interval) {
    report(buf_perf);
    buf_perf.clear();
  }
}

void submit(FrameSample s) { submit_con(interval(), s); }

// Reads and clears, so each caller gets only the time gathered since the previous call.
double tomar_otros() {
  const double v = otros_us;
  otros_us = 0;
  return v;
}

// When off, the clock isn't read and the empty start time makes the destructor add nothing.
CronometroOtros::CronometroOtros(bool on) {
  if (on) inicio_ = std::chrono::steady_clock::now();
}
CronometroOtros::~CronometroOtros() {
  // Adds rather than assigns: several timers between two tomar_otros calls sum up, and nested ones
  // count their shared time twice.
  if (inicio_) otros_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - *inicio_).count();
}

void reportar_boundaries_con(std::optional<std::uint64_t> n,
                             std::span<const pintra_compositor::sugerencia::SugerenciaBoundary> s, std::FILE* out) {
  if (!n) return;
  // Lets one call in n through. With n = 3, two calls raise the counter to 2 and the third passes;
  // 0 and 1 let each call through.
  if (cuadros_hint + 1 < *n) {
    ++cuadros_hint;
    return;
  }
  // Reset before the empty check, so an empty list still uses up its turn and the next hint waits
  // a full period.
  cuadros_hint = 0;
  if (s.empty()) return;
  std::uint64_t nodos = 0;
  for (const auto& x : s) nodos += x.nodes;
  std::string t = formato("[pintra] %zu sub\xc3\xa1rbol(es) quieto(s), %llu nodos que se repintan de gusto \xe2\x80\x94 "
                          "poneles .repaint_boundary(clave):\n",
                          s.size(), static_cast<unsigned long long>(nodos));
  for (const auto& x : s) t += pintra_compositor::sugerencia::describir(x) + "\n";
  std::fputs(t.c_str(), out);
  std::fflush(out);
}

void reportar_boundaries(std::span<const pintra_compositor::sugerencia::SugerenciaBoundary> s) {
  reportar_boundaries_con(boundary_hint(), s, stdout);
}

}  // namespace pintra_ui::eventloop::perf
