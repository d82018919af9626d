// The batch history through the bridge: batches to events, torn tails cut and reported,
// damage inside the file left in place and reported, where the file is looked for.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apoyo_puente.hpp"
#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"
#include "ovido_f0/puente.hpp"

namespace {
namespace fs = std::filesystem;
using fasco_core::SimboloTocado;
using fasco_core::Tanda;
using namespace ovido_f0::puente;
using prueba_puente::escribir_tandas;
using prueba_puente::tamano;

Tanda tanda(std::string etiqueta, std::string autor, std::uint64_t ts, std::string mensaje,
            std::vector<SimboloTocado> tocados) {
  Tanda t;
  t.etiqueta = std::move(etiqueta);
  t.autor = std::move(autor);
  t.ts = ts;
  t.mensaje = std::move(mensaje);
  t.tocados = std::move(tocados);
  t.textos_a = {"sin leer"};
  return t;
}

TEST(Tandas, CadaEntradaEsUnEvento) {
  prueba::DirTemporal t;
  escribir_tandas(t.ruta(), {
      tanda("etq-a", "ana", 1700000000, "feat: primero\ncuerpo largo",
            {{"src/a.rs", "f", "nace"}, {"src/a.rs", "", "dentro"}, {"src/b.rs", "T::m", "MUERE"}}),
      tanda("etq-b", "luis", 0, "", {}),                         // no message: the label
      tanda("etq-c", "bea", 42, "\n\nsegunda línea", {{"x", "y", "raro"}}),  // blank first line
      tanda("etq-d", "ana", 1800000000, "  arreglo \r\nmás", {{"c/d.py", "g", "Nace"}}),
  });
  auto l = eventos_del_historial(t.ruta());
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->ruta, t.ruta() / ".fasco/tandas.log");
  EXPECT_EQ(l->recortados, 0u);
  EXPECT_FALSE(l->averia.has_value());
  ASSERT_EQ(l->eventos.size(), 4u);

  struct Esperado {
    std::string id, autor, descripcion;
    std::uint64_t orden, ts;
    std::vector<std::array<std::string, 3>> tocados;
  } esperados[] = {
      {"t0", "ana", "feat: primero", 0, 1700000000,
       {{"src/a.rs", "f", "nace"}, {"src/a.rs", "", "dentro"}, {"src/b.rs", "T::m", "MUERE"}}},
      {"t1", "luis", "etq-b", 1, 0, {}},
      {"t2", "bea", "etq-c", 2, 42, {{"x", "y", "raro"}}},
      {"t3", "ana", "arreglo", 3, 1800000000, {{"c/d.py", "g", "Nace"}}},  // action copied as written
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& e = l->eventos[i];
    const auto& x = esperados[i];
    EXPECT_EQ(e.id, x.id);
    EXPECT_EQ(e.autor, x.autor);
    EXPECT_EQ(e.descripcion, x.descripcion);
    EXPECT_EQ(e.orden, x.orden);
    EXPECT_EQ(e.ts, x.ts);
    ASSERT_EQ(e.tocados.size(), x.tocados.size()) << i;
    for (std::size_t k = 0; k < x.tocados.size(); ++k) {
      EXPECT_EQ(e.tocados[k].ruta, x.tocados[k][0]);
      EXPECT_EQ(e.tocados[k].simbolo, x.tocados[k][1]);
      EXPECT_EQ(e.tocados[k].accion, x.tocados[k][2]);
    }
  }
}

TEST(Tandas, ElOrdenEsElNumeroDeLaEntradaSinVerificar) {
  prueba::DirTemporal t;
  fs::create_directories(t.ruta() / ".fasco");
  codec::Bytes archivo;
  for (auto [i, numero] : {std::pair{0, 0u}, {1, 0u}, {2, 5u}}) prueba::anexar(archivo, prueba::registro(prueba::entrada(i, numero)));
  prueba::escribir(t.ruta() / ".fasco/tandas.log", archivo);
  auto h = por_fasco(t.ruta());
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_EQ(h->eventos.size(), 3u);
  EXPECT_EQ(h->eventos[0].orden, 0u);
  EXPECT_EQ(h->eventos[1].orden, 0u);
  EXPECT_EQ(h->eventos[2].orden, 5u);
  EXPECT_EQ(h->eventos[2].id, "id-2");
  EXPECT_EQ(h->eventos[2].descripcion, "cambio número 2");
}

TEST(Tandas, HistorialAusenteEsHistoriaVacia) {
  prueba::DirTemporal t;
  auto h = por_fasco(t.ruta());
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_TRUE(h->eventos.empty());
  EXPECT_EQ(h->fuente, "fasco");
  EXPECT_EQ(h->detalle, (t.ruta() / ".fasco/tandas.log").string());
  EXPECT_FALSE(fs::exists(t.ruta() / ".fasco"));  // nothing created
}

TEST(Tandas, HistorialVacioSinNota) {
  prueba::DirTemporal t;
  fs::create_directories(t.ruta() / ".fasco");
  prueba::escribir(t.ruta() / ".fasco/tandas.log", {});
  auto h = por_fasco(t.ruta());
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_TRUE(h->eventos.empty());
  EXPECT_EQ(h->detalle, (t.ruta() / ".fasco/tandas.log").string());
}

// A history file whose path is written right to left comes isolated into the detail
// (joined there with the viewer's own words); its note follows outside the isolate.
TEST(Tandas, RutaDeDerechaAIzquierdaAislada) {
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta() / "\u05e4\u05e8\u05d5\u05d9\u05e7\u05d8";
  fs::create_directories(raiz / ".fasco");
  escribir_tandas(raiz, {tanda("e", "ana", 7, "hola", {})});
  auto h = por_fasco(raiz);
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_EQ(h->eventos.size(), 1u);
  EXPECT_EQ(h->detalle, "\u2068" + (raiz / ".fasco/tandas.log").string() + "\u2069");
}

// After a torn tail was cut the note names the copy, a sibling of the file: under a folder
// written right to left that path is isolated too, as the file's own is.
TEST(Tandas, CopiaDelRecorteAisladaEnLaNota) {
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta() / "\u05e4\u05e8\u05d5\u05d9\u05e7\u05d8";
  fs::create_directories(raiz / ".fasco");
  const auto tamanos = escribir_tandas(raiz, {tanda("e", "ana", 1, "uno", {}), tanda("e", "ana", 2, "dos", {})});
  const fs::path ruta = raiz / ".fasco/tandas.log";
  fs::resize_file(ruta, tamanos[0] + 5);
  auto h = por_fasco(raiz);
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_EQ(h->eventos.size(), 1u);
  const fs::path copia = prueba_puente::copia_de_recorte(ruta);
  ASSERT_FALSE(copia.empty());
  EXPECT_EQ(h->detalle, "\u2068" + ruta.string() + "\u2069 — 5 bytes de una escritura cortada, ya recortados (copia en \u2068" +
                            copia.string() + "\u2069)");
}

TEST(Tandas, CasaHeredada) {
  prueba::DirTemporal t;
  fs::create_directories(t.ruta() / "02_hacel/fasco/historial");
  escribir_tandas(t.ruta(), {tanda("e", "ana", 7, "hola", {})});
  const fs::path ruta = t.ruta() / "02_hacel/fasco/historial/tandas.log";
  ASSERT_TRUE(fs::exists(ruta));
  auto h = por_fasco(t.ruta());
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_EQ(h->eventos.size(), 1u);
  EXPECT_EQ(h->detalle, ruta.string());
}

// The last record cut after k of its bytes, as an interrupted append leaves it: the
// events of the whole records, the cut reported with its exact size, the file cut back.
TEST(Tandas, ColaCortadaSeRecortaYSeInforma) {
  const Tanda larga = tanda("etq", "ana", 1700000000, "una tanda con mensaje largo para poder cortarla en muchos sitios",
                            {{"src/a.rs", "f", "nace"}, {"src/b.rs", "g", "dentro"}});
  prueba::DirTemporal t0;
  const auto tamanos0 = escribir_tandas(t0.ruta(), {larga, larga, larga});
  ASSERT_EQ(tamanos0.size(), 3u);
  const std::uint64_t registro = tamanos0[2] - tamanos0[1];
  for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{4}, std::uint64_t{5}, std::uint64_t{10},
                          registro / 2, registro - 1}) {
    prueba::DirTemporal t;
    const auto tamanos = escribir_tandas(t.ruta(), {larga, larga, larga});
    const fs::path ruta = t.ruta() / ".fasco/tandas.log";
    fs::resize_file(ruta, tamanos[1] + k);
    auto h = por_fasco(t.ruta());
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->eventos.size(), 2u) << k;
    EXPECT_EQ(h->fuente, "fasco");
    const fs::path copia = prueba_puente::copia_de_recorte(ruta);
    ASSERT_FALSE(copia.empty());
    EXPECT_EQ(tamano(copia), k);
    EXPECT_EQ(h->detalle, ruta.string() + " — " + std::to_string(k) + " bytes de una escritura cortada, ya recortados (copia en " +
                              copia.string() + ")");
    EXPECT_EQ(tamano(ruta), tamanos[1]) << k;
    // Cut once: the next reading finds nothing to cut.
    auto otra = por_fasco(t.ruta());
    ASSERT_TRUE(otra.has_value());
    EXPECT_EQ(otra->detalle, ruta.string());
    EXPECT_EQ(otra->eventos.size(), 2u);
  }
}

TEST(Tandas, ColaCortadaPorEventosDelHistorial) {
  prueba::DirTemporal t;
  const auto tamanos = escribir_tandas(t.ruta(), {tanda("e", "ana", 1, "uno", {}), tanda("e", "ana", 2, "dos", {})});
  const fs::path ruta = t.ruta() / ".fasco/tandas.log";
  fs::resize_file(ruta, tamanos[0] + 10);
  auto l = eventos_del_historial(t.ruta());
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->eventos.size(), 1u);
  EXPECT_EQ(l->recortados, 10u);
  EXPECT_FALSE(l->averia.has_value());
  EXPECT_EQ(l->ruta, ruta);
  EXPECT_EQ(tamano(ruta), tamanos[0]);
}

// A malformed record with good records behind it: the records before it become events,
// the file stays byte for byte, and the detail line says where and why.
TEST(Tandas, DanoEnMedioSeConservaYSeInforma) {
  struct Caso {
    const char* nombre;
    codec::Bytes malo;
    std::string motivo;
  };
  std::vector<Caso> casos = {
      {"longitud 0", prueba::le32(0), "longitud 0 fuera de 1..67108864"},
      {"longitud enorme", prueba::le32(0x4000001), "longitud 67108865 fuera de 1..67108864"},
  };
  // A body of the right length that does not decode (an id length running past it).
  codec::Bytes basura = prueba::le32(3);
  prueba::anexar(basura, {0x7f, 0x01, 0x02});
  casos.push_back({"cuerpo ilegible", basura, ""});

  for (const auto& c : casos) {
    prueba::DirTemporal t;
    fs::create_directories(t.ruta() / ".fasco");
    const fs::path ruta = t.ruta() / ".fasco/tandas.log";
    codec::Bytes archivo = prueba::registro(prueba::entrada(0, 0));
    const std::uint64_t bueno = archivo.size();
    prueba::anexar(archivo, c.malo);
    prueba::anexar(archivo, prueba::registro(prueba::entrada(1, 1)));
    prueba::anexar(archivo, prueba::registro(prueba::entrada(2, 2)));
    prueba::escribir(ruta, archivo);

    auto l = eventos_del_historial(t.ruta());
    ASSERT_TRUE(l.has_value()) << c.nombre << ": " << l.error();
    ASSERT_EQ(l->eventos.size(), 1u) << c.nombre;
    EXPECT_EQ(l->eventos[0].id, "id-0");
    EXPECT_EQ(l->recortados, 0u);
    ASSERT_TRUE(l->averia.has_value()) << c.nombre;
    EXPECT_EQ(l->averia->posicion, bueno);
    EXPECT_EQ(l->averia->bytes, archivo.size() - bueno);

    auto h = por_fasco(t.ruta());
    ASSERT_TRUE(h.has_value()) << h.error();
    if (c.motivo.empty()) {
      EXPECT_TRUE(l->averia->motivo.starts_with("el cuerpo no decodifica: ")) << l->averia->motivo;
    }
    const std::string motivo = c.motivo.empty() ? l->averia->motivo : c.motivo;
    EXPECT_EQ(h->detalle, fmt::format("{} — registro dañado en el byte {} ({}): {} bytes sin leer, el archivo queda intacto",
                                      ruta.string(), bueno, motivo, archivo.size() - bueno))
        << c.nombre;
    EXPECT_EQ(prueba::leer(ruta), archivo) << c.nombre;  // untouched
  }
}

TEST(Tandas, ErrorDelLectorPasaSinCambio) {
  prueba::DirTemporal t;
  // A directory where the file should be: it opens but cannot be read.
  fs::create_directories(t.ruta() / ".fasco/tandas.log");
  auto directo = fasco_store::Historial::abrir(t.ruta() / ".fasco/tandas.log");
  ASSERT_FALSE(directo.has_value());
  auto l = eventos_del_historial(t.ruta());
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error(), directo.error());
  EXPECT_TRUE(l.error().starts_with("fasco-store: ")) << l.error();
  auto h = por_fasco(t.ruta());
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), directo.error());
}

}  // namespace
