// ovido-historia: prints a history through the history model (developer tool), read from a
// tab-separated fixture or, like the viewer does, from a project folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fixture.hpp"
#include "informe.hpp"
#include "ovido_f0/puente.hpp"
#include "proyecto.hpp"

namespace {
using namespace ovido_core;

// Printed on standard error by main after the message of a Uso, together with exit status 2.
constexpr const char* kUso =
    "uso: ovido-historia FIXTURE [ORDEN]\n"
    "     ovido-historia --proyecto DIR [--fuente 0|1|2] [ORDEN]\n"
    "  (sin orden)                        FIXTURE: resumen; --proyecto: eventos\n"
    "  resumen                            tandas por mes, proyecciones de la raiz, cocambio\n"
    "  eventos [--json]                   los eventos leídos, en líneas de fixture o en JSON\n"
    "  proyeccion LENTE [FOCO] [VENTANA] [--pagina N]\n"
    "  conteo NIVEL CLAVE [VENTANA]\n"
    "  miga NIVEL CLAVE\n"
    "  cocambio [FOCO] [VENTANA] [--pagina N]\n"
    "  ventanas [--rango DESDE HASTA]...\n"
    "FOCO:    --foco NIVEL CLAVE            (sin foco: la raiz)\n"
    "VENTANA: --ventana TEXTO | --rango DESDE HASTA | --ultimos DIAS\n"
    "DIR:     una carpeta del proyecto; la raíz es la carpeta más cercana con .git\n"
    "--fuente 0 automática (repo corla con versiones, si no el historial de tandas),\n"
    "         1 historial de tandas, 2 repo corla\n";

// Thrown for a mistake in the command line and caught only in main. A history that cannot be read
// or a date range that does not resolve does not use it: those print their own text and end with
// status 1.
struct Uso {
  std::string que;
};

struct Opciones {
  std::vector<std::string> posicionales;
  proyeccion::Foco foco;
  std::vector<std::pair<std::string, std::string>> rangos;
};

// Accepts a text only when stoull consumes all of it, so "12x" stops at 2 of 3 characters and is
// refused. The check on the first character refuses "-1", which stoull would wrap to
// 18446744073709551615. Empty and overflowing texts make stoull throw, and end in the same Uso.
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

// Needs the time line of a graph that has already ingested its events, because --ventana and
// --ultimos are resolved against it here. Both write foco.ventana, so the later of the two wins.
Opciones leer_opciones(const std::vector<std::string>& args, const tiempo::LineaTiempo& lt) {
  Opciones o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The k-th value after the current flag. With three arguments and --foco at index 1, sig(1)
    // gives args[2] and sig(2) throws, since 1 + 2 reaches the size. Each branch then advances i
    // by the number of values it took, and the loop adds one for the flag itself.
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
      // --proyecto is recognised only as the first argument and --fuente is taken out only in
      // project mode, so anywhere else they end up here.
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
  // Unlike ventanas, a view shows one window, so a second range is a usage error.
  if (o.rangos.size() > 1) throw Uso{"una sola --rango por vista"};
  auto r = lt.rango_fechas(o.rangos[0].first, o.rangos[0].second);
  // A returned value means failure: the caller prints it and ends with status 1. Returning nullopt
  // means the window in `o` is ready.
  if (!r) return r.error();
  o.foco.ventana = tiempo::Ventana::de_tandas(std::move(*r));
  return std::nullopt;
}

// Where the history came from.
struct Origen {
  ovido_historia::Historia h;
  std::string nombre;                                        // for the summary's title
  std::optional<std::filesystem::path> raiz;                 // project mode
  std::optional<ovido_f0::puente::HistoriaLeida> leida;      // project mode, events moved out
};

// Takes "--flag VALUE" out of `args`; the last one wins.
std::optional<std::string> sacar_valor(std::vector<std::string>& args, const std::string& flag) {
  std::optional<std::string> v;
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] != flag) {
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) throw Uso{flag + " pide 1 valor(es)"};
    v = args[i + 1];
    // The index stays where it is, because the erase slides the next argument into its place:
    // "--fuente 1 eventos" becomes "eventos" with i still at 0.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return v;
}

// Removes every occurrence, so repeating the flag is the same as giving it once.
bool sacar_bandera(std::vector<std::string>& args, const std::string& flag) {
  const auto n = std::erase(args, flag);
  return n > 0;
}

// Reads the fixture named by args[0]; on failure prints why and returns no value.
std::optional<Origen> de_fixture(std::vector<std::string>& args) {
  // A copy, because the erase below removes the element it comes from.
  const std::string ruta = args[0];
  args.erase(args.begin());
  std::error_code ec;
  // The overload with an error code does not throw: a path that does not exist gives false and
  // falls through to the open failure below, which is status 1 and not a usage error.
  if (std::filesystem::is_directory(ruta, ec))
    throw Uso{"«" + ruta + "» es una carpeta, no un fixture; para leer un proyecto: --proyecto " + ruta};
  std::ifstream in(ruta, std::ios::binary);
  if (!in) {
    std::cerr << "ovido-historia: no se puede leer «" << ruta << "»\n";
    return std::nullopt;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto eventos = ovido_historia::leer_fixture(buf.str());
  if (!eventos) {
    std::cerr << "ovido-historia: " << ruta << ": " << eventos.error() << "\n";
    return std::nullopt;
  }
  Origen o;
  o.h.eventos = std::move(*eventos);
  // Keeps what follows the last slash: "datos/a.tsv" gives "a.tsv".
  const std::size_t barra = ruta.find_last_of('/');
  o.nombre = barra == std::string::npos ? ruta : ruta.substr(barra + 1);
  return o;
}

// Finds the root and reads the history of the folder after "--proyecto" as the viewer
// does; the bridge's error texts go to standard error as they stand.
std::optional<Origen> de_proyecto(std::vector<std::string>& args) {
  if (args.size() < 2) throw Uso{"--proyecto pide 1 valor(es)"};
  const std::string dir = args[1];
  // With the flag and its folder gone, what remains has the same shape as the arguments after a
  // fixture's name.
  args.erase(args.begin(), args.begin() + 2);
  std::uint8_t fuente = ovido_f0::puente::FUENTE_AUTOMATICA;
  if (auto f = sacar_valor(args, "--fuente")) {
    if (*f != "0" && *f != "1" && *f != "2") throw Uso{"fuente desconocida «" + *f + "» (0, 1, 2)"};
    // The check above leaves exactly one digit, so subtracting '0' gives the number: "2" becomes
    // 2.
    fuente = static_cast<std::uint8_t>((*f)[0] - '0');
  }
  auto raiz = ovido_f0::puente::raiz_del_repo(dir);
  if (!raiz) {
    std::cerr << raiz.error() << "\n";
    return std::nullopt;
  }
  auto leida = ovido_f0::puente::eventos_de(*raiz, fuente);
  if (!leida) {
    std::cerr << leida.error() << "\n";
    return std::nullopt;
  }
  Origen o;
  // The events must leave before `leida` itself is moved below. What stays in o.leida is used for
  // the source and detail texts.
  o.h.eventos = std::move(leida->eventos);
  o.nombre = raiz->filename().string();
  o.raiz = *raiz;
  o.leida = std::move(*leida);
  return o;
}

// Runs one command: read the source, build the graph, parse the options, then print. Returns 0 or
// 1 and lets Uso pass up to main.
int correr(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) throw Uso{"falta el fixture"};
  const bool proyecto = args[0] == "--proyecto";
  std::optional<Origen> origen = proyecto ? de_proyecto(args) : de_fixture(args);
  if (!origen) return 1;
  auto& h = origen->h;
  // Comes before leer_opciones, which resolves windows against the time line this fills.
  h.grafo.ingerir_todos(h.eventos);
  // Taken out first, since leer_opciones would refuse it as an unknown option.
  const bool json = sacar_bandera(args, "--json");

  Opciones o = leer_opciones(args, h.grafo.tiempo);
  const auto& p = o.posicionales;
  const std::string orden = p.empty() ? (proyecto ? "eventos" : "resumen") : p[0];
  // p holds the command as well as its arguments, hence n + 1: "conteo archivo X" has three
  // entries for n = 2. An empty p passes, because both default commands take no arguments.
  auto exigir = [&](std::size_t n) {
    if (!p.empty() && p.size() != n + 1) throw Uso{orden + " lleva " + std::to_string(n) + " argumento(s)"};
  };
  if (json && orden != "eventos") throw Uso{"--json va solo con eventos"};
  // Project mode says where the history came from before anything else.
  const std::string cabeza = proyecto ? ovido_historia::cabecera(*origen->raiz, *origen->leida) : "";
  if (orden == "resumen" || orden == "eventos") {
    exigir(0);
    if (!o.rangos.empty() || o.foco.clave) throw Uso{"el " + orden + " no lleva opciones"};
    if (orden == "resumen") {
      std::cout << cabeza << ovido_historia::resumen(h, origen->nombre);
    } else if (json) {
      // The header lines would not be JSON, so they are left out here; in project mode the object
      // carries the same three texts as fields.
      std::cout << ovido_historia::eventos_json(h.eventos, proyecto ? &*origen->raiz : nullptr,
                                                proyecto ? &*origen->leida : nullptr);
    } else {
      std::cout << cabeza << ovido_historia::eventos_texto(h.eventos);
    }
    return 0;
  }
  // Handled before aplicar_rango, which would refuse several ranges and stop at one that fails to
  // resolve.
  if (orden == "ventanas") {
    exigir(0);
    std::cout << cabeza << ovido_historia::ventanas(h, o.rangos);
    return 0;
  }
  if (auto error = aplicar_rango(o, h.grafo.tiempo)) {
    std::cerr << "ovido-historia: " << *error << "\n";
    return 1;
  }
  std::string salida;
  if (orden == "proyeccion") {
    // Must run before p[1] is read; the same holds for the two-argument commands below.
    exigir(1);
    std::optional<proyeccion::Lente> l;
    // The argument is compared with the name the model gives each lens, so the accepted spellings
    // follow proyeccion::nombre.
    for (auto x : {proyeccion::Lente::Estructura, proyeccion::Lente::Cambio, proyeccion::Lente::Salud}) {
      if (proyeccion::nombre(x) == p[1]) l = x;
    }
    if (!l) throw Uso{"lente desconocida «" + p[1] + "» (estructura, cambio, salud)"};
    salida = ovido_historia::proyeccion(h, *l, o.foco);
  } else if (orden == "conteo") {
    exigir(2);
    salida = ovido_historia::conteo(h, nivel_de(p[1]), p[2], o.foco.ventana);
  } else if (orden == "miga") {
    exigir(2);
    salida = ovido_historia::miga(h, nivel_de(p[1]), p[2]);
  } else if (orden == "cocambio") {
    exigir(0);
    salida = ovido_historia::cocambio(h, o.foco);
  } else {
    throw Uso{"orden desconocida «" + orden + "»"};
  }
  // Nothing is written until the view's text is complete, so a Uso thrown on the way leaves
  // standard output empty.
  std::cout << cabeza << salida;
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
