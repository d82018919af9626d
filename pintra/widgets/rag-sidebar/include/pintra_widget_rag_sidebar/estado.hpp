#pragma once
// The side panel's whole state (one record the application keeps in its model, one per
// panel) and its events. `RagSidebarState::update` is the only place the record changes.
// Plain values; one thread at a time per record.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace pintra_widget_rag_sidebar {

struct RagSidebarState {
  std::optional<std::uint64_t> abierto;  // tooth whose drawer is open; none = closed
  std::optional<std::uint64_t> ultimo;   // last tooth chosen
  std::string busqueda;                  // the drawer's search text
  float ancho = 264.0f;                  // drawer width, kept in 150..680 by `update`
  bool rail_afuera = false;
  bool fijo = false;
  bool autoesconde = false;
  bool dos_pasos = false;
  bool vidrio = false;
  bool opciones_abiertas = false;
  bool retenido = false;
  bool asomado = false;

  // Applies one event (see the variants below); never fails.
  void update(struct RagSidebarMsg e);

  bool operator==(const RagSidebarState&) const = default;
};

inline constexpr float kAnchoMin = 150.0f;
inline constexpr float kAnchoMax = 680.0f;

// The panel's events, in variant-index order.
namespace ev {
struct ToothClicked { std::uint64_t id = 0; bool operator==(const ToothClicked&) const = default; };
struct SetRailAfuera { bool v = false; bool operator==(const SetRailAfuera&) const = default; };
struct SetFijo { bool v = false; bool operator==(const SetFijo&) const = default; };
struct ToggleFijo { bool operator==(const ToggleFijo&) const = default; };
struct SetAutoesconde { bool v = false; bool operator==(const SetAutoesconde&) const = default; };
struct SetDosPasos { bool v = false; bool operator==(const SetDosPasos&) const = default; };
struct SetVidrio { bool v = false; bool operator==(const SetVidrio&) const = default; };
struct Resize { float d = 0; bool operator==(const Resize&) const = default; };
struct ToggleOpciones { bool operator==(const ToggleOpciones&) const = default; };
struct SetRetenido { bool v = false; bool operator==(const SetRetenido&) const = default; };
struct Buscar { std::string texto; bool operator==(const Buscar&) const = default; };
struct Asomar { bool v = false; bool operator==(const Asomar&) const = default; };
struct Salir { bool operator==(const Salir&) const = default; };
}  // namespace ev

struct RagSidebarMsg {
  using Variante = std::variant<ev::ToothClicked, ev::SetRailAfuera, ev::SetFijo, ev::ToggleFijo,
                                ev::SetAutoesconde, ev::SetDosPasos, ev::SetVidrio, ev::Resize,
                                ev::ToggleOpciones, ev::SetRetenido, ev::Buscar, ev::Asomar, ev::Salir>;
  Variante v;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, RagSidebarMsg>)
  RagSidebarMsg(T x) : v(std::move(x)) {}  // NOLINT: implicit from any variant
  static RagSidebarMsg ToothClicked(std::uint64_t id) { return ev::ToothClicked{id}; }

  bool operator==(const RagSidebarMsg&) const = default;
};

}  // namespace pintra_widget_rag_sidebar
