#pragma once
// The application message (23 variants, in this fixed order) and the key event the key
// map reads. Plain values, cloned freely: every payload is deep-copied but a project read
// off the UI thread, whose parts never change and are shared. Any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "ovido_core/nivel.hpp"
#include "pintra_widget_rag_sidebar/estado.hpp"

namespace ovido_app_pintra {

using pintra_widget_rag_sidebar::RagSidebarMsg;
using ovido_core::nivel::Nivel;

namespace proyecto {
struct Proyecto;
}

namespace msg {
struct Lente { std::uint8_t lente = 0; };
struct Enfocar { Nivel nivel = Nivel::Cuadrante; std::string clave; };
struct Miga { std::size_t i = 0; };
struct Afuera {};
struct Ventana { std::size_t i = 0; };
struct Pagina { std::int32_t d = 0; };
struct Detalle {};
struct Desplegar { Nivel nivel = Nivel::Cuadrante; std::string clave; };
struct DesplazarArbol { float dx = 0; float dy = 0; };
struct DesplazarTandas { float dy = 0; };
struct Izq { RagSidebarMsg e; };
struct Der { RagSidebarMsg e; };
struct AbrirOtro {};
struct Abierto { std::optional<std::filesystem::path> carpeta; };
struct CambiarLienzo {};
struct PlegarRaiz {};
struct Mover { float dx = 0; float dy = 0; };
struct Zoom { float d = 0; };
struct Cursor { std::int32_t d = 0; };
struct Entrar {};
struct Nada {};
// An open running off the UI thread (see apertura.hpp): its new status line, then the
// project it read (never null).
struct Avance { std::uint64_t apertura = 0; std::string texto; };
struct Leido { std::uint64_t apertura = 0; std::shared_ptr<const proyecto::Proyecto> proyecto; };
}  // namespace msg

struct Msg {
  using Variante = std::variant<msg::Lente, msg::Enfocar, msg::Miga, msg::Afuera, msg::Ventana, msg::Pagina,
                                msg::Detalle, msg::Desplegar, msg::DesplazarArbol, msg::DesplazarTandas,
                                msg::Izq, msg::Der, msg::AbrirOtro, msg::Abierto, msg::CambiarLienzo,
                                msg::PlegarRaiz, msg::Mover, msg::Zoom, msg::Cursor, msg::Entrar, msg::Nada,
                                msg::Avance, msg::Leido>;
  Variante v;

  Msg() : v(msg::Nada{}) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Msg>)
  Msg(T x) : v(std::move(x)) {}  // NOLINT: implicit from any variant

  // The side panels' event mappers.
  static Msg Izq(RagSidebarMsg e) { return msg::Izq{std::move(e)}; }
  static Msg Der(RagSidebarMsg e) { return msg::Der{std::move(e)}; }

  template <class T>
  const T* si() const { return std::get_if<T>(&v); }
};

// The toolkit's named keys that the key map knows; `Otra` is any other named key and
// `Caracter` a character key (its text is in `Tecla::texto`).
enum class Nombrada : std::uint8_t {
  Caracter, Enter, Escape, Backspace, Tab, Space, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Otra
};

// What `Visor::on_key` reads of a key event; the runtime fills it from its own event.
struct Tecla {
  Nombrada tecla = Nombrada::Caracter;
  std::optional<std::string> texto;
  bool soltada = false;  // a release
  bool repetida = false; // not read
  bool mods = false;     // any modifier held; not read
};

}  // namespace ovido_app_pintra
