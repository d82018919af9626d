// ovido-historia: prints a history fixture through the history model (developer tool).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fixture.hpp"
#include "informe.hpp"

namespace {
using namespace ovido_core;

constexpr const char* kUso =
    "uso: ovido-historia FIXTURE [ORDEN]\n"
    "  (sin orden)                        resumen: tandas por mes, proyecciones de la raiz, cocambio\n"
    "  proyeccion LENTE [FOCO] [VENTANA] [--pagina N]\n"
    "  conteo NIVEL CLAVE [VENTANA]\n"
    "  miga NIVEL CLAVE\n"
    "  cocambio [FOCO] [VENTANA] [--pagina N]\n"
    "  ventanas [--rango DESDE HASTA]...\n"
    "FOCO:    --foco NIVEL CLAVE            (sin foco: la raiz)\n"
    "VENTANA: --ventana TEXTO | --rango DESDE HASTA | --ultimos DIAS\n";

struct Uso {
  std::string que;
};

struct Opciones {
  std::vector<std::string> posicionales;
  proyeccion::Foco foco;
  std::vector<std::pair<std::string, std::string>> rangos;
};

std::uint64_t numero(const std::string& s) {
  std::size_t usados = 0;
  try {
    const auto v = std::stoull(s, &usados);
    if (usados == s.size() && !s.empty() && s[0] != '-') return v;
  } catch (const std::exception&) {
  }
  throw Uso{"número ilegible «" + s + "»"};
}

nivel::Nivel nivel_de(const std::string& s) {
  if (auto n = nivel::desde(s)) return *n;
  throw Uso{"nivel desconocido «" + s + "» (cuadrante, dominio, crate, archivo, simbolo)"};
}

Opciones leer_opciones(const std::vector<std::string>& args, const tiempo::LineaTiempo& lt) {
  Opciones o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto sig = [&](std::size_t k) -> const std::string& {
      if (i + k >= args.size()) throw Uso{a + " pide " + std::to_string(k) + " valor(es)"};
      return args[i + k];
    };
    if (a == "--foco") {
      o.foco.nivel = nivel_de(sig(1));
      o.foco.clave = sig(2);
      i += 2;
    } else if (a == "--ventana") {
      o.foco.ventana = lt.ventana(sig(1));
      i += 1;
    } else if (a == "--rango") {
      o.rangos.emplace_back(sig(1), sig(2));
      i += 2;
    } else if (a == "--ultimos") {
      o.foco.ventana = tiempo::Ventana::de_tandas(lt.ultimos_dias(numero(sig(1))));
      i += 1;
    } else if (a == "--pagina") {
      o.foco.pagina = numero(sig(1));
      i += 1;
    } else if (a.starts_with("--")) {
      throw Uso{"opción desconocida «" + a + "»"};
    } else {
      o.posicionales.push_back(a);
    }
  }
  return o;
}

// The window of a view command: the last --rango (resolved, or its error), else the
// --ventana / --ultimos one.
std::optional<std::string> aplicar_rango(Opciones& o, const tiempo::LineaTiempo& lt) {
  if (o.rangos.empty()) return std::nullopt;
  if (o.rangos.size() > 1) throw Uso{"una sola --rango por vista"};
  auto r = lt.rango_fechas(o.rangos[0].first, o.rangos[0].second);
  if (!r) return r.error();
  o.foco.ventana = tiempo::Ventana::de_tandas(std::move(*r));
  return std::nullopt;
}

int correr(int argc, char** argv) {
  if (argc < 2) throw Uso{"falta el fixture"};
  const std::string ruta = argv[1];
  std::ifstream in(ruta, std::ios::binary);
  if (!in) {
    std::cerr << "ovido-historia: no se puede leer «" << ruta << "»\n";
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto eventos = ovido_historia::leer_fixture(buf.str());
  if (!eventos) {
    std::cerr << "ovido-historia: " << ruta << ": " << eventos.error() << "\n";
    return 1;
  }
  ovido_historia::Historia h{std::move(*eventos), {}};
  for (const auto& e : h.eventos) h.grafo.ingerir(e);

  std::vector<std::string> args(argv + 2, argv + argc);
  Opciones o = leer_opciones(args, h.grafo.tiempo);
  const auto& p = o.posicionales;
  if (p.empty()) {
    if (!o.rangos.empty() || o.foco.clave) throw Uso{"el resumen no lleva opciones"};
    const std::size_t barra = ruta.find_last_of('/');
    std::cout << ovido_historia::resumen(h, barra == std::string::npos ? ruta : ruta.substr(barra + 1));
    return 0;
  }
  const std::string& orden = p[0];
  auto exigir = [&](std::size_t n) {
    if (p.size() != n + 1) throw Uso{orden + " lleva " + std::to_string(n) + " argumento(s)"};
  };
  if (orden == "ventanas") {
    exigir(0);
    std::cout << ovido_historia::ventanas(h, o.rangos);
    return 0;
  }
  if (auto error = aplicar_rango(o, h.grafo.tiempo)) {
    std::cerr << "ovido-historia: " << *error << "\n";
    return 1;
  }
  if (orden == "proyeccion") {
    exigir(1);
    std::optional<proyeccion::Lente> l;
    for (auto x : {proyeccion::Lente::Estructura, proyeccion::Lente::Cambio, proyeccion::Lente::Salud}) {
      if (proyeccion::nombre(x) == p[1]) l = x;
    }
    if (!l) throw Uso{"lente desconocida «" + p[1] + "» (estructura, cambio, salud)"};
    std::cout << ovido_historia::proyeccion(h, *l, o.foco);
  } else if (orden == "conteo") {
    exigir(2);
    std::cout << ovido_historia::conteo(h, nivel_de(p[1]), p[2], o.foco.ventana);
  } else if (orden == "miga") {
    exigir(2);
    std::cout << ovido_historia::miga(h, nivel_de(p[1]), p[2]);
  } else if (orden == "cocambio") {
    exigir(0);
    std::cout << ovido_historia::cocambio(h, o.foco);
  } else {
    throw Uso{"orden desconocida «" + orden + "»"};
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return correr(argc, argv);
  } catch (const Uso& u) {
    std::cerr << "ovido-historia: " << u.que << "\n" << kUso;
    return 2;
  }
}
