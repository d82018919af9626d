// The painter's layer-use probe, switched on by PINTRA_DEBUG_CAPAS: paints are grouped by tree
// size and summarised on standard error at most once a second.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pintra_text::capas {

// Whether a value of PINTRA_DEBUG_CAPAS turns the probe on: set (even empty) and valid UTF-8,
// other than exactly "0". Null = unset.
bool valor_activa(const char* valor);
// Whether PINTRA_DEBUG_CAPAS turns the probe on (read once per process).
bool sonda_capas_activa();

// The report's state; `reportar` is safe from any thread.
class InformeCapas {
public:
    // One painted range: deepest layer nesting, images drawn, nodes with an image, nodes
    // painted; `ahora_ms` = milliseconds since the first report. Returns the line to print
    // (without line end) when more than 999 ms passed since the last printed one.
    std::optional<std::string> reportar(std::uint64_t prof, std::uint64_t imgs, std::uint64_t con_img,
                                        std::uint64_t nodos, std::int64_t ahora_ms);
    std::uint64_t pico() const;

private:
    struct Forma {
        std::uint64_t nodos, veces, imgs, con_img, prof;
    };
    mutable std::mutex mu_;
    std::vector<Forma> formas_;
    std::uint64_t pico_ = 0;
    std::int64_t ultimo_ms_ = 0;
};

// The process-wide report: records the paint and writes the summary line to standard error
// when one is due. Call it only while `sonda_capas_activa()` is true.
void reportar_capas(std::uint64_t prof, std::uint64_t imgs, std::uint64_t con_img, std::uint64_t nodos);

}  // namespace pintra_text::capas
