// ovido-captura [--size 1280x800] [--keys 'Down Enter m'] --png OUT [-- VIEWER OPTIONS]
// Paints the viewer's window without a window: the same view, the same fonts (the system's,
// as the window's typesetter finds them), the same mounting, layout and painting pass, at
// the window's inner size.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ovido_app_pintra/visor.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/ventana.hpp"
#include "sonda.hpp"

namespace {
using namespace ovido_app_pintra;

int uso() {
  std::fputs("uso: ovido-captura [--size ANCHOxALTO] [--keys 'Down Enter m'] --png SALIDA [-- OPCIONES]\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string teclas, png;
  int w = 1280, h = 800;
  std::vector<std::string> opciones;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      opciones.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--keys" && i + 1 < args.size()) {
      teclas = args[++i];
    } else if (a == "--png" && i + 1 < args.size()) {
      png = args[++i];
    } else if (a == "--size" && i + 1 < args.size()) {
      if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 8192 || h > 8192) return uso();
    } else {
      return uso();
    }
  }
  if (png.empty()) return uso();
  std::vector<Msg> respuestas;
  Handle hd{[&](std::function<Msg()> trabajo) { respuestas.push_back(trabajo()); }};
  Modelo m = Visor::init(hd, opciones);
  pintra_text::Typesetter ts;
  pintra_raster::Scene escena;
  // The size cells written while painting are read by the next frame's view and update.
  const auto cuadro = [&] {
    escena = pintra_raster::Scene();
    return pintra_widget_prueba::pintar_como_ventana(Visor::view(m), static_cast<float>(w), static_cast<float>(h), ts,
                                                     escena);
  };
  // As in the window: a first frame, then the keys, then frames until the sizes settle.
  bool ok = cuadro();
  std::istringstream in(teclas);
  for (std::string t; in >> t;) {
    if (auto msg = Visor::on_key(m, ovido_probe::tecla_de(t))) m = Visor::update(std::move(m), std::move(*msg), hd);
    ok = ok && cuadro();
  }
  ok = ok && cuadro() && cuadro();
  if (!ok) {
    std::fputs("ovido-captura: layout\n", stderr);
    return 1;
  }
  pintra_raster::CpuRenderer r;
  pintra_raster::Pixmap p(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  const auto fondo = Modelo::tema().color(0);
  if (!r.render(escena, p, pintra_raster::Color{fondo.r, fondo.g, fondo.b, fondo.a}).has_value() || !p.write_png(png)) {
    std::fprintf(stderr, "ovido-captura: no pude escribir %s\n", png.c_str());
    return 1;
  }
  std::printf("%s\n", png.c_str());
  return 0;
}
