// pintra-demo: a small application on the toolkit's runtime.
//   --scene basic|hover|list   the scene: three buttons, a grid of 500 hover buttons, or a
//                              list of 5,000 rows scrolled with the wheel
//   --scene a11y               labelled rows, a check box, a search box (escena_a11y.hpp)
//   --scene over-layers|secondaries   see escenas_gpu.hpp
//   --scene drag-drop|nested|text-selection
//                              the input scenes (escenas_entrada.hpp)
//   --scene basic|hover|list|grid|rows
//                              the scene: three buttons, a grid of 500 hover buttons, a
//                              list of 5,000 rows scrolled with the wheel; or the ui-bench
//                              peers' scenes: 25 x 20 labelled buttons filling the window, a
//                              two-column list of 10,000 rows filling it
//   --log-msgs                 print every delivered message on standard output
//   --exit-after-frames N      end after the N-th presented frame
//   --capture-frame N --capture-out F.png
//                              write the N-th frame's pixels (read back before present)
//   --capture-last F.png       write the last presented frame's pixels at exit
//   --bench-log                print "input <ns>" when an input event arrives and
//                              "present <ns> -" after each present (CLOCK_MONOTONIC), and
//                              "renderer pintra <how>" when the window's present path is set
//   --log-reposo               print "reposo <µs>" whenever the event loop comes to rest:
//                              every input queued before that instant (CLOCK_REALTIME, µs
//                              since the epoch, as bash's EPOCHREALTIME) was taken and the
//                              frames it asked for presented; scripts wait on it after input.
//                              SIGUSR1 then makes the loop run one more pass (so a demo
//                              already at rest answers with a fresh mark)
// Escape ends the program.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "escena_a11y.hpp"
#include "escenas_gpu.hpp"
#include "escenas_entrada.hpp"
#include "pintra_ui/marcas.hpp"
#include "pintra_ui/run.hpp"

namespace {

struct DemoMsg {
  enum class Kind { Tecla, Salir, Desplaza, Entrada } kind = Kind::Tecla;
  std::string texto;
  float dy = 0;
  demo_entrada::Mensaje entrada{};  // Entrada: a message of an input scene
};

struct DemoModelo {
  std::shared_ptr<pintra_ui::EventLoopProxy<DemoMsg>> proxy;
  int teclas = 0;
  int primera_fila = 0;  // list scene: the first row shown
  bool todo = true;      // a11y scene: the check box
  bool overlay = false;  // over-layers scene: the overlay view is shown
  demo_entrada::Estado entrada;
};

// The loop's proxy for the rest probe (set once the application has it).
std::mutex g_sonda_mu;
std::shared_ptr<pintra_ui::EventLoopProxy<DemoMsg>> g_sonda_proxy;

constexpr int kFilas = 5000;
constexpr int kFilasBench = 10000;

// The ui-bench peers' row texts: "Row 00042" and a second column that varies in length.
std::string fila_nombre(int r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Row %05d", r);
  return buf;
}
std::string fila_detalle(int r) {
  static const char* const palabras[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
  std::string s = "change ";
  for (int i = 0; i <= r % 5; ++i) {
    s += palabras[(r + i) % 7];
    s += ' ';
  }
  s += std::to_string(r * 7919 % 100000);
  return s;
}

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
    {
      std::lock_guard lock(g_sonda_mu);
      g_sonda_proxy = m.proxy;
    }
    return m;
  }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    if (msg.kind == Msg::Kind::Entrada) {
      m.entrada = demo_entrada::actualizar(std::move(m.entrada), msg.entrada);
      if (auto linea = demo_entrada::describir(msg.entrada, m.entrada); linea && log_msgs) {
        std::printf("msg: %s\n", linea->c_str());
        std::fflush(stdout);
      }
      return m;
    }
    if (log_msgs && msg.kind != Msg::Kind::Desplaza) {
      std::printf("msg: %s\n", msg.texto.c_str());
      std::fflush(stdout);
    }
    if (msg.kind == Msg::Kind::Desplaza) {
      const int filas = escena == "rows" ? kFilasBench : kFilas;
      m.primera_fila = std::clamp(m.primera_fila + int(std::lround(msg.dy * 3)), 0, filas - 1);
      if (log_msgs) {
        std::printf("msg: fila %d\n", m.primera_fila);
        std::fflush(stdout);
      }
      return m;
    }
    if (msg.texto == "alternar") m.todo = !m.todo;
    if (msg.texto == "alternar overlay") m.overlay = !m.overlay;
    if (msg.texto == "cerrar overlay") m.overlay = false;
    if (msg.kind == Msg::Kind::Salir && m.proxy) m.proxy->send_event(pintra_ui::UserEvent<Msg>{{pintra_ui::UserEvent<Msg>::Exit{}}});
    abrir_o_cerrar(m, msg.texto);
    ++m.teclas;
    return m;
  }
  pintra_compositor::View<Msg> view(const Model& m) const {
    using V = pintra_compositor::View<Msg>;
    using C = pintra_compositor::Color;
    const C fondo{0.11f, 0.12f, 0.15f, 1}, texto{0.92f, 0.93f, 0.95f, 1};
    const C tonos[] = {{0.86f, 0.30f, 0.27f, 1}, {0.25f, 0.62f, 0.38f, 1}, {0.24f, 0.47f, 0.85f, 1}};
    const C claro{0.95f, 0.80f, 0.35f, 1};
    auto boton = [&](const C& c, float w, float h, const std::string& nombre) {
      return V{}.width(V::px(w)).height(V::px(h)).fill_color(c).hover(claro).radius_all(w > 60 ? 12 : 4)
          .on_click(Msg{Msg::Kind::Tecla, "click " + nombre})
          .on_pointer_enter(Msg{Msg::Kind::Tecla, "entra " + nombre})
          .on_pointer_leave(Msg{Msg::Kind::Tecla, "sale " + nombre});
    };
    if (escena == "list") return lista(m);
    if (escena == "a11y")
      return pintra_demo::escena_a11y<Msg>(m.todo, [](std::string t) { return Msg{Msg::Kind::Tecla, std::move(t)}; });
    if (escena == "over-layers") return demo::escena_over_layers<Msg>(mensaje);
    if (escena == "secondaries") return demo::escena_secundarias<Msg>(mensaje, m.teclas);
    if (demo_entrada::es_escena(escena))
      return demo_entrada::vista<Msg>(escena, m.entrada, [](demo_entrada::Mensaje e) {
        return Msg{Msg::Kind::Entrada, {}, 0, e};
      });
    if (escena == "rows") return filas_bench(m);
    if (escena == "grid") {
      std::vector<V> filas;
      for (int r = 0; r < 20; ++r) {
        std::vector<V> botones;
        for (int c = 0; c < 25; ++c) {
          const std::string nombre = "B" + std::to_string(r * 25 + c);
          std::vector<V> rotulo;
          rotulo.push_back(V{}.text(nombre, 13, texto));
          // Basis 0: the cells share the row's width equally whatever their label, as the
          // peers' homogeneous grids do.
          botones.push_back(V{}.basis(V::px(0)).grow(1).fill_color(C{0.165f, 0.176f, 0.208f, 1}).hover(C{0.239f, 0.471f, 0.847f, 1})
                                .padding(4, 4, 4, 4).on_click(Msg{Msg::Kind::Tecla, "click " + nombre})
                                .on_pointer_enter(Msg{Msg::Kind::Tecla, "entra " + nombre})
                                .on_pointer_leave(Msg{Msg::Kind::Tecla, "sale " + nombre})
                                .children(std::move(rotulo)));
        }
        filas.push_back(V{}.grow(1).gap(2, 0).children(std::move(botones)));
      }
      return V{}.width(V::pct(100)).height(V::pct(100)).column().gap(0, 2).fill_color(fondo)
          .children(std::move(filas));
    }
    std::vector<V> fila;
    if (escena == "hover") {
      for (int i = 0; i < 500; ++i) fila.push_back(boton(tonos[i % 3], 40, 40, "b" + std::to_string(i)));
    } else {
      const char* nombres[] = {"rojo", "verde", "azul"};
      for (int i = 0; i < 3; ++i) fila.push_back(boton(tonos[i], 160, 100, nombres[i]));
    }
    std::vector<V> hijos;
    hijos.push_back(V{}.text("pintra-demo \xc2\xb7 " + escena, 28, texto));
    hijos.push_back(V{}.text("teclas: " + std::to_string(m.teclas), 16, texto));
    hijos.push_back(V{}.gap(escena == "hover" ? 8 : 24, 8).wrap().children(std::move(fila)));
    return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(40, 40, 40, 40).gap(0, 20).fill_color(fondo)
        .children(std::move(hijos));
  }
  // 5,000 rows of 28 px in a clipped scroller; only the rows in view are built, and the
  // wheel moves the first row by three per notch.
  pintra_compositor::View<Msg> lista(const Model& m) const {
    using V = pintra_compositor::View<Msg>;
    using C = pintra_compositor::Color;
    const C texto{0.92f, 0.93f, 0.95f, 1};
    std::vector<V> filas;
    for (int i = m.primera_fila; i < std::min(kFilas, m.primera_fila + 30); ++i) {
      const float g = i % 2 ? 0.16f : 0.13f;
      std::vector<V> rotulo;
      rotulo.push_back(V{}.text("fila " + std::to_string(i), 14, texto));
      filas.push_back(V{}.height(V::px(28)).shrink(0).padding(12, 12, 4, 4).fill_color(C{g, g, g + 0.03f, 1})
                          .hover(C{0.24f, 0.30f, 0.42f, 1}).children(std::move(rotulo)));
    }
    std::vector<V> hijos;
    hijos.push_back(V{}.text("pintra-demo \xc2\xb7 list", 28, texto));
    hijos.push_back(V{}.column().grow(1).clipped().on_scroll([](float, float dy) -> std::optional<Msg> {
      return Msg{Msg::Kind::Desplaza, {}, dy};
    }).children(std::move(filas)));
    return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(40, 40, 40, 40).gap(0, 20)
        .fill_color(C{0.11f, 0.12f, 0.15f, 1}).children(std::move(hijos));
  }

  // The secondaries scene: its window opens and closes through the loop's proxy.
  static Msg mensaje(std::string t) { return Msg{Msg::Kind::Tecla, std::move(t)}; }
  void abrir_o_cerrar(const Model& m, const std::string& texto) const {
    using U = pintra_ui::UserEvent<Msg>;
    if (!m.proxy) return;
    if (texto == "abrir secundaria")
      m.proxy->send_event(U{typename U::OpenWindow{demo::kClaveSecundaria, "pintra-demo \xe2\x80\x94 secundaria", 400, 300}});
    else if (texto == "cerrar secundaria")
      m.proxy->send_event(U{typename U::CloseWindow{demo::kClaveSecundaria}});
  }
  std::optional<pintra_compositor::View<Msg>> view_overlay(const Model& m) const {
    if (escena != "over-layers" || !m.overlay) return std::nullopt;
    return demo::overlay_demo<Msg>(mensaje);
  }
  pintra_compositor::View<Msg> view_window(const Model& m, std::uint64_t) const {
    return demo::ventana_secundaria<Msg>(mensaje, m.teclas);
  }
  // The peers' list: 10,000 rows of 24 px, two columns, filling the window; only the rows in
  // view are built, and the wheel moves the first row by three per notch.
  pintra_compositor::View<Msg> filas_bench(const Model& m) const {
    using V = pintra_compositor::View<Msg>;
    using C = pintra_compositor::Color;
    const C texto{0.92f, 0.93f, 0.95f, 1};
    std::vector<V> filas;
    for (int i = m.primera_fila; i < std::min(kFilasBench, m.primera_fila + 34); ++i) {
      const float g = i % 2 ? 0.16f : 0.13f;
      std::vector<V> celdas;
      celdas.push_back(V{}.width(V::px(240)).shrink(0).text(fila_nombre(i), 14, texto));
      celdas.push_back(V{}.grow(1).text(fila_detalle(i), 14, texto));
      filas.push_back(V{}.height(V::px(24)).shrink(0).padding(8, 8, 3, 3).fill_color(C{g, g, g + 0.03f, 1})
                          .hover(C{0.24f, 0.30f, 0.42f, 1}).children(std::move(celdas)));
    }
    return V{}.width(V::pct(100)).height(V::pct(100)).column().clipped().fill_color(C{0.11f, 0.12f, 0.15f, 1})
        .on_scroll([](float, float dy) -> std::optional<Msg> { return Msg{Msg::Kind::Desplaza, {}, dy}; })
        .children(std::move(filas));
  }

  std::optional<Msg> on_key(const Model&, const pintra_entrada::KeyEvent& k) const {
    if (k.state != 0) return std::nullopt;
    if (k.key == pintra_entrada::Key::nombrada(pintra_entrada::NamedKey::Escape)) return Msg{Msg::Kind::Salir, "salir"};
    if (escena == "over-layers" && k.key.kind == pintra_entrada::Key::Kind::Character && k.key.text == "o")
      return Msg{Msg::Kind::Tecla, "alternar overlay"};
    std::string d = k.key.kind == pintra_entrada::Key::Kind::Character
                        ? "Character(" + k.key.text + ")"
                        : "Named(" + std::to_string(static_cast<int>(k.key.named)) + ")";
    d += " text=" + k.text.value_or("-");
    if (k.modifiers.ctrl) d += " ctrl";
    if (k.repeat) d += " repeat";
    return Msg{Msg::Kind::Tecla, "tecla " + d};
  }
};

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

// The measuring log (one flushed line per mark; the allocation count is not kept here).
void log_entrada() {
  std::printf("input %llu event\n", static_cast<unsigned long long>(monotonic_ns()));
  std::fflush(stdout);
}
void log_via(const char* como) {
  std::printf("renderer pintra %s\n", como);
  std::fflush(stdout);
}
void log_presente() {
  std::printf("present %llu -\n", static_cast<unsigned long long>(monotonic_ns()));
  std::fflush(stdout);
}

// Rest marks: the instant a pass began (the wall clock, which a script can read too) is
// printed if that pass ends at rest.
std::uint64_t g_pase_us = 0;
void log_pase() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  g_pase_us = std::uint64_t(ts.tv_sec) * 1000000ull + std::uint64_t(ts.tv_nsec) / 1000ull;
}
void log_reposo() {
  std::printf("reposo %llu\n", static_cast<unsigned long long>(g_pase_us));
  std::fflush(stdout);
}

// The rest probe: SIGUSR1, blocked in every thread (the mask is set before any starts),
// is taken by a thread of its own, which wakes the event loop through its proxy; the pass
// that follows prints a rest mark if it ends at rest.
void sonda_reposo() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      std::lock_guard lock(g_sonda_mu);
      if (g_sonda_proxy) g_sonda_proxy->send_event({pintra_ui::UserEvent<DemoMsg>::Wake{}});
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  DemoApp app;
  std::uint64_t salir_tras = 0, capturar = 0;
  std::string captura_salida, captura_ultimo;
  pintra_raster::Pixmap ultimo;
  pintra_ui::marcas::Observador marcas;
  bool sonda = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log-msgs")) {
      app.log_msgs = true;
    } else if (!std::strcmp(argv[i], "--bench-log")) {
      marcas.entrada = log_entrada;
      marcas.presente = log_presente;
      marcas.via = log_via;
    } else if (!std::strcmp(argv[i], "--log-reposo")) {
      marcas.pase = log_pase;
      marcas.reposo = log_reposo;
      if (!sonda) sonda_reposo();
      sonda = true;
    } else if (!std::strcmp(argv[i], "--scene") && i + 1 < argc) {
      app.escena = argv[++i];
      if (app.escena != "basic" && app.escena != "hover" && app.escena != "list" && app.escena != "a11y" &&
          app.escena != "over-layers" && app.escena != "secondaries" && app.escena != "grid" && app.escena != "rows" &&
          !demo_entrada::es_escena(app.escena)) {
        std::fprintf(stderr, "pintra-demo: escena desconocida: %s\n", app.escena.c_str());
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--exit-after-frames") && i + 1 < argc) {
      salir_tras = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--capture-frame") && i + 1 < argc) {
      capturar = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--capture-out") && i + 1 < argc) {
      captura_salida = argv[++i];
    } else if (!std::strcmp(argv[i], "--capture-last") && i + 1 < argc) {
      captura_ultimo = argv[++i];
    } else {
      std::fprintf(stderr,
                   "uso: pintra-demo [--scene basic] [--log-msgs] [--bench-log] [--log-reposo] "
                   "[--exit-after-frames N] [--capture-frame N --capture-out F.png] [--capture-last F.png]\n");
      return 2;
    }
  }
  if ((capturar != 0) != !captura_salida.empty()) {
    std::fprintf(stderr, "pintra-demo: --capture-frame y --capture-out van juntos\n");
    return 2;
  }
  pintra_ui::marcas::instalar(marcas);
  int rc = 0;
  pintra_ui::run(app, [&](std::uint64_t n, const pintra_raster::Pixmap& px) {
    if (n == capturar) {
      std::string err;
      if (!px.write_png(captura_salida, &err)) {
        std::fprintf(stderr, "pintra-demo: no pude escribir %s: %s\n", captura_salida.c_str(), err.c_str());
        rc = 1;
      }
    }
    if (!captura_ultimo.empty()) ultimo = px;
    return salir_tras == 0 || n < salir_tras;
  });
  if (!captura_ultimo.empty()) {
    std::string err;
    if (!ultimo.write_png(captura_ultimo, &err)) {
      std::fprintf(stderr, "pintra-demo: no pude escribir %s: %s\n", captura_ultimo.c_str(), err.c_str());
      rc = 1;
    }
  }
  if (rc) return rc;
  return 0;
}
