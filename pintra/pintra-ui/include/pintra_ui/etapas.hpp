#pragma once
// pintra_ui frame stages around the main pipeline: the registries a window keeps for
// size transitions, keyed animations and shared-element (hero) transitions, all ticked on one frame instant; the capture of exiting nodes and the ghost
// replay; and the frame's GPU passes and over layers with their device-bound state.
//
// Threads: the UI thread only. The clock (when set) must outlive the state; without one the
// frame instant comes from the steady clock.
//
// Sections: latency · state · tree stages · paint stages · GPU stage

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "pintra_base/clock.hpp"
#include "pintra_compositor/anim.hpp"
#include "pintra_compositor/hero.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_ui/arbol.hpp"
#include "pintra_ui/pases.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui {

// ---- input-to-present latency ----------------------------------------------------------------

// With PINTRA_LATENCIA set (any value), one line "[pintra-latencia] us={}" per input event
// whose effect was presented: from the instant the shell's event reached the runtime to the
// instant right after the present of the first frame that shows it. An input is armed by
// the next invalidation of the window's render (a delivered message, a hover, focus or
// selection change); inputs still unarmed when the loop goes idle changed nothing and are
// dropped. The time an event spent in the display server's queue is not included.
class SondaLatencia {
 public:
  static bool activa();
  // Tests switch the probe on without the environment.
  void forzar(bool on) { on_ = on; }
  void entrada(pintra_base::Instant t) {
    if (on_) pendientes_.push_back({t, false});
  }
  void armar() {
    for (auto& p : pendientes_) p.armada = true;
  }
  // `ahora` is the present instant (the steady clock unless a test gives one).
  void presentado(std::optional<pintra_base::Instant> ahora = std::nullopt) {
    if (pendientes_.empty()) return;
    const auto t = ahora.value_or(std::chrono::steady_clock::now());
    std::erase_if(pendientes_, [&](const Pendiente& p) {
      if (!p.armada) return false;
      std::fprintf(stderr, "[pintra-latencia] us=%.0f\n", std::chrono::duration<double, std::micro>(t - p.t).count());
      return true;
    });
  }
  void reposo() {
    std::erase_if(pendientes_, [](const Pendiente& p) { return !p.armada; });
  }
  std::size_t pendientes() const { return pendientes_.size(); }

 private:
  struct Pendiente {
    pintra_base::Instant t;
    bool armada;
  };
  std::vector<Pendiente> pendientes_;
  bool on_ = activa();
};

inline bool SondaLatencia::activa() {
  static const bool on = eventloop::regla_set(std::getenv("PINTRA_LATENCIA"));
  return on;
}

// ---- state ------------------------------------------------------------------------------------

// The registries of one window that know no message type (the memo registry, which holds
// mounted nodes, lives with the application's adapter).
struct EtapasMarco {
  const pintra_base::Clock* reloj = nullptr;
  pintra_compositor::anim::AnimRegistry anims;
  pintra_compositor::anim::SizeAnimRegistry tamanos;
  pintra_compositor::hero::HeroRegistry heroes;
  pases::EstadoPases pases;
  SondaLatencia latencia;

  pintra_base::Instant ahora() const { return reloj ? reloj->now() : std::chrono::steady_clock::now(); }
};

namespace etapas {

// ---- tree stages --------------------------------------------------------------------------------

// Keyed animations, underlays and hero flights on the mounted tree; true while any runs.
bool animaciones_en_curso(Arbol& mounted, const pintra_layout::ComputedLayout& layout, EtapasMarco& e,
                          pintra_base::Instant now);

// ---- paint stages ---------------------------------------------------------------------------------

// Records the picture of every node that may leave (or be replaced) next frame, painted
// without its underlay, then paints the ghosts of nodes already gone over the scene.
void salidas_y_fantasmas(pintra_raster::Scene& scene, Arbol& mounted, const pintra_layout::ComputedLayout& layout,
                         pintra_text::Typesetter& ts, EtapasMarco& e, pintra_base::Instant now, std::uint32_t w,
                         std::uint32_t h);

// ---- GPU stage ----------------------------------------------------------------------------------------

// The frame's GPU passes and over layers on the frame's target (see pases.hpp); `overlay`
// is the application's overlay tree when the frame has one.
pases::ResultadoPases pases_gpu(EtapasMarco& e, pintra_compositor::NodeList mounted,
                                const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                                std::optional<std::size_t> drop, pintra_hal::Hal& hal,
                                const pintra_hal::gpu::TextureView& target, std::uint32_t w, std::uint32_t h,
                                pintra_text::Typesetter& ts, bool medir,
                                std::optional<pases::ArbolPases> overlay = std::nullopt);

// Whether the frame has GPU passes or over layers, its overlay's included (the frame then
// needs the device's views).
bool hay_pases_gpu(pintra_compositor::NodeList mounted, const pintra_layout::ComputedLayout& layout,
                   std::optional<std::size_t> hovered, std::optional<pases::ArbolPases> overlay = std::nullopt);

// Without a device: the over layers painted into `scene` itself (pases::over_en_escena).
bool over_en_escena(pintra_raster::Scene& scene, pintra_compositor::NodeList mounted,
                    const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                    std::optional<std::size_t> drop, pintra_text::Typesetter& ts,
                    std::optional<pases::ArbolPases> overlay = std::nullopt);

// Drops the over-layer scratch texture, its cache and the compositors: objects of a lost device.
inline void soltar_over_layers(EtapasMarco& e) { e.pases.soltar(); }

}  // namespace etapas
}  // namespace pintra_ui
