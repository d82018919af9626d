// Measure function wiring: the engine's known dimensions and available space converted
// to the text layer's plain values.

#include "pintra_compositor/medicion.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pintra_text/typesetter.hpp"

namespace pintra_compositor::render::medicion {

namespace {
// Max content doubles as the result for a kind outside the switch.
pintra_text::AvailableSpace to_text(const pintra_layout::AvailableSpace& a) {
  switch (a.kind) {
    case pintra_layout::AvailableSpace::Kind::Definite: return pintra_text::AvailableSpace::definite(a.value);
    case pintra_layout::AvailableSpace::Kind::MinContent: return pintra_text::AvailableSpace::min_content();
    case pintra_layout::AvailableSpace::Kind::MaxContent: break;
  }
  return pintra_text::AvailableSpace::max_content();
}
}  // namespace

// A node without a registered text measure takes no space, which is not treated as an error.
pintra_layout::Measured TextMeasurer::operator()(const pintra_layout::KnownDimensions& known,
                                                    const pintra_layout::Size<pintra_layout::AvailableSpace>& available,
                                                    pintra_layout::NodeId id) const {
  auto it = measures.find(id);
  if (it == measures.end()) return pintra_layout::Size<float>{0.0f, 0.0f};
  auto s = pintra_text::measure_text_node(typesetter, it->second, {known.width, known.height}, to_text(available.width),
                                          to_text(available.height));
  return {{s.width, s.height}, s.first_baseline};
}

// Groups calls by node count n, adding up b and c and keeping the greatest a. The call that
// completes the interval is included in the line it returns; afterwards the groups are cleared,
// while pico_ keeps the maximum over all calls.
std::optional<std::string> InformeCapas::reportar(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t n,
                                                  std::uint64_t now_ms) {
  auto it = std::find_if(formas_.begin(), formas_.end(), [n](const Forma& f) { return f.nodos == n; });
  if (it != formas_.end()) {
    ++it->veces;
    it->imagenes += b;
    it->con_imagen += c;
    it->profundidad = std::max(it->profundidad, a);
  } else {
    formas_.push_back({n, 1, b, c, a});
  }
  pico_ = std::max(pico_, a);
  // A clock value behind the last report counts as zero elapsed instead of wrapping to a huge
  // unsigned number.
  const std::uint64_t since = now_ms > ultimo_ms_ ? now_ms - ultimo_ms_ : 0;
  // 999 ms still waits and 1000 ms reports.
  if (since <= 999) return std::nullopt;
  ultimo_ms_ = now_ms;
  // The stable sort keeps groups with equal counts in the order they were first seen.
  std::stable_sort(formas_.begin(), formas_.end(), [](const Forma& x, const Forma& y) { return x.veces > y.veces; });
  std::string rows;
  for (const Forma& f : formas_) {
    // Five values of 20 digits plus 15 bytes of UTF-8 text need 115 bytes and a terminator, so a
    // row fits whole.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%llun×%llu img %llu/%llu prof %llu", static_cast<unsigned long long>(f.nodos),
                  static_cast<unsigned long long>(f.veces), static_cast<unsigned long long>(f.imagenes),
                  static_cast<unsigned long long>(f.con_imagen), static_cast<unsigned long long>(f.profundidad));
    if (!rows.empty()) rows += " | ";
    rows += buf;
  }
  formas_.clear();
  return "pintra-capas · en 1s por árbol: " + rows + " · pico histórico " + std::to_string(pico_);
}

bool sonda_capas_activa() {
  // The environment is read once, on the first call; changing the variable later has no effect in
  // the running process.
  static const bool on = [] {
    const char* v = std::getenv("PINTRA_DEBUG_CAPAS");
    return v != nullptr && std::string(v) != "0";
  }();
  return on;
}

// All threads share one report, so the mutex covers both the accumulation and the write. The clock
// is read under the lock, which keeps the times passed in from running backwards.
void reportar_capas(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t n) {
  static std::mutex mu;
  static InformeCapas informe;
  static const auto t0 = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  if (auto line = informe.reportar(a, b, c, n, static_cast<std::uint64_t>(now.count()))) {
    *line += "\n";
    std::fputs(line->c_str(), stderr);
  }
}

}  // namespace pintra_compositor::render::medicion
