// pintra-demo: a small application on the toolkit's runtime.
//   --scene basic      the scene to show (only "basic" exists so far)
//   --log-msgs         print every delivered message on standard output
// Escape ends the program.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pintra_ui/run.hpp"

namespace {

struct DemoMsg {
  enum class Kind { Tecla, Salir } kind = Kind::Tecla;
  std::string texto;
};

struct DemoModelo {
  std::shared_ptr<pintra_ui::EventLoopProxy<DemoMsg>> proxy;
  int teclas = 0;
};

struct DemoApp {
  using Model = DemoModelo;
  using Msg = DemoMsg;
  std::string escena = "basic";
  bool log_msgs = false;

  std::string title() const { return "pintra-demo \xe2\x80\x94 " + escena; }
  Model init(pintra_ui::Handle<Msg>& h) const {
    Model m;
    if (auto* p = std::get_if<pintra_ui::Handle<Msg>::Proxy>(&h.kind()))
      m.proxy = std::make_shared<pintra_ui::EventLoopProxy<Msg>>(p->proxy);
    return m;
  }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    if (log_msgs) {
      std::printf("msg: %s\n", msg.texto.c_str());
      std::fflush(stdout);
    }
    if (msg.kind == Msg::Kind::Salir && m.proxy) m.proxy->send_event(pintra_ui::UserEvent<Msg>{{pintra_ui::UserEvent<Msg>::Exit{}}});
    ++m.teclas;
    return m;
  }
  pintra_compositor::View<Msg> view(const Model&) const { return {}; }
  std::optional<Msg> on_key(const Model&, const pintra_entrada::KeyEvent& k) const {
    if (k.state != 0) return std::nullopt;
    if (k.key == pintra_entrada::Key::nombrada(pintra_entrada::NamedKey::Escape)) return Msg{Msg::Kind::Salir, "salir"};
    std::string d = k.key.kind == pintra_entrada::Key::Kind::Character
                        ? "Character(" + k.key.text + ")"
                        : "Named(" + std::to_string(static_cast<int>(k.key.named)) + ")";
    d += " text=" + k.text.value_or("-");
    if (k.modifiers.ctrl) d += " ctrl";
    if (k.repeat) d += " repeat";
    return Msg{Msg::Kind::Tecla, "tecla " + d};
  }
};

}  // namespace

int main(int argc, char** argv) {
  DemoApp app;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log-msgs")) {
      app.log_msgs = true;
    } else if (!std::strcmp(argv[i], "--scene") && i + 1 < argc) {
      app.escena = argv[++i];
      if (app.escena != "basic") {
        std::fprintf(stderr, "pintra-demo: escena desconocida: %s\n", app.escena.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "uso: pintra-demo [--scene basic] [--log-msgs]\n");
      return 2;
    }
  }
  pintra_ui::run(app);
  return 0;
}
