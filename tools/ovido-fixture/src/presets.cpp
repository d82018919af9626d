#include "presets.hpp"

#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"

namespace ovido_fixture {
namespace fs = std::filesystem;
using fasco_core::SimboloTocado;
using fasco_core::Tanda;

namespace {
constexpr std::uint64_t kInicio = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr std::uint64_t kPaso = 75600;          // 21 h: 240 batches span 7 months

// The files of the demo, by quadrant folder (and the root, whose paths begin elsewhere).
const std::vector<std::string>& archivos_demo() {
  static const std::vector<std::string> a = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 45; ++i) v.push_back(fmt::format("02_hacel/ovido/src/m{:02}.rs", i));
    for (const char* p : {"00_tripal/agenda/src/lib.rs", "00_tripal/agenda/src/cita.rs", "00_tripal/notas/src/main.py",
                          "01_bolir/kardo/src/arbol.rs", "01_bolir/kardo/src/pagina.rs", "01_bolir/kardo/tests/arbol.rs",
                          "01_bolir/corla/src/commit.rs", "03_fondel/dostel/src/firma.go", "03_fondel/dostel/src/log.go",
                          "shared/format/src/codec.rs", "shared/crdt/src/mapa.rs", "web/panel/src/app.tsx",
                          "web/panel/src/estilo.css", "web/sitio/index.html", "tools/fixture/src/main.rs",
                          "README.md", "Makefile"}) {
      v.emplace_back(p);
    }
    return v;
  }();
  return a;
}

const char* const kTipos[] = {"feat: ", "fix: ", "docs: ", "refactor: ", "revert: ", "test: ", "chore: ", ""};

Tanda tanda(std::string autor, std::uint64_t ts, std::string mensaje, std::vector<SimboloTocado> tocados) {
  Tanda t;
  t.etiqueta = "tanda";
  t.autor = std::move(autor);
  t.ts = ts;
  t.mensaje = std::move(mensaje);
  t.tocados = std::move(tocados);
  return t;
}

std::vector<Tanda> demo() {
  const auto& arch = archivos_demo();
  std::vector<Tanda> out;
  for (std::uint64_t i = 0; i < 240; ++i) {
    std::vector<SimboloTocado> toc;
    const std::string accion = i < 62 ? "nace" : "dentro";
    // Two files per batch, walking the list at two speeds, plus the 45-file crate.
    toc.push_back({arch[(i * 7) % arch.size()], i % 3 == 0 ? fmt::format("f{}", i % 11) : "", accion});
    toc.push_back({arch[45 + (i % (arch.size() - 45))], "", "dentro"});
    if (i < 45) toc.push_back({arch[i], "", "nace"});
    // The symbol many batches touch.
    if (i % 8 == 0 || i < 10) toc.push_back({"01_bolir/kardo/src/arbol.rs", "insertar", i == 0 ? "nace" : "dentro"});
    std::string msg = fmt::format("{}cambio {} en {}", kTipos[i % 8], i, toc.front().ruta);
    if (i % 17 == 5) msg += " tras deadbeef1234";
    std::uint64_t ts = kInicio + i * kPaso;
    if (i == 101) ts = kInicio + 100 * kPaso;  // two batches at one time
    out.push_back(tanda(i % 2 ? "beto" : "ana", ts, std::move(msg), std::move(toc)));
  }
  // A wide batch: one change across twenty files of the crate.
  std::vector<SimboloTocado> ancha;
  for (int k = 0; k < 20; ++k) ancha.push_back({arch[static_cast<std::size_t>(k)], "", "dentro"});
  out.insert(out.begin() + 150, tanda("ana", kInicio + 150 * kPaso + 60, "refactor: renombre en todo el crate", ancha));
  out.pop_back();
  return out;
}

std::vector<Tanda> segundo() {
  std::vector<Tanda> out;
  for (std::uint64_t i = 0; i < 12; ++i) {
    out.push_back(tanda("carla", kInicio + 40 * 86400 * 30 / 40 + i * 86400, fmt::format("feat: paso {}", i),
                        {{fmt::format("web/tablero/src/v{}.ts", i % 4), "", i < 4 ? "nace" : "dentro"}}));
  }
  return out;
}

// Long file and folder names, some of them not ASCII, four levels deep: labels that must
// be cut to their boxes.
std::vector<Tanda> largos() {
  const std::vector<std::string> arch = {
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/src/jq_fuzz_parse_extended.c",
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/src/jq_fuzz_compile_and_execute_everything.c",
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/src/configuración_pingüino_ñandú_árbol_añejo.rs",
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/src/データベース接続管理モジュール.rs",
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/src/a.c",
      "01_bolir/analizador_de_entradas_con_nombre_larguísimo/tests/prueba_de_integración_completa.rs",
      "02_hacel/ovido/src/main.rs",
      "02_hacel/ovido/src/lib.rs",
  };
  std::vector<Tanda> out;
  for (std::uint64_t i = 0; i < 24; ++i) {
    // Every other batch touches the short name, so the long ones get small tiles.
    const std::string& a = i % 2 == 0 ? arch[4] : arch[(i / 2) % arch.size()];
    out.push_back(tanda(i % 2 ? "beto" : "ana", kInicio + i * kPaso, fmt::format("feat: paso {} en {}", i, a),
                        {{a, i % 3 == 0 ? "función_de_nombre_muy_largo_para_recortar" : "", i < 8 ? "nace" : "dentro"}}));
  }
  return out;
}

std::vector<Tanda> grande(std::uint64_t n) {
  std::vector<Tanda> out;
  out.reserve(n);
  const char* const cuad[] = {"00_tripal", "01_bolir", "02_hacel", "03_fondel", "shared", "web", "tools"};
  for (std::uint64_t i = 0; i < n; ++i) {
    std::vector<SimboloTocado> toc;
    for (std::uint64_t k = 0; k < 3; ++k) {
      const std::uint64_t f = (i * 31 + k * 977) % 4000;
      toc.push_back({fmt::format("{}/d{}/c{}/src/a{}.rs", cuad[f % 7], f % 13, f % 37, f), k == 0 ? fmt::format("s{}", f % 9) : "",
                     i < 500 ? "nace" : "dentro"});
    }
    out.push_back(tanda(i % 3 ? "ana" : "beto", kInicio + i * 3600, fmt::format("{}lote {}", kTipos[i % 8], i), std::move(toc)));
  }
  return out;
}
// The demo's history and then one import that adds `n` symbols, ten per file, spread over
// every quadrant with a few hundred files per crate: a vendored tree or a large refactor.
std::vector<Tanda> ancho(std::uint64_t n) {
  std::vector<Tanda> out = demo();
  const char* const cuad[] = {"00_tripal", "01_bolir", "02_hacel", "03_fondel", "shared", "web", "tools"};
  std::vector<SimboloTocado> toc;
  toc.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t f = i / 10;
    const std::uint64_t crate = f / 300;
    toc.push_back({fmt::format("{}/v{}/c{}/src/m{}/a{}.rs", cuad[crate % 7], crate % 11, crate, f % 17, f),
                   fmt::format("s{}", i % 10), "nace"});
  }
  out.push_back(tanda("carla", kInicio + 240 * kPaso, fmt::format("chore: importa {} símbolos", n), std::move(toc)));
  return out;
}

std::expected<std::uint64_t, std::string> cuantos(std::string_view preset, std::string_view v) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n > 10'000'000) {
    return std::unexpected(fmt::format("ovido-fixture: {}:N con N entre 0 y 10000000, no «{}»", preset, v));
  }
  return n;
}
}  // namespace

std::expected<std::vector<Tanda>, std::string> tandas_de(std::string_view preset) {
  if (preset == "demo") return demo();
  if (preset == "second") return segundo();
  if (preset == "largos") return largos();
  if (preset.starts_with("big:")) {
    auto n = cuantos("big", preset.substr(4));
    if (!n) return std::unexpected(n.error());
    return grande(*n);
  }
  if (preset.starts_with("ancho:")) {
    auto n = cuantos("ancho", preset.substr(6));
    if (!n) return std::unexpected(n.error());
    return ancho(*n);
  }
  return std::unexpected(
      fmt::format("ovido-fixture: no conozco el preset «{}» (demo, empty, torn, second, largos, big:N, ancho:N)", preset));
}

std::expected<void, std::string> escribir_tandas(const fs::path& dir, const std::vector<Tanda>& tandas) {
  auto h = fasco_store::Historial::abrir(fasco_store::ruta_por_defecto(dir));
  if (!h) return std::unexpected(h.error());
  // One write and one sync for them all: a big history is set up in seconds.
  std::vector<std::pair<std::string, Tanda>> lote;
  lote.reserve(tandas.size());
  for (std::size_t i = 0; i < tandas.size(); ++i) lote.emplace_back(fmt::format("t{}", i), tandas[i]);
  return h->agregar_lote(std::move(lote));
}

std::expected<void, std::string> escribir(std::string_view preset, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir / ".git", ec);
  if (ec) return std::unexpected(fmt::format("ovido-fixture: no pude crear {}: {}", (dir / ".git").string(), ec.message()));
  if (preset == "empty") return {};
  // A preset is a whole history: written on top of one already there it would add a second
  // copy (every id twice) rather than the folder the preset describes.
  const fs::path log = fasco_store::ruta_por_defecto(dir);
  if (const auto size = fs::file_size(log, ec); !ec && size > 0) {
    return std::unexpected(fmt::format("ovido-fixture: {} ya tiene historia; no le agrego otra", log.string()));
  }
  ec.clear();
  if (preset == "torn") {
    auto d = demo();
    d.resize(10);
    if (auto r = escribir_tandas(dir, d); !r) return r;
    // A record cut short: its length says 100 bytes, only 5 follow.
    std::ofstream f(fasco_store::ruta_por_defecto(dir), std::ios::binary | std::ios::app);
    const char cola[] = {100, 0, 0, 0, 1, 2, 3, 4, 5};
    f.write(cola, sizeof cola);
    if (!f) return std::unexpected("ovido-fixture: no pude escribir la cola cortada");
    return {};
  }
  auto t = tandas_de(preset);
  if (!t) return std::unexpected(t.error());
  return escribir_tandas(dir, *t);
}

}  // namespace ovido_fixture
