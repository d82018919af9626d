#pragma once
// pintra_ui frame stages around the main pipeline: the registries a window keeps for
// memoised subtrees, size transitions, keyed animations and shared-element (hero)
// transitions, all ticked on one frame instant; the capture of exiting nodes and the ghost
// replay; and the frame's GPU passes and over layers with their device-bound state.
//
// Threads: the UI thread only. The clock (when set) must outlive the state; without one the
// frame instant comes from the steady clock.
//
// Sections: state · view stages · tree stages · paint stages · GPU stage

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "pintra_base/clock.hpp"
#include "pintra_compositor/anim.hpp"
#include "pintra_compositor/hero.hpp"
#include "pintra_compositor/memo.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_hal/hal.hpp"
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

template <class Msg>
struct EtapasMarco {
  const pintra_base::Clock* reloj = nullptr;
  pintra_compositor::render::memo::MemoRegistry<Msg> memos;
  pintra_compositor::anim::AnimRegistry anims;
  pintra_compositor::anim::SizeAnimRegistry tamanos;
  pintra_compositor::hero::HeroRegistry heroes;
  pases::EstadoPases pases;
  SondaLatencia latencia;

  pintra_base::Instant ahora() const { return reloj ? reloj->now() : std::chrono::steady_clock::now(); }
};

namespace etapas {

[[noreturn]] inline void parar(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// ---- view stages ------------------------------------------------------------------------------

// Size transitions on the freshly built view; true while one runs.
template <class Msg>
bool transiciones_de_tamano(pintra_compositor::View<Msg>& v, EtapasMarco<Msg>& e, pintra_base::Instant now) {
  return pintra_compositor::anim::reconcile_size_anim(v, e.tamanos, now);
}

template <class Msg>
std::vector<pintra_compositor::render::memo::MemoBuilder<Msg>> tomar_memos(pintra_compositor::View<Msg>& v) {
  std::vector<pintra_compositor::render::memo::MemoBuilder<Msg>> out;
  pintra_compositor::render::memo::take_memo_builders(v, out);
  return out;
}

// ---- tree stages --------------------------------------------------------------------------------

template <class Msg>
void empalmar_memos(pintra_compositor::Mounted<Msg>& mounted, pintra_layout::ComputedLayout& layout,
                    std::vector<pintra_compositor::render::memo::MemoBuilder<Msg>>& builders, EtapasMarco<Msg>& e,
                    pintra_text::Typesetter& ts) {
  if (builders.empty()) return;
  pintra_compositor::render::memo::splice_memos(mounted, layout, builders, builders.size(), e.memos, ts);
}

// Keyed animations, underlays and hero flights on the mounted tree; true while any runs.
template <class Msg>
bool animaciones_en_curso(pintra_compositor::Mounted<Msg>& mounted, const pintra_layout::ComputedLayout& layout,
                          EtapasMarco<Msg>& e, pintra_base::Instant now) {
  const bool a = e.anims.reconcile(mounted, now);
  e.anims.prepare_underlays(pintra_compositor::NodeListMut(mounted.nodes), now);
  const bool h = e.heroes.reconcile(mounted, layout, now);
  return a || h;
}

// ---- paint stages ---------------------------------------------------------------------------------

// Records the picture of every node that may leave (or be replaced) next frame, painted
// without its underlay, then paints the ghosts of nodes already gone over the scene.
template <class Msg>
void salidas_y_fantasmas(pintra_raster::Scene& scene, pintra_compositor::Mounted<Msg>& mounted,
                         const pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& ts, EtapasMarco<Msg>& e,
                         pintra_base::Instant now, std::uint32_t w, std::uint32_t h) {
  namespace anim = pintra_compositor::anim;
  for (const auto& le : anim::AnimRegistry::live_exit_nodes(mounted.list())) {
    auto& node = mounted.nodes[le.index];
    if (!node.anim) parar("nodo exit lleva anim");
    float cx = 0, cy = 0;
    if (auto r = layout.get(node.layout_node)) {
      cx = r->x + r->width / 2;
      cy = r->y + r->height / 2;
    }
    auto underlay = std::move(node.underlay);
    node.underlay.reset();
    auto frag = std::make_shared<pintra_raster::Scene>();
    auto xf = pintra_base::Affine::identity();
    pintra_compositor::render::rango::paint_range(*frag, mounted.list(), layout, ts, std::nullopt, std::nullopt,
                                                  le.index, le.end, xf);
    node.underlay = std::move(underlay);
    e.anims.store_live_exit(le.key, std::move(frag), cx, cy, *node.anim);
  }
  e.anims.replay_ghosts(scene, now, float(w), float(h));
}

// ---- GPU stage ----------------------------------------------------------------------------------------

// The frame's GPU passes and over layers on the frame's target (see pases.hpp); `overlay`
// is the application's overlay tree when the frame has one.
template <class Msg>
pases::ResultadoPases pases_gpu(EtapasMarco<Msg>& e, const pintra_compositor::Mounted<Msg>& mounted,
                                const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                                std::optional<std::size_t> drop, pintra_hal::Hal& hal,
                                const pintra_hal::gpu::TextureView& target, std::uint32_t w, std::uint32_t h,
                                pintra_text::Typesetter& ts, bool medir,
                                std::optional<pases::ArbolPases> overlay = std::nullopt) {
  pases::EntradaPases in;
  in.principal = {mounted.list(), &layout, hovered};
  in.overlay = overlay;
  in.drop_target = drop;
  in.device = &hal.device;
  in.queue = &hal.queue;
  in.target = &target;
  in.width = w;
  in.height = h;
  in.typesetter = &ts;
  in.medir = medir;
  return pases::correr(e.pases, in);
}

// Whether the frame has GPU passes or over layers, its overlay's included (the frame then
// needs the device's views).
template <class Msg>
bool hay_pases_gpu(const pintra_compositor::Mounted<Msg>& mounted, const pintra_layout::ComputedLayout& layout,
                   std::optional<std::size_t> hovered, std::optional<pases::ArbolPases> overlay = std::nullopt) {
  pases::EntradaPases in;
  in.principal = {mounted.list(), &layout, hovered};
  in.overlay = overlay;
  return pases::hay_pases(in);
}

// Without a device: the over layers painted into `scene` itself (pases::over_en_escena).
template <class Msg>
bool over_en_escena(pintra_raster::Scene& scene, const pintra_compositor::Mounted<Msg>& mounted,
                    const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                    std::optional<std::size_t> drop, pintra_text::Typesetter& ts,
                    std::optional<pases::ArbolPases> overlay = std::nullopt) {
  pases::EntradaPases in;
  in.principal = {mounted.list(), &layout, hovered};
  in.overlay = overlay;
  in.drop_target = drop;
  in.typesetter = &ts;
  return pases::over_en_escena(scene, in);
}

// Drops the over-layer scratch texture, its cache and the compositors: objects of a lost device.
template <class Msg>
void soltar_over_layers(EtapasMarco<Msg>& e) {
  e.pases.soltar();
}

}  // namespace etapas
}  // namespace pintra_ui
