// The frame stages that need no message type: animations on the mounted tree, exits and
// ghosts, and the GPU passes' entry points.
#include "pintra_ui/etapas.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_ui::etapas {

namespace {
// Ends the process when an invariant is broken; it does not return, so callers may rely on the
// checked condition afterwards.
[[noreturn]] void parar(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}
}  // namespace

// Reconciles the animations first and the heroes second, reindexing the tree after each so that
// the next step works on current indices.
bool animaciones_en_curso(Arbol& mounted, const pintra_layout::ComputedLayout& layout, EtapasMarco& e,
                          pintra_base::Instant now) {
  const bool a = e.anims.reconcile(mounted.list_mut(), now);
  mounted.reindexar();
  e.anims.prepare_underlays(mounted.list_mut(), now);
  // Kept in a local instead of being written into the return expression, where || would skip this
  // reconcile whenever the first one reported true.
  const bool h = e.heroes.reconcile(mounted.list_mut(), layout, now);
  mounted.reindexar();
  return a || h;
}

// Paints each exiting subtree into a scene of its own and stores it under its key, then replays
// the ghosts into the frame's scene. The replay comes last so that it finds the fragments stored
// in this same frame.
void salidas_y_fantasmas(pintra_raster::Scene& scene, Arbol& mounted, const pintra_layout::ComputedLayout& layout,
                         pintra_text::Typesetter& ts, EtapasMarco& e, pintra_base::Instant now, std::uint32_t w,
                         std::uint32_t h) {
  namespace anim = pintra_compositor::anim;
  const auto nodes = mounted.list_mut();
  for (const auto& le : anim::AnimRegistry::live_exit_nodes(mounted.list())) {
    auto& node = nodes[le.index];
    // The animation is dereferenced when the fragment is stored, so an exit node without one stops
    // the program here.
    if (!node.anim) parar("nodo exit lleva anim");
    float cx = 0, cy = 0;
    // The centre of the node's box: x 10 and width 40 give cx 30. A node without a computed layout
    // keeps the centre at (0, 0).
    if (auto r = layout.get(node.layout_node)) {
      cx = r->x + r->width / 2;
      cy = r->y + r->height / 2;
    }
    // Taken out while the subtree is painted, so the stored fragment does not contain the
    // underlay, and put back right after.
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

// The input holds pointers to the caller's layout, device, queue, target and typesetter, so these
// must stay alive until correr returns.
pases::ResultadoPases pases_gpu(EtapasMarco& e, pintra_compositor::NodeList mounted,
                                const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                                std::optional<std::size_t> drop, pintra_hal::Hal& hal,
                                const pintra_hal::gpu::TextureView& target, std::uint32_t w, std::uint32_t h,
                                pintra_text::Typesetter& ts, bool medir, std::optional<pases::ArbolPases> overlay) {
  pases::EntradaPases in;
  in.principal = {mounted, &layout, hovered};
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

// Fills in only the trees, the layout and the hovered index; device, target and typesetter keep
// their defaults, so the question can be asked without a GPU.
bool hay_pases_gpu(pintra_compositor::NodeList mounted, const pintra_layout::ComputedLayout& layout,
                   std::optional<std::size_t> hovered, std::optional<pases::ArbolPases> overlay) {
  pases::EntradaPases in;
  in.principal = {mounted, &layout, hovered};
  in.overlay = overlay;
  return pases::hay_pases(in);
}

// Takes the drop target and typesetter besides the trees, but no device or target, since its
// output goes into the scene.
bool over_en_escena(pintra_raster::Scene& scene, pintra_compositor::NodeList mounted,
                    const pintra_layout::ComputedLayout& layout, std::optional<std::size_t> hovered,
                    std::optional<std::size_t> drop, pintra_text::Typesetter& ts,
                    std::optional<pases::ArbolPases> overlay) {
  pases::EntradaPases in;
  in.principal = {mounted, &layout, hovered};
  in.overlay = overlay;
  in.drop_target = drop;
  in.typesetter = &ts;
  return pases::over_en_escena(scene, in);
}

}  // namespace pintra_ui::etapas
