#include "pintra_widget_rag_sidebar/estado.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pintra_widget_rag_sidebar {
namespace {

template <class... F>
struct Casos : F... {
  using F::operator()...;
};
template <class... F>
Casos(F...) -> Casos<F...>;

// Pointer left, or the panel was told to go: a floating or auto-hiding drawer closes
// unless the search field holds it.
void al_salir(RagSidebarState& s) {
  const bool flota = !s.fijo;
  const bool esconde = s.fijo && s.autoesconde;
  if ((flota || esconde) && !s.retenido) s.abierto.reset();
}

}  // namespace

void RagSidebarState::update(RagSidebarMsg e) {
  RagSidebarState& s = *this;
  std::visit(Casos{
                 [&](ev::ToothClicked& t) {
                   s.asomado = true;
                   const bool abierto_t = s.abierto == t.id;
                   if (!s.dos_pasos) {
                     if (abierto_t) {
                       s.abierto.reset();
                       s.ultimo.reset();
                     } else {
                       s.abierto = t.id;
                       s.ultimo = t.id;
                     }
                     return;
                   }
                   if (!abierto_t && (s.abierto.has_value() || s.ultimo == t.id)) {
                     s.abierto = t.id;
                   } else {
                     s.abierto.reset();
                   }
                   s.ultimo = t.id;
                 },
                 [&](ev::SetRailAfuera& x) { s.rail_afuera = x.v; },
                 [&](ev::SetFijo& x) { s.fijo = x.v; },
                 [&](ev::ToggleFijo&) { s.fijo = !s.fijo; },
                 [&](ev::SetAutoesconde& x) {
                   s.autoesconde = x.v;
                   if (x.v) {
                     s.abierto.reset();
                     s.asomado = false;
                   } else {
                     s.asomado = true;
                   }
                 },
                 [&](ev::SetDosPasos& x) { s.dos_pasos = x.v; },
                 [&](ev::SetVidrio& x) { s.vidrio = x.v; },
                 // fmin/fmax: a NaN change (or width) leaves a bound, never a NaN width.
                 [&](ev::Resize& x) { s.ancho = std::fmin(kAnchoMax, std::fmax(kAnchoMin, s.ancho + x.d)); },
                 [&](ev::ToggleOpciones&) { s.opciones_abiertas = !s.opciones_abiertas; },
                 // Releasing comes from the clear button, which also empties the search: otherwise a
                 // search set from outside the panel could never be removed.
                 [&](ev::SetRetenido& x) {
                   s.retenido = x.v;
                   if (!x.v) s.busqueda.clear();
                 },
                 [&](ev::Buscar& x) { s.busqueda = std::move(x.texto); },
                 [&](ev::Asomar& x) {
                   s.asomado = x.v;
                   if (x.v) {
                     if (s.fijo && s.autoesconde && !s.abierto) s.abierto = s.ultimo;
                   } else {
                     al_salir(s);
                   }
                 },
                 [&](ev::Salir&) {
                   s.asomado = false;
                   s.opciones_abiertas = false;
                   al_salir(s);
                 },
             },
             e.v);
}

}  // namespace pintra_widget_rag_sidebar
