/*
 * Runs the fasco-tandas command inside the test process and checks its exit status, both output
 * streams and what is left on disk. Tests go through correr, which gives ejecutar string streams;
 * correr_en does the same from another current folder. Each history lives in a folder made for the
 * test, and the log is read back through Historial or as raw bytes, so a refusal can be shown to
 * leave it unchanged. The last test starts the built binary through the shell, which covers main
 * as well.
 */
#include "cli.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "apoyo.hpp"
#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"

namespace {

namespace fs = std::filesystem;

struct Salida {
  int codigo;
  std::string out, err;
};

Salida correr(std::vector<std::string> args) {
  std::ostringstream out, err;
  int c = fasco_tandas::ejecutar(args, out, err);
  return {c, out.str(), err.str()};
}

TEST(FascoTandas, ParseTocado) {
  struct Caso {
    std::string entrada;
    bool ok;
    fasco_core::SimboloTocado esperado;
  };
  // In "src/a.rs::dentro" the first colon is at index 8 and the last at 9, so nothing lies between
  // them and the symbol is empty. "a.rs:f" has a single colon, which cannot be both the first and
  // the last separator. An empty path or an empty action is an error, unlike an empty symbol.
  const Caso casos[] = {
      {"src/a.rs:f:nace", true, {"src/a.rs", "f", "nace"}},
      {"src/a.rs::dentro", true, {"src/a.rs", "", "dentro"}},
      {"a.rs:Tipo::metodo:MUERE", true, {"a.rs", "Tipo::metodo", "MUERE"}},
      {"a.rs:f", false, {}},
      {"sin-dos-puntos", false, {}},
      {":f:nace", false, {}},
      {"a.rs:f:", false, {}},
  };
  for (const auto& c : casos) {
    auto r = fasco_tandas::parse_tocado(c.entrada);
    EXPECT_EQ(r.has_value(), c.ok) << c.entrada;
    // The value is read only when there is one; a wrong success or failure is already reported by
    // the check above.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.esperado);
    }
  }
}

TEST(FascoTandas, AppendThenList) {
  prueba::DirTemporal t;
  const std::string raiz = t.ruta().string();
  // Here one --tocado is followed by two values, while the second append repeats the flag for each
  // value; both forms must give two touched symbols. The message holds a tab and a line feed to
  // exercise the escaping and the one-line listing.
  auto a = correr({"append", raiz, "--autor", "ana", "--ts", "1700000000", "--mensaje", "arreglo\tuno\nmás",
                   "--tocado", "src/a.rs:f:nace", "src/b.rs::dentro"});
  ASSERT_EQ(a.codigo, 0) << a.err;
  EXPECT_EQ(a.out, "0\ttanda-0\n");
  auto b = correr({"append", raiz, "--id", "x7", "--etiqueta", "etq", "--autor", "bea", "--ts", "5", "--tocado",
                   "c.rs:T::m:MUERE", "--tocado", "d.rs:g:nace"});
  ASSERT_EQ(b.codigo, 0) << b.err;
  EXPECT_EQ(b.out, "1\tx7\n");

  // What the library reads back is what the flags said.
  auto h = fasco_store::Historial::abrir(fasco_store::ruta_por_defecto(t.ruta()));
  // These are ASSERTs because the checks below dereference h and index its entries.
  ASSERT_TRUE(h);
  ASSERT_EQ(h->entradas.size(), 2u);
  EXPECT_EQ(h->ruta, t / ".fasco/tandas.log");
  // No --etiqueta was given, so the label stored is the id made from the entry's number.
  EXPECT_EQ(h->entradas[0].tanda.etiqueta, "tanda-0");
  EXPECT_EQ(h->entradas[0].tanda.mensaje, "arreglo\tuno\nmás");
  EXPECT_EQ(h->entradas[1].tanda.tocados,
            (std::vector<fasco_core::SimboloTocado>{{"c.rs", "T::m", "MUERE"}, {"d.rs", "g", "nace"}}));
  EXPECT_EQ(h->entradas[1].tanda.etiqueta, "etq");

  auto l = correr({"list", raiz});
  ASSERT_EQ(l.codigo, 0) << l.err;
  // The human line is the first line of the message, so "más" after the line feed is absent and
  // the tab shows as \t. The second entry has no message and shows its label "etq" instead. The
  // footer names the log and counts the bytes cut off.
  EXPECT_EQ(l.out,
            "0\ttanda-0\t1700000000\tana\tarreglo\\tuno\tsrc/a.rs:f:nace src/b.rs::dentro\n"
            "1\tx7\t5\tbea\tetq\tc.rs:T::m:MUERE d.rs:g:nace\n"
            "# " + (t / ".fasco/tandas.log").string() + "\n"
            "# recortados: 0\n");
}

TEST(FascoTandas, ListReportsCutAndDamage) {
  prueba::DirTemporal t;
  ASSERT_EQ(correr({"append", t.ruta().string(), "--autor", "a", "--ts", "1"}).codigo, 0);
  const fs::path ruta = t / ".fasco/tandas.log";
  codec::Bytes f = prueba::leer(ruta);
  codec::Bytes roto = f;
  // Three stray bytes at the end stand for an append that was interrupted. Opening the log cuts
  // them off, so even list may change the file, but it first keeps them in a "tandas.log.recorte-"
  // copy beside it.
  prueba::anexar(roto, {3, 0, 0});
  prueba::escribir(ruta, roto);
  auto l = correr({"list", t.ruta().string()});
  ASSERT_EQ(l.codigo, 0);
  std::string hallada;
  for (const auto& e : fs::directory_iterator(ruta.parent_path()))
    if (e.path().filename().string().starts_with("tandas.log.recorte-")) hallada = e.path().string();
  ASSERT_FALSE(hallada.empty());
  EXPECT_EQ(prueba::leer(hallada), (codec::Bytes{3, 0, 0}));
  EXPECT_NE(l.out.find("# " + ruta.string() + " — 3 bytes de una escritura cortada, ya recortados (copia en " +
                       hallada + ")\n# recortados: 3\n"),
            std::string::npos)
      << l.out;
  // After the cut the log is byte for byte what it was before the stray bytes were added.
  EXPECT_EQ(prueba::leer(ruta), f);

  // Here a whole record follows the bad bytes, so this is damage and not an unfinished tail.
  // Nothing may be cut: list still succeeds and reports the byte, while append refuses with status
  // 1.
  prueba::anexar(f, prueba::le32(0));
  prueba::anexar(f, prueba::registro(prueba::entrada(1, 1)));
  prueba::escribir(ruta, f);
  l = correr({"list", t.ruta().string()});
  ASSERT_EQ(l.codigo, 0);
  EXPECT_NE(l.out.find("# averia: byte "), std::string::npos) << l.out;
  auto a = correr({"append", t.ruta().string(), "--autor", "a", "--ts", "1"});
  EXPECT_EQ(a.codigo, 1);
  EXPECT_NE(a.err.find("tiene un registro dañado"), std::string::npos) << a.err;
  // Neither the listing nor the refused append has touched the damaged log.
  EXPECT_EQ(prueba::leer(ruta), f);
}

TEST(FascoTandas, UsageAndRefusals) {
  prueba::DirTemporal t;
  const std::string raiz = t.ruta().string();
  struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string error;  // expected within the error output
  };
  // Status 2 is for a command line that cannot be understood, status 1 for well-formed arguments
  // whose content is refused, such as a blank author or one with the byte 0xFF, which never occurs
  // in UTF-8. The twenty nines exceed the largest 64-bit value, 18446744073709551615, so they must
  // be refused and not wrapped.
  const std::vector<Caso> casos = {
      {{}, 2, "uso:"},
      {{"borrar", raiz}, 2, "uso:"},
      {{"list"}, 2, "uso:"},
      {{"list", raiz, "extra"}, 2, "solo la raíz"},
      {{"append", raiz, "--ts", "1"}, 2, "falta --autor"},
      {{"append", raiz, "--autor", "a"}, 2, "falta --ts"},
      {{"append", raiz, "--autor", "a", "--ts", "-1"}, 2, "--ts espera"},
      {{"append", raiz, "--autor", "a", "--ts", "99999999999999999999"}, 2, "--ts espera"},
      {{"append", raiz, "--autor", "a", "--ts", "1", "--tocado", "x"}, 2, "RUTA:SIMBOLO:ACCION"},
      {{"append", raiz, "--autor", "a", "--ts", "1", "--otra", "x"}, 2, "opción desconocida --otra"},
      {{"append", raiz, "--autor"}, 2, "--autor sin valor"},
      {{"append", raiz, "--autor", " \t", "--ts", "1"}, 1, "tanda sin autor (IF-10/R11)"},
      {{"append", raiz, "--autor", "a\xFF", "--ts", "1"}, 1, "no es UTF-8 válido"},
  };
  for (const auto& c : casos) {
    auto s = correr(c.args);
    EXPECT_EQ(s.codigo, c.codigo) << c.error;
    // Only a fragment is compared here, so the rest of the wording can change without breaking the
    // table.
    EXPECT_NE(s.err.find(c.error), std::string::npos) << s.err;
    EXPECT_EQ(s.out, "");
  }
  EXPECT_FALSE(fs::exists(t / ".fasco"));  // nothing written by any of them
}

// The names in a folder, sorted (hidden ones too).
std::vector<std::string> nombres_en(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  // directory_iterator gives names in no specified order, so they are sorted to be comparable with
  // a fixed list.
  std::sort(v.begin(), v.end());
  return v;
}

// Runs with the current folder moved to `dir` (restored after), so a relative or empty
// path that resolves against it lands there.
Salida correr_en(const fs::path& dir, std::vector<std::string> args) {
  // The current folder belongs to the whole process, so it has to be put back before the next test
  // runs.
  const fs::path antes = fs::current_path();
  fs::current_path(dir);
  Salida s = correr(std::move(args));
  fs::current_path(antes);
  return s;
}

// ROOT must be given and be an existing folder; an existing folder without a log is an
// empty history. None of the refusals writes anything, anywhere.
TEST(FascoTandas, RootMustBeAnExistingFolder) {
  prueba::DirTemporal t;
  // The usage text is taken from a run without arguments, so the exact comparisons below follow it
  // when it changes.
  const std::string uso = correr({}).err;
  ASSERT_TRUE(uso.starts_with("uso:")) << uso;
  prueba::escribir(t / "archivo", codec::Bytes{1});
  fs::create_directory(t / "vacia");
  fs::create_directory(t / "cwd");
  const std::string falta = (t / "falta").string(), archivo = (t / "archivo").string();
  const std::string hondo = (t / "falta/abajo").string();
  const std::string larga = (t / std::string(300, 'n')).string();  // a name longer than any folder takes
  // The system's own wording is asked for at run time, since it differs between platforms.
  const std::string larga_os = std::make_error_code(std::errc::filename_too_long).message();
  const std::vector<std::string> tanda = {"--autor", "a", "--ts", "1"};
  // Adds flags that are valid on their own, so that ROOT is the only possible reason for a
  // refusal.
  auto append = [&](const std::string& raiz) {
    std::vector<std::string> a{"append", raiz};
    a.insert(a.end(), tanda.begin(), tanda.end());
    return a;
  };
  struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string out, err;
  };
  // An empty ROOT is bad usage (2) and repeats the usage text; a ROOT that is missing, is a file
  // or cannot be examined is a failure (1) with one line. A missing parent folder reads the same
  // as a missing folder.
  const std::vector<Caso> casos = {
      {append(""), 2, "", "fasco-tandas: RAIZ vacía\n" + uso},
      {{"list", ""}, 2, "", "fasco-tandas: RAIZ vacía\n" + uso},
      {append(falta), 1, "", "fasco-tandas: no existe la raíz «" + falta + "»\n"},
      {{"list", falta}, 1, "", "fasco-tandas: no existe la raíz «" + falta + "»\n"},
      {append(hondo), 1, "", "fasco-tandas: no existe la raíz «" + hondo + "»\n"},
      {{"list", hondo}, 1, "", "fasco-tandas: no existe la raíz «" + hondo + "»\n"},
      {append(archivo), 1, "", "fasco-tandas: la raíz «" + archivo + "» no es una carpeta\n"},
      {{"list", archivo}, 1, "", "fasco-tandas: la raíz «" + archivo + "» no es una carpeta\n"},
      {append(larga), 1, "", "fasco-tandas: no pude ver la raíz «" + larga + "»: " + larga_os + "\n"},
      {{"list", larga}, 1, "", "fasco-tandas: no pude ver la raíz «" + larga + "»: " + larga_os + "\n"},
      {{"list", (t / "vacia").string()},
       0,
       "# " + (t / "vacia/.fasco/tandas.log").string() + "\n# recortados: 0\n",
       ""},
  };
  for (const auto& c : casos) {
    // An empty ROOT taken as a relative path would mean the current folder, so running from "cwd"
    // makes any stray write show up in the listing checked below.
    auto s = correr_en(t / "cwd", c.args);
    EXPECT_EQ(s.codigo, c.codigo) << c.args[0] << " «" << c.args[1] << "»";
    EXPECT_EQ(s.out, c.out) << c.args[0] << " «" << c.args[1] << "»";
    EXPECT_EQ(s.err, c.err) << c.args[0] << " «" << c.args[1] << "»";
  }
  EXPECT_EQ(nombres_en(t.ruta()), (std::vector<std::string>{"archivo", "cwd", "vacia"}));
  EXPECT_EQ(nombres_en(t / "cwd"), std::vector<std::string>{});
  // Listing an empty history succeeds without creating ".fasco".
  EXPECT_EQ(nombres_en(t / "vacia"), std::vector<std::string>{});
  EXPECT_EQ(prueba::leer(t / "archivo"), codec::Bytes{1});
}

// The viewer tells batches apart by id, so append takes only a non-empty id the history
// does not hold yet (compared byte for byte), whether given or made from the number; a
// refusal leaves the file as it was.
TEST(FascoTandas, IdsAreNonEmptyAndNew) {
  prueba::DirTemporal t;
  const std::string raiz = t.ruta().string();
  const fs::path ruta = t / ".fasco/tandas.log";
  const std::string uso = correr({}).err;
  const std::string repetida = "fasco-tandas: fasco-store: " + ruta.string() + " ya tiene la tanda ";
  struct Paso {
    std::vector<std::string> extra;
    int codigo;
    std::string out, err;
  };
  // The steps share one log and depend on their order. Numbers count the accepted entries: after
  // x7, X7, tanda-2 and tanda-4 the next number is 4, so the automatic id would be tanda-4, which
  // is taken. That refusal uses up no number, and the last step still gets 4.
  const std::vector<Paso> pasos = {
      {{"--id", "x7"}, 0, "0\tx7\n", ""},
      {{"--id", "x7"}, 1, "", repetida + "x7; no agrego otra con el mismo id\n"},
      {{"--id", "X7"}, 0, "1\tX7\n", ""},
      {{"--id", ""}, 2, "", "fasco-tandas: --id vacío\n" + uso},
      {{}, 0, "2\ttanda-2\n", ""},
      {{"--id", "tanda-2"}, 1, "", repetida + "tanda-2; no agrego otra con el mismo id\n"},
      {{"--id", "tanda-4"}, 0, "3\ttanda-4\n", ""},
      // The id made from the number would repeat one given by hand.
      {{}, 1, "", repetida + "tanda-4; no agrego otra con el mismo id\n"},
      {{"--id", "x7\t"}, 0, "4\tx7\\t\n", ""},
  };
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    const Paso& p = pasos[i];
    std::vector<std::string> args{"append", raiz, "--autor", "a", "--ts", "1"};
    args.insert(args.end(), p.extra.begin(), p.extra.end());
    // Before the first step there is no log to read yet.
    const codec::Bytes antes = fs::exists(ruta) ? prueba::leer(ruta) : codec::Bytes{};
    auto s = correr(args);
    EXPECT_EQ(s.codigo, p.codigo) << "paso " << i;
    EXPECT_EQ(s.out, p.out) << "paso " << i;
    EXPECT_EQ(s.err, p.err) << "paso " << i;
    if (p.codigo != 0) {
      EXPECT_EQ(prueba::leer(ruta), antes) << "paso " << i;
    }
  }
  auto h = fasco_store::Historial::abrir(ruta);
  ASSERT_TRUE(h);
  std::vector<std::string> ids;
  for (const auto& e : h->entradas) ids.push_back(e.id);
  // The stored id keeps its real tab; only the printed form is escaped.
  EXPECT_EQ(ids, (std::vector<std::string>{"x7", "X7", "tanda-2", "tanda-4", "x7\t"}));
}

// A history written before ids were checked, holding repeats and an empty id, still lists
// whole, and takes new ids after them.
TEST(FascoTandas, AHistoryWithRepeatedIdsStillReads) {
  prueba::DirTemporal t;
  const std::string raiz = t.ruta().string();
  const fs::path ruta = t / ".fasco/tandas.log";
  {
    // agregar takes the repeats and the empty id, which is how the test builds such a history. The
    // block ends this Historial before the command opens the same file.
    auto h = fasco_store::Historial::abrir(ruta);
    ASSERT_TRUE(h);
    for (const char* id : {"r", "r", ""}) ASSERT_TRUE(h->agregar(id, prueba::tanda(0)));
  }
  const fasco_core::Tanda t0 = prueba::tanda(0);
  std::string lineas;
  // The expected lines come from linea_de_entrada itself, so this checks that all three entries
  // are listed in order, not how a line is formatted.
  for (auto [n, id] : {std::pair{0, "r"}, {1, "r"}, {2, ""}})
    lineas += fasco_tandas::linea_de_entrada(static_cast<std::uint64_t>(n), id, t0) + "\n";
  const std::string pie = "# " + ruta.string() + "\n# recortados: 0\n";
  auto l = correr({"list", raiz});
  EXPECT_EQ(l.codigo, 0);
  EXPECT_EQ(l.out, lineas + pie);
  EXPECT_EQ(l.err, "");

  auto a = correr({"append", raiz, "--autor", "a", "--ts", "1", "--id", "r"});
  EXPECT_EQ(a.codigo, 1);
  EXPECT_EQ(a.err, "fasco-tandas: fasco-store: " + ruta.string() + " ya tiene la tanda r; no agrego otra con el mismo id\n");
  // The three old entries hold numbers 0 to 2, repeats included, so the new one is number 3.
  a = correr({"append", raiz, "--autor", "a", "--ts", "1", "--id", "nueva"});
  EXPECT_EQ(a.codigo, 0) << a.err;
  EXPECT_EQ(a.out, "3\tnueva\n");
}

TEST(FascoTandas, TheBinaryRuns) {
  prueba::DirTemporal t;
  // The && makes list run only if append succeeded, and append's own output is dropped so that the
  // pipe carries just the listing.
  std::string cmd = std::string(FASCO_TANDAS_BIN) + " append '" + t.ruta().string() +
                    "' --autor ana --ts 3 --tocado a.rs:f:nace >/dev/null && " + FASCO_TANDAS_BIN + " list '" +
                    t.ruta().string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns a wait status, not an exit code, hence the WIFEXITED and WEXITSTATUS macros;
  // system below returns the same kind of value.
  int estado = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "0\ttanda-0\t3\tana\ttanda-0\ta.rs:f:nace");
  std::string mal = std::string(FASCO_TANDAS_BIN) + " list 2>/dev/null";
  estado = std::system(mal.c_str());
  EXPECT_EQ(WEXITSTATUS(estado), 2);
}

}  // namespace
