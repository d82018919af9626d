#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "apoyo.hpp"
#include "ovido_app_pintra/sidebar.hpp"

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;
using sidebar::FilaArbol;

// One library of 45 files (file i touched i + 1 times... kept simple: once each) and two
// other quadrants.
Modelo biblioteca() {
  std::vector<Evento> e;
  for (std::uint64_t i = 0; i < 45; ++i) {
    e.push_back(ev(i, {"01_bolir/kardo/src/f" + std::to_string(100 + i) + ".rs::g"}));
  }
  e.push_back(ev(45, {"web/panel/src/app.tsx", "02_hacel/ovido/src/Foo.rs"}, "x", 1704067200 + 60 * 86400));
  return Modelo::desde_eventos(std::move(e));
}

TEST(Filas, RaizCuadrantesYOrden) {
  Modelo m = biblioteca();
  const auto f = sidebar::filas(m);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_TRUE(f[0].raiz);
  EXPECT_EQ(f[0].valor, 46u);
  EXPECT_EQ(f[0].barra, 1000);
  EXPECT_TRUE(f[0].enfocada);
  // Lens cambio: 01_bolir has 45 batches, the others 1 each (ordered by key).
  EXPECT_EQ(f[1].clave, "01_bolir");
  EXPECT_EQ(f[1].valor, 45u);
  EXPECT_EQ(f[1].barra, 1000);
  EXPECT_EQ(f[2].clave, "02_hacel");
  EXPECT_EQ(f[2].barra, 22);  // 1 / 45 x 1000 = 22.2
  EXPECT_EQ(f[3].clave, "web");
  EXPECT_EQ(m.alto_del_arbol(), 4 * 22.0f);
  m.pm().raiz_abierta = false;
  EXPECT_EQ(sidebar::filas(m).size(), 1u);
  EXPECT_EQ(m.alto_del_arbol(), 22.0f);
}

TEST(Filas, TreintaHermanosYElAvisoDeLosDemas) {
  Modelo m = aplicar(biblioteca(), {msg::Enfocar{Nivel::Crate, "01_bolir/kardo"}});
  const auto f = sidebar::filas(m);
  // project, quadrant, domain, crate (focused), 30 files, notice, then two quadrants.
  ASSERT_EQ(f.size(), 1u + 1 + 1 + 1 + 30 + 1 + 2);
  EXPECT_TRUE(f[3].enfocada);
  EXPECT_EQ(f[4].profundidad, 4u);
  EXPECT_FALSE(f[4].expandible) << "files never open";
  const FilaArbol& aviso = f[34];
  EXPECT_EQ(aviso.nombre, "…y 15 más");
  EXPECT_TRUE(aviso.aviso);
  EXPECT_EQ(aviso.profundidad, 4u);
  EXPECT_EQ(aviso.clave, "01_bolir/kardo");
  EXPECT_EQ(aviso.nivel, Nivel::Crate);
  EXPECT_EQ(aviso.valor, 0u);
}

TEST(Filas, CuarentaYCincoCuadrantesSinAviso) {
  std::vector<Evento> e;
  // Quadrants are only the six known folders and the root, so build many domains instead
  // and check the quadrant rule through the root's group: no notice for quadrants.
  for (std::uint64_t i = 0; i < 45; ++i) e.push_back(ev(i, {"d" + std::to_string(i) + "/x.rs"}));
  Modelo m = aplicar(Modelo::desde_eventos(std::move(e)), {msg::Desplegar{Nivel::Cuadrante, "(raíz)"}});
  const auto f = sidebar::filas(m);
  ASSERT_EQ(f.size(), 1u + 1 + 30 + 1);
  EXPECT_EQ(f.back().nombre, "…y 15 más");
  EXPECT_EQ(f.back().nivel, Nivel::Cuadrante);
}

TEST(Filas, LenteSaludYVentanaDeMes) {
  Modelo m = aplicar(biblioteca(), {msg::Lente{2}});
  for (const auto& f : sidebar::filas(m)) {
    if (f.raiz) continue;
    EXPECT_EQ(f.valor, 1u);
    EXPECT_EQ(f.barra, 1000);
  }
  Modelo mes = aplicar(biblioteca(), {msg::Ventana{1}});  // 2024-01 (the older month)
  ASSERT_EQ(mes.foco().ventana.mes, "2024-01");
  const auto f = sidebar::filas(mes);
  EXPECT_EQ(f[1].clave, "01_bolir");
  EXPECT_EQ(f[1].valor, 31u);
  EXPECT_EQ(f[2].valor, 0u);
  EXPECT_EQ(f[2].barra, 0);
}

TEST(Filas, Busqueda) {
  Modelo m = biblioteca();
  m.izq.busqueda = "  FOO ";
  auto f = sidebar::filas(m);
  ASSERT_EQ(f.size(), 5u);  // project, 02_hacel, ovido, (sin crate)... see keys
  EXPECT_TRUE(f[0].desplegada);
  EXPECT_EQ(f.back().nombre, "src/Foo.rs");
  EXPECT_FALSE(f.back().expandible);
  EXPECT_TRUE(f[1].desplegada) << "ancestors are forced open";
  EXPECT_TRUE(sidebar::hay_coincidencias(m));

  m.izq.busqueda = "OVIDO";  // the domain and its library match; the library's files do not
  f = sidebar::filas(m);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[2].nivel, Nivel::Dominio);
  EXPECT_TRUE(f[2].expandible);
  EXPECT_TRUE(f[2].desplegada);
  EXPECT_EQ(f[3].nivel, Nivel::Crate);
  EXPECT_FALSE(f[3].expandible) << "a match without shown descendants looks like a leaf";
  EXPECT_FALSE(f[3].desplegada);

  m.izq.busqueda = "g";  // only a symbol name contains it: files are not searched into
  f = sidebar::filas(m);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].nombre, "nada se llama así en el proyecto");
  EXPECT_TRUE(f[1].aviso);
  EXPECT_FALSE(sidebar::hay_coincidencias(m));

  std::vector<Evento> e;
  for (std::uint64_t i = 0; i < 100; ++i) e.push_back(ev(i, {"01_bolir/k/src/zz" + std::to_string(i) + ".rs"}));
  Modelo cien = Modelo::desde_eventos(std::move(e));
  cien.izq.busqueda = "zz";
  f = sidebar::filas(cien);
  EXPECT_EQ(f.size(), 1u + 3 + 80 + 1);
  EXPECT_EQ(f.back().nombre, "…y 20 más: afiná la búsqueda");
}

// The search rows computed on a thread of their own: nothing remembered from earlier calls.
std::vector<FilaArbol> filas_de_nuevo(const Modelo& m) {
  std::vector<FilaArbol> out;
  std::thread([&] { out = sidebar::filas(m); }).join();
  return out;
}

TEST(Filas, LaBusquedaRecordadaSigueCadaEntrada) {
  Modelo base = biblioteca();
  base.izq.busqueda = "src";
  struct Caso {
    const char* que;
    std::function<void(Modelo&)> cambiar;
  };
  const std::vector<Caso> casos = {
      {"lente", [](Modelo& m) { m.lente = 0; }},
      {"ventana", [](Modelo& m) { m.pm().foco.ventana = ovido_core::tiempo::Ventana::de_mes("2024-03"); }},
      {"foco", [](Modelo& m) { m = aplicar(std::move(m), {msg::Enfocar{Nivel::Cuadrante, "web"}}); }},
      {"texto", [](Modelo& m) { m.izq.busqueda = "f10"; }},
      {"nombre", [](Modelo& m) { m.pm().nombre = "otro"; }},
  };
  for (const auto& c : casos) {
    Modelo otro = base;
    c.cambiar(otro);
    const auto esperado = filas_de_nuevo(otro);
    ASSERT_NE(esperado, filas_de_nuevo(base)) << c.que << ": the change must show in the rows";
    (void)sidebar::filas(base);
    EXPECT_EQ(sidebar::filas(otro), esperado) << c.que;
    EXPECT_EQ(sidebar::filas(base), filas_de_nuevo(base)) << c.que;
  }
  // Another project, made after the first one's graph is gone (it may reuse its memory).
  std::vector<FilaArbol> antes;
  {
    Modelo uno = biblioteca();
    uno.izq.busqueda = "src";
    antes = sidebar::filas(uno);
  }
  Modelo dos = Modelo::desde_eventos({ev(0, {"01_bolir/kardo/src/otro.rs::g"})});
  dos.izq.busqueda = "src";
  EXPECT_NE(sidebar::filas(dos), antes);
  EXPECT_EQ(sidebar::filas(dos), filas_de_nuevo(dos));
}
}  // namespace
