// ovido: the viewer. Started in a project folder, it opens the project's history in a
// window; the options of the command line are replayed on the first model.
#include <string>
#include <vector>

#include "ovido_app_pintra/visor.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_entrada/teclas.hpp"
#include "pintra_ui/run.hpp"
#include "pintra_ui/switches.hpp"

namespace {
using namespace ovido_app_pintra;

Tecla tecla_de(const pintra_entrada::KeyEvent& k) {
  using pintra_entrada::NamedKey;
  Tecla t;
  t.texto = k.text;
  t.soltada = k.state == 1;
  t.repetida = k.repeat;
  t.mods = k.modifiers.shift || k.modifiers.ctrl || k.modifiers.alt || k.modifiers.meta;
  if (k.key.kind == pintra_entrada::Key::Kind::Character) {
    t.tecla = Nombrada::Caracter;
    t.texto = k.key.text;
    return t;
  }
  switch (k.key.named) {
    case NamedKey::Enter: t.tecla = Nombrada::Enter; break;
    case NamedKey::Escape: t.tecla = Nombrada::Escape; break;
    case NamedKey::Backspace: t.tecla = Nombrada::Backspace; break;
    case NamedKey::Tab: t.tecla = Nombrada::Tab; break;
    case NamedKey::Space: t.tecla = Nombrada::Space; break;
    case NamedKey::Delete: t.tecla = Nombrada::Delete; break;
    case NamedKey::Insert: t.tecla = Nombrada::Insert; break;
    case NamedKey::Home: t.tecla = Nombrada::Home; break;
    case NamedKey::End: t.tecla = Nombrada::End; break;
    case NamedKey::PageUp: t.tecla = Nombrada::PageUp; break;
    case NamedKey::PageDown: t.tecla = Nombrada::PageDown; break;
    case NamedKey::ArrowUp: t.tecla = Nombrada::ArrowUp; break;
    case NamedKey::ArrowDown: t.tecla = Nombrada::ArrowDown; break;
    case NamedKey::ArrowLeft: t.tecla = Nombrada::ArrowLeft; break;
    case NamedKey::ArrowRight: t.tecla = Nombrada::ArrowRight; break;
    default: t.tecla = Nombrada::Otra; break;
  }
  return t;
}

// The runtime's handle lent as the viewer's: background jobs go through its spawn.
Handle prestado(const pintra_ui::Handle<Msg>& h) {
  return Handle{[h](std::function<Msg()> trabajo) { h.spawn(std::move(trabajo)); }};
}

struct Ovido {
  using Model = Modelo;
  using Msg = ovido_app_pintra::Msg;
  std::vector<std::string> args;

  std::string title() const { return std::string(kTitulo); }
  std::pair<std::uint32_t, std::uint32_t> min_size() const { return {kAnchoMinimo, kAltoMinimo}; }
  // The open is timed apart from the window's own start (PINTRA_TIMING marks).
  Modelo init(pintra_ui::Handle<Msg>& h) const {
    pintra_ui::eventloop::timing_hito("ovido:abrir");
    Modelo m = Visor::init(prestado(h), args);
    pintra_ui::eventloop::timing_hito("ovido:abierto");
    return m;
  }
  Modelo update(Modelo m, Msg msg, pintra_ui::Handle<Msg>& h) const {
    return Visor::update(std::move(m), std::move(msg), prestado(h));
  }
  pintra_compositor::View<Msg> view(const Modelo& m) const { return Visor::view(m); }
  std::optional<Msg> on_key(const Modelo& m, const pintra_entrada::KeyEvent& k) const {
    return Visor::on_key(m, tecla_de(k));
  }
};

}  // namespace

int main(int argc, char** argv) {
  pintra_ui::run(Ovido{std::vector<std::string>(argv + 1, argv + argc)});
  return 0;
}
