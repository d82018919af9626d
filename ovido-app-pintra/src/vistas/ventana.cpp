// The window's view tree.

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"

namespace ovido_app_pintra {

// Rebuilds the whole tree from the model on each call. The body holds the sidebar, the level view
// and the batches panel, and sits between the two top bands and the footer.
pintra_compositor::View<Msg> Visor::view(const Modelo& m) {
  using V = pintra_compositor::View<Msg>;
  const Tema t = Modelo::tema();
  std::vector<V> cuerpo;
  cuerpo.push_back(sidebar::panel(m, t));
  cuerpo.push_back(niveles::vista(m, t));
  cuerpo.push_back(tandas::panel(m, t));
  std::vector<V> raiz;
  raiz.push_back(chrome::barra(m, t));
  raiz.push_back(chrome::encabezado(m, t));
  // Grows into whatever height the bands above and below leave.
  raiz.push_back(V().width(V::pct(100)).height(V::px(0)).grow(1).shrink(1).children(std::move(cuerpo)));
  raiz.push_back(chrome::pie(m, t));
  // Present only when chrome returns one. It goes in as the last child, after the footer.
  if (auto o = chrome::overlay_disposicion(m, t)) raiz.push_back(std::move(*o));
  // The minimum sizes keep the root from being laid out smaller than kAnchoMinimo by kAltoMinimo.
  return V()
      .column()
      .width(V::pct(100))
      .height(V::pct(100))
      .min_width(V::px(kAnchoMinimo))
      .min_height(V::px(kAltoMinimo))
      .grow(0)
      .fill_color(t.color(0))
      .children(std::move(raiz));
}

// No separate overlay tree: the layout overlay is already a child of the root built in view.
std::optional<pintra_compositor::View<Msg>> Visor::view_overlay(const Modelo&) { return std::nullopt; }

}  // namespace ovido_app_pintra
