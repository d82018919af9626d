/*
 * Gathers per-tree counters and, about once a second, turns them into one line on stderr.
 * `reportar_capas` feeds a single process-wide collector with the milliseconds since its own first
 * call. The collector groups reports by node count under a mutex; the call that finds the second
 * elapsed formats the groups, empties them and returns the line to print. No timer runs, so output
 * depends on further calls arriving.
 */
#include "pintra_text/capas.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace pintra_text::capas {

namespace {
bool utf8_valido(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length test must precede the loop below, which reads up to `s[i + n - 1]`.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
}  // namespace

// Unset means off, but an empty value means on, as does "false" or "00"; only exactly "0" is
// refused by value.
bool valor_activa(const char* valor) {
    if (valor == nullptr) return false;
    std::string_view v(valor);
    return utf8_valido(v) && v != "0";
}

bool sonda_capas_activa() {
    static const bool d = valor_activa(std::getenv("PINTRA_DEBUG_CAPAS"));
    return d;
}

std::optional<std::string> InformeCapas::reportar(std::uint64_t prof, std::uint64_t imgs, std::uint64_t con_img,
                                                  std::uint64_t nodos, std::int64_t ahora_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(formas_.begin(), formas_.end(), [&](const Forma& f) { return f.nodos == nodos; });
    if (it != formas_.end()) {
        it->veces += 1;
        it->imgs += imgs;
        it->con_img += con_img;
        it->prof = std::max(it->prof, prof);
    } else {
        formas_.push_back({nodos, 1, imgs, con_img, prof});
    }
    pico_ = std::max(pico_, prof);
    // A gap of 999 ms still waits and 1000 reports; a time earlier than the last report counts as
    // 0. The current call is already counted, so the line has at least one group.
    if (std::max<std::int64_t>(ahora_ms - ultimo_ms_, 0) <= 999) return std::nullopt;
    ultimo_ms_ = ahora_ms;
    // Stable, so groups seen equally often keep the order in which they first appeared.
    std::stable_sort(formas_.begin(), formas_.end(), [](const Forma& a, const Forma& b) { return a.veces > b.veces; });
    std::string filas;
    for (const Forma& f : formas_) {
        if (!filas.empty()) filas += " | ";
        filas += fmt::format("{}n×{} img {}/{} prof {}", f.nodos, f.veces, f.imgs, f.con_img, f.prof);
    }
    // Only the groups restart; `pico_` keeps its maximum across reports.
    formas_.clear();
    return fmt::format("pintra-capas · en 1s por árbol: {} · pico histórico {}", filas, pico_);
}

std::uint64_t InformeCapas::pico() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pico_;
}

void reportar_capas(std::uint64_t prof, std::uint64_t imgs, std::uint64_t con_img, std::uint64_t nodos) {
    static InformeCapas informe;
    static const auto t0 = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (auto linea = informe.reportar(prof, imgs, con_img, nodos, static_cast<std::int64_t>(ms))) {
        std::fprintf(stderr, "%s\n", linea->c_str());
    }
}

}  // namespace pintra_text::capas
