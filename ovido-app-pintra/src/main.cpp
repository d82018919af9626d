// ovido: the viewer. Started in a project folder, it opens the project's history in a
// window; the options of the command line are replayed on the first model.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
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

// The background jobs of the run: counted, so that the end of the program knows whether
// one is still running, and told to stop when the window is gone.
struct Trabajos {
  std::stop_source parar;
  std::mutex mutex;
  std::condition_variable cambio;
  int en_curso = 0;

  // True when every job ended within `plazo` of the stop.
  bool detener(std::chrono::milliseconds plazo) {
    parar.request_stop();
    std::unique_lock lock(mutex);
    return cambio.wait_for(lock, plazo, [&] { return en_curso == 0; });
  }
};

// The runtime's handle lent as the viewer's: background jobs go through its spawn, their
// progress messages through its proxy.
Handle prestado(const pintra_ui::Handle<Msg>& h, const std::shared_ptr<Trabajos>& t) {
  Handle out;
  out.spawn = [h, t](std::function<Msg()> trabajo) {
    {
      std::lock_guard lock(t->mutex);
      ++t->en_curso;
    }
    h.spawn([t, trabajo = std::move(trabajo)]() {
      Msg m = trabajo();
      std::lock_guard lock(t->mutex);
      --t->en_curso;
      t->cambio.notify_all();
      return m;
    });
  };
  if (const auto* p = std::get_if<pintra_ui::Handle<Msg>::Proxy>(&h.kind())) {
    out.avisar = [proxy = p->proxy](Msg m) {
      (void)proxy.send_event(pintra_ui::UserEvent<Msg>{pintra_ui::UserEvent<Msg>::Message{std::move(m)}});
    };
  } else if (const auto* l = std::get_if<pintra_ui::Handle<Msg>::Lifted>(&h.kind())) {
    out.avisar = [sink = l->sink](Msg m) { (*sink)(std::move(m)); };
  }
  out.parar = t->parar.get_token();
  return out;
}

struct Ovido {
  using Model = Modelo;
  using Msg = ovido_app_pintra::Msg;
  std::vector<std::string> args;
  std::shared_ptr<Trabajos> trabajos = std::make_shared<Trabajos>();

  std::string title() const { return std::string(kTitulo); }
  std::pair<std::uint32_t, std::uint32_t> min_size() const { return {kAnchoMinimo, kAltoMinimo}; }
  // The window comes first: the history is read by a job (waited for a moment only), and
  // the open is timed from here to the arrival of what it read (PINTRA_TIMING marks).
  Modelo init(pintra_ui::Handle<Msg>& h) const {
    pintra_ui::eventloop::timing_hito("ovido:abrir");
    Modelo m = Visor::iniciar(prestado(h, trabajos), args);
    if (!m.proyectos.front().pendiente) pintra_ui::eventloop::timing_hito("ovido:abierto");
    return m;
  }
  Modelo update(Modelo m, Msg msg, pintra_ui::Handle<Msg>& h) const {
    const bool esperaba = m.proyectos.front().pendiente;
    Modelo n = Visor::update(std::move(m), std::move(msg), prestado(h, trabajos));
    if (esperaba && !n.proyectos.front().pendiente) pintra_ui::eventloop::timing_hito("ovido:abierto");
    return n;
  }
  pintra_compositor::View<Msg> view(const Modelo& m) const { return Visor::view(m); }
  std::optional<Msg> on_key(const Modelo& m, const pintra_entrada::KeyEvent& k) const {
    return Visor::on_key(m, tecla_de(k));
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ovido app{std::vector<std::string>(argv + 1, argv + argc)};
  pintra_ui::run(app);
  // The window is gone (closed, or SIGTERM / SIGINT). A job waiting for a repository gives
  // up within a tenth of a second; one still walking a long history is not waited for: the
  // process ends without running the destructors of what it may still be using.
  if (!app.trabajos->detener(std::chrono::milliseconds(500))) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
