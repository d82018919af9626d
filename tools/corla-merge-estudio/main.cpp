// corla-merge-estudio: the merge study. Takes real source files that Debian packages
// installed on this machine, makes merge cases of every class from each (generador.hpp),
// merges each case with the structural merge, `git merge-file -p --diff3` and `diff3 -m`,
// judges the results against the oracle and writes a text report. With --fallos, every
// case the structural merge gets wrong silently is written to DIR for inspection.
//
//   corla-merge-estudio --out INFORME.md [--por-lenguaje N] [--fixture PATH] [--tmp DIR] [--fallos DIR]
//   corla-merge-estudio casos --dir DIR FILE...   (small committed cases, see casos())
//   corla-merge-estudio lote < LIST                (one file merge per line, see lote())
//
// Sections: options / corpus / judging / running a case / report.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corla_merge/lineas.hpp"
#include "corla_merge/texto.hpp"
#include "corla_merge_estudio/generador.hpp"
#include "proceso.hpp"

namespace fs = std::filesystem;
using corla_core::parse::Dialect;
using namespace corla_merge_estudio;

namespace {

// ---- corpus ----

struct Fuente {
  Dialect d;
  // Also the key by which the report groups rows. It can differ from the dialect's own name, as
  // with JavaScript files studied under the TypeScript dialect.
  std::string etiqueta;  // language as reported
  fs::path ruta;
  std::string texto;
};

// Reads in binary so the bytes stay exact. A file that cannot be opened gives an empty string,
// which the caller cannot tell from an empty file.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return std::move(s).str();
}

// Walks each root and keeps regular files, not links, whose name ends in one of the extensions,
// leaving out ".d.ts" declarations and ".min." bundles. A root that does not exist is skipped, so
// callers may list folders that only some machines have.
std::vector<fs::path> buscar(const std::vector<std::string>& raices, const std::vector<std::string>& extensiones) {
  std::vector<fs::path> out;
  for (const auto& r : raices) {
    std::error_code ec;
    if (!fs::is_directory(r, ec)) continue;
    fs::recursive_directory_iterator it(r, fs::directory_options::skip_permission_denied, ec), fin;
    // The error-code overloads clear `ec` on success, so a failed query on one entry is wiped by
    // the next increment. Only a failed increment ends the walk of that root.
    for (; !ec && it != fin; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string n = it->path().filename().string();
      // Requiring the name to be longer than the extension leaves out a file called just ".py".
      for (const auto& e : extensiones)
        if (n.size() > e.size() && n.ends_with(e) && !n.ends_with(".d.ts") && n.find(".min.") == std::string::npos) {
          // Keeps sizes from 1024 to 163840 bytes, both ends included.
          auto tam = it->file_size(ec);
          if (!ec && tam >= 1024 && tam <= 160 * 1024) out.push_back(it->path());
        }
    }
  }
  // Directory order is unspecified. Sorting makes the choice by index in `corpus` repeatable on
  // the same machine, and also puts equal paths side by side, as `unique` needs; a path can come
  // twice when roots nest or a name matches two extensions.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Finds the longest line in bytes, newline not counted: "ab\ncdef" gives 4. A line over 400 bytes
// disqualifies the text, as do a NUL or a syntax error; the parse is the costly test, so it runs
// last.
bool aceptable(Dialect d, const std::string& t) {
  std::size_t largo = 0, maximo = 0;
  for (char c : t) {
    if (c == '\n') largo = 0;
    else maximo = std::max(maximo, ++largo);
  }
  return maximo <= 400 && t.find('\0') == std::string::npos && corla_core::parse::bien_formado(d, t);
}

std::vector<Fuente> corpus(Dialect d, const std::string& etiqueta, const std::vector<fs::path>& rutas, std::size_t n) {
  std::vector<Fuente> out;
  if (rutas.empty()) return out;
  // Evenly spaced over the sorted list, skipping files that do not qualify; further
  // passes start one file later until enough qualify or the list is spent.
  std::size_t paso = std::max<std::size_t>(1, rutas.size() / (n * 2));
  // With 300 paths and n = 30 the step is 300 / 60 = 5, so the first pass tries 0, 5, 10 and so
  // on, 60 candidates or two per file wanted. The next pass starts at 1. Starts stay below the
  // step, so no index is tried twice.
  for (std::size_t desde = 0; desde < paso && out.size() < n; ++desde)
    for (std::size_t i = desde; i < rutas.size() && out.size() < n; i += paso) {
      std::string t = leer(rutas[i]);
      if (aceptable(d, t)) out.push_back({d, etiqueta, rutas[i], std::move(t)});
    }
  // Later passes fall between the files of earlier ones, so the path order is restored here.
  // Position matters, because `main` derives each file's seed from it.
  std::sort(out.begin(), out.end(), [](const Fuente& a, const Fuente& b) { return a.ruta < b.ruta; });
  return out;
}

// ---- judging ----

std::size_t lineas(std::string_view t) { return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) + 1; }

// Counts conflict blocks by their opening marker, and only at the start of a line. The comparison
// is clamped at the end of the text, so a short last line is harmless, and a last line without a
// newline ends the loop.
std::size_t bloques(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < t.size();) {
    if (t.compare(p, 8, "<<<<<<< ") == 0) ++n;
    std::size_t nl = t.find('\n', p);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return n;
}

// Only equal bytes are correct: a tree without trivia cannot see a lost comment or
// re-indent, so tree equality is reported apart and never counted as correct.
enum class Juicio { Exacto, Arbol, Distinto };

// Compares bytes first and parses only when they differ. If either text gives no tree the verdict
// is Distinto, so two unreadable texts never count as the same tree.
Juicio juzgar(Dialect d, const std::string& resultado, const std::string& oraculo) {
  if (resultado == oraculo) return Juicio::Exacto;
  auto a = corla_core::parse::parse(d, resultado);
  auto b = corla_core::parse::parse(d, oraculo);
  if (a && b && *a == *b) return Juicio::Arbol;
  return Juicio::Distinto;
}

// ---- running a case ----

enum Herramienta { kNuestra, kGit, kDiff3, kHerramientas };
// Indexed by Herramienta, so the order must follow that enum.
const char* kNombres[] = {"estructural", "git merge-file --diff3", "diff3 -m"};

struct Salida {
  // Tells a tool that gave a usable result from one that did not; `limpio` is false in both a real
  // conflict and a run without a result.
  bool corrio = false;
  bool limpio = false;
  std::size_t bloques = 0;
  // Set only for a clean result; with a conflict it keeps this default and means nothing, so check
  // `limpio` first.
  Juicio juicio = Juicio::Distinto;
  // Set only when the three inputs parse and the clean result does not, so damage is charged to
  // the merge and not to its input.
  bool no_analizable = false;
  double ms = 0;
  long rss_kb = 0;
};

// One merge case as judged for each tool. `correr_caso` fills it by position, so reordering the
// fields means changing that initializer too.
struct Fila {
  std::string lenguaje;
  Clase clase;
  // Lines of the base, which choose the size bracket in the timing table.
  std::size_t lineas;
  Salida s[kHerramientas];
  bool sintaxis_rota = false;  // ours turned a clean merge that does not read back into a conflict
  bool identidad_ok = true;
};

// Replaces the file's content without translating line ends. The parent folder must exist already,
// since opening the stream does not create it.
void escribir(const fs::path& p, const std::string& t) {
  std::ofstream f(p, std::ios::binary);
  f << t;
}

// Runs one case through the three tools. Ours is called in process for its time, verdict and
// identity checks, and again as a command only for its memory; the other two run as commands on
// the same three files. A tool that gives no usable result keeps the default Salida.
Fila correr_caso(const Fuente& f, const Caso& k, const fs::path& tmp, const std::string& fixture,
                 const std::string& fallos, std::size_t numero) {
  Fila fila{f.etiqueta, k.clase, lineas(k.base), {}, false, true};
  // False by design for a syntax-error case, whose left side is broken, so no tool is charged
  // there with unreadable output.
  bool entradas_bien = corla_core::parse::bien_formado(f.d, k.base) && corla_core::parse::bien_formado(f.d, k.izquierda) &&
                       corla_core::parse::bien_formado(f.d, k.derecha);
  // Set `limpio` before calling this: it decides whether the text is judged at all. Blocks are
  // counted either way, since they are what a conflicting result has to show.
  auto completar = [&](Salida& s, const std::string& texto) {
    s.corrio = true;
    s.bloques = bloques(texto);
    if (s.limpio) {
      s.juicio = juzgar(f.d, texto, k.oraculo);
      s.no_analizable = entradas_bien && !corla_core::parse::bien_formado(f.d, texto);
    }
  };
  // Ours, in process (time) ...
  auto t0 = std::chrono::steady_clock::now();
  auto r = corla_merge::merge_texto(f.d, k.base, k.izquierda, k.derecha);
  // The clock stops before judging and before the identity merges below, so only this one merge is
  // timed.
  fila.s[kNuestra].ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (r) {
    fila.s[kNuestra].limpio = r->conflictos.empty();
    fila.sintaxis_rota = r->sintaxis_rota;
    // The marked text is needed here because `bloques` looks for the markers.
    completar(fila.s[kNuestra], r->texto_con_marcas);
    // A silent wrong merge or a lost conflict, kept for inspection.
    const Salida& s = fila.s[kNuestra];
    // Keeps a clean result that should have been a conflict, or one that differs from the oracle
    // in any byte, even with an equal tree. Syntax-error cases are left out because their oracle
    // is not a well-formed text.
    if (!fallos.empty() && s.limpio && k.clase != Clase::ErrorSintaxis &&
        (es_conflicto(k.clase) || s.juicio != Juicio::Exacto)) {
      // `numero` is the row's index in the report data, which keeps two cases of the same dialect
      // and class in separate folders.
      fs::path dir = fs::path(fallos) / (std::to_string(numero) + "-" + std::string(corla_core::parse::nombre(f.d)) + "-" +
                                         std::string(nombre(k.clase)));
      fs::create_directories(dir);
      escribir(dir / "base", k.base);
      escribir(dir / "izquierda", k.izquierda);
      escribir(dir / "derecha", k.derecha);
      escribir(dir / "oraculo", k.oraculo);
      escribir(dir / "resultado", r->texto);
      escribir(dir / "origen", f.ruta.string() + "\n");
    }
    // Identity properties on these real versions, byte for byte.
    auto id1 = corla_merge::merge_texto(f.d, k.base, k.base, k.derecha);
    auto id2 = corla_merge::merge_texto(f.d, k.base, k.izquierda, k.base);
    auto id3 = corla_merge::merge_texto(f.d, k.base, k.izquierda, k.izquierda);
    // A side equal to the base must give way to the other, and two equal sides must give that same
    // text. Each merge must also report no conflict, so matching text alone is not enough.
    fila.identidad_ok = id1 && id2 && id3 && id1->texto == k.derecha && id2->texto == k.izquierda &&
                        id3->texto == k.izquierda && id1->conflictos.empty() && id2->conflictos.empty() &&
                        id3->conflictos.empty();
  }
  std::string ext = ".txt";
  // The names are the same for every case and each case overwrites the last. Two studies running
  // at once therefore need different --tmp folders.
  fs::path b = tmp / ("base" + ext), l = tmp / ("izq" + ext), d = tmp / ("der" + ext);
  escribir(b, k.base);
  escribir(l, k.izquierda);
  escribir(d, k.derecha);
  // ... and as a process (peak resident size).
  if (!fixture.empty()) {
    std::string lang(corla_core::parse::nombre(f.d));
    // Only the memory figure is taken from this run; its time would include starting the process.
    // This command takes base, left, right, while the two below take left, base, right.
    auto c = correr({fixture, "merge-file", "--dialect", lang, b.string(), l.string(), d.string()});
    fila.s[kNuestra].rss_kb = c.rss_kb;
  }
  // With -p the merge goes to standard output and the left file stays as it is, so diff3 below
  // still reads the original. The exit code is the number of conflicts, capped at 127, and a
  // failure exits with 128 or more; hence the range accepted next.
  auto g = correr({"git", "merge-file", "-p", "--diff3", l.string(), b.string(), d.string()});
  if (g.codigo >= 0 && g.codigo < 128) {
    fila.s[kGit].limpio = g.codigo == 0;
    fila.s[kGit].ms = g.ms;
    fila.s[kGit].rss_kb = g.rss_kb;
    completar(fila.s[kGit], g.salida);
  }
  auto x = correr({"diff3", "-m", l.string(), b.string(), d.string()});
  // diff3 exits with 0 for a clean merge, 1 for conflicts and 2 for trouble, so any other code
  // leaves the default result.
  if (x.codigo == 0 || x.codigo == 1) {
    fila.s[kDiff3].limpio = x.codigo == 0;
    fila.s[kDiff3].ms = x.ms;
    fila.s[kDiff3].rss_kb = x.rss_kb;
    completar(fila.s[kDiff3], x.salida);
  }
  return fila;
}

// ---- report ----

struct Cuenta {
  // Each clean result adds to exactly one of `correctos`, `incorrectos` and `perdidos`, so the
  // three sum to `limpios`. `arboles` is a part of `incorrectos`, and `no_analizables` can overlap
  // any of them.
  std::size_t n = 0, limpios = 0, bloques = 0, correctos = 0, arboles = 0, incorrectos = 0, no_analizables = 0,
              perdidos = 0;
};

// An empty group gives 0 instead of dividing by zero; 3 of 8 gives 37.5.
double pct(std::size_t a, std::size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0; }

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// 1, 2, 3, 10 gives 3.
double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Builds the whole report in memory from the finished rows; it runs no merge and writes no file.
// The tables go over the rows again for each grouping, so their figures all come from the same
// data.
std::string informe(const std::vector<Fila>& filas, const std::map<std::string, std::size_t>& archivos,
                    const std::string& comando) {
  std::ostringstream o;
  // Shared by the formatted table rows. snprintf cuts a longer row at 511 characters instead of
  // overrunning it.
  char buf[512];
  o << "# Estudio de fusión: estructural contra fusión por líneas\n\n";
  o << "Generado por `corla-merge-estudio` (no editar a mano). Para reproducirlo:\n\n"
       "    cmake --build build -j4 --target corla-merge-estudio corla-fixture\n"
       "    build/bin/"
    << comando
    << " --fixture build/bin/corla-fixture --out corla/corla-merge/estudio/INFORME.md\n\n"
       "Sin fuentes TypeScript instaladas, la fila TypeScript usa archivos .js que la gramática TypeScript lee sin error,\n"
       "fusionados con el dialecto TypeScript.\n\n";
  o << "Archivos reales tomados de paquetes Debian instalados en la máquina, por lenguaje:";
  for (const auto& [l, n] : archivos) o << " " << l << " " << n << ";";
  o << "\nCada archivo da a lo sumo un caso por clase (se omite la clase cuando el archivo no ofrece lugar para ella).\n\n";
  o << "Juicio de un resultado limpio: correcto sólo cuando es igual al oráculo (la base con los dos guiones aplicados)\n"
       "byte a byte. Un árbol igual al del oráculo sin trivia se informa en su propia columna y cuenta como incorrecto: no\n"
       "ve un comentario ni una sangría perdidos. Incorrecto limpio = fusión silenciosa errónea. Las clases conflicto-real,\n"
       "borrar-contra-modificar, renombrar-contra-uso y dos-ediciones-de-una-llamada deben dar conflicto (limpio =\n"
       "conflicto perdido); error-sintaxis se informa aparte: su oráculo no es un árbol bien formado.\n\n";

  // Languages in order of first appearance, so the tables follow the order in which `main` gathers
  // its sources.
  std::vector<std::string> lenguajes;
  for (const auto& f : filas)
    if (std::find(lenguajes.begin(), lenguajes.end(), f.lenguaje) == lenguajes.end()) lenguajes.push_back(f.lenguaje);

  // Targets first.
  std::size_t incorrectos_conm = 0, conm = 0, perdidos = 0, conf = 0, id_mal = 0;
  for (const auto& f : filas) {
    if (!f.identidad_ok) ++id_mal;
    const Salida& s = f.s[kNuestra];
    if (conmuta(f.clase)) {
      ++conm;
      // Only a silent wrong merge counts here. A needless conflict in a commuting class is not an
      // error of this kind and shows up in the later tables.
      if (s.limpio && s.juicio != Juicio::Exacto) ++incorrectos_conm;
    }
    if (es_conflicto(f.clase)) {
      ++conf;
      if (s.limpio) ++perdidos;
    }
  }
  o << "## Objetivos\n\n";
  o << "- Incorrectos limpios en clases que conmutan (estructural): " << incorrectos_conm << " de " << conm << " casos.\n";
  o << "- Conflictos verdaderos perdidos (estructural): " << perdidos << " de " << conf << " casos.\n";
  o << "- Propiedades de identidad sobre las versiones reales (merge(b,b,r)=r, merge(b,l,b)=l, merge(b,x,x)=x, byte a byte): "
    << (filas.size() - id_mal) << " de " << filas.size() << " casos las cumplen.\n\n";

  o << "### Estructural contra git merge-file, por lenguaje\n\n";
  o << "Sobre las clases que conmutan (correcto o incorrecto limpio, byte a byte) y las que deben dar conflicto (perdidos);\n"
       "conflictos: casos de esas clases con al menos un bloque. error-sintaxis queda fuera.\n\n";
  o << "| lenguaje | casos | estructural: limpio y correcto | incorrecto limpio | conflictos | conflictos verdaderos limpios |"
       " git: limpio y correcto | incorrecto limpio | conflictos | conflictos verdaderos limpios |\n"
       "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  {
    struct Resumen {
      std::size_t correctos = 0, incorrectos = 0, conflictos = 0, perdidos = 0;
    };
    // Writes one table row for the language given, or for all rows together when the pointer is
    // null.
    auto fila_de = [&](const std::string* l) {
      std::size_t n = 0, nc = 0;
      Resumen r[2];
      for (const auto& f : filas) {
        if ((l && f.lenguaje != *l) || f.clase == Clase::ErrorSintaxis) continue;
        ++n;
        if (es_conflicto(f.clase)) ++nc;
        // Covers the structural merge and git, the first two values of Herramienta; diff3 appears
        // only in the detailed tables.
        for (int h = 0; h < 2; ++h) {
          const Salida& s = f.s[h];
          // The chain puts each case into exactly one count, so for each tool the four add up to
          // `n`.
          if (!s.limpio) ++r[h].conflictos;
          else if (es_conflicto(f.clase)) ++r[h].perdidos;
          else if (s.juicio == Juicio::Exacto) ++r[h].correctos;
          else ++r[h].incorrectos;
        }
      }
      std::snprintf(buf, sizeof buf, "| %s | %zu | %zu | %zu | %zu | %zu de %zu | %zu | %zu | %zu | %zu de %zu |\n",
                    l ? l->c_str() : "**total**", n, r[0].correctos, r[0].incorrectos, r[0].conflictos, r[0].perdidos, nc,
                    r[1].correctos, r[1].incorrectos, r[1].conflictos, r[1].perdidos, nc);
      o << buf;
    };
    for (const auto& l : lenguajes) fila_de(&l);
    fila_de(nullptr);
    o << "\n";
  }

  o << "### Conflictos evitados (casos que conmutan en que git merge-file da conflicto)\n\n";
  o << "| lenguaje | git en conflicto | estructural limpio y correcto | evitados % | conflictos nuevos (git limpio y correcto, estructural en conflicto) |\n|---|---:|---:|---:|---:|\n";
  std::size_t tg = 0, te = 0, tn = 0;
  for (const auto& l : lenguajes) {
    std::size_t g = 0, e = 0, nuevos = 0;
    for (const auto& f : filas) {
      if (f.lenguaje != l || !conmuta(f.clase)) continue;
      const Salida &s = f.s[kNuestra], &gs = f.s[kGit];
      // Being not clean is not enough: without `corrio`, a failed git run would pass for a
      // conflict that the structural merge avoided.
      if (gs.corrio && !gs.limpio) {
        ++g;
        if (s.limpio && s.juicio == Juicio::Exacto) ++e;
      }
      // The opposite direction: git was clean and exact and the structural merge was not clean. It
      // is kept apart so that gains do not hide these cases.
      if (gs.limpio && gs.juicio == Juicio::Exacto && !s.limpio) ++nuevos;
    }
    tg += g;
    te += e;
    tn += nuevos;
    std::snprintf(buf, sizeof buf, "| %s | %zu | %zu | %.1f | %zu |\n", l.c_str(), g, e, pct(e, g), nuevos);
    o << buf;
  }
  // The percentage comes from the summed counts and is not an average of the languages'
  // percentages. With 30 of 40 and 0 of 10 it is 60.0, not 37.5.
  std::snprintf(buf, sizeof buf, "| **total** | %zu | %zu | **%.1f** | %zu |\n\n", tg, te, pct(te, tg), tn);
  o << buf;

  o << "## Por lenguaje y clase\n\n";
  o << "Columnas por herramienta: limpio %, bloques de conflicto, correcto limpio % (byte a byte), incorrecto limpio\n"
       "(entre paréntesis, cuántos de ellos tienen el árbol del oráculo sin trivia: no cuentan como correctos), limpio no\n"
       "analizable, conflicto verdadero perdido.\n\n";
  for (const auto& l : lenguajes) {
    o << "### " << l << "\n\n";
    o << "| clase | n | herramienta | limpio % | bloques | correcto % | incorrecto limpio (árbol igual) | no analizable | perdidos |\n"
         "|---|---:|---|---:|---:|---:|---:|---:|---:|\n";
    for (int c = 0; c < kClases; ++c) {
      Cuenta k[kHerramientas];
      for (const auto& f : filas) {
        if (f.lenguaje != l || static_cast<int>(f.clase) != c) continue;
        for (int h = 0; h < kHerramientas; ++h) {
          const Salida& s = f.s[h];
          Cuenta& x = k[h];
          ++x.n;
          // Added before the clean test, since the blocks come from the conflicting results that
          // the next line skips.
          x.bloques += s.bloques;
          if (!s.limpio) continue;
          ++x.limpios;
          if (s.no_analizable) ++x.no_analizables;
          if (es_conflicto(static_cast<Clase>(c))) {
            ++x.perdidos;
          } else if (s.juicio == Juicio::Exacto) {
            ++x.correctos;
          } else {
            ++x.incorrectos;
            if (s.juicio == Juicio::Arbol) ++x.arboles;
          }
        }
      }
      // Every tool's `n` grows together, so the first one is enough to tell that no file of this
      // language gave a case of this class.
      if (k[0].n == 0) continue;
      for (int h = 0; h < kHerramientas; ++h) {
        const Cuenta& x = k[h];
        bool juzga = !es_conflicto(static_cast<Clase>(c));
        // The strings behind these c_str() calls are temporaries that live until the end of this
        // full statement, so they must stay inside the call. Adding 0.5 before the cast rounds to
        // the nearest whole: 66.7 becomes 67.
        std::snprintf(buf, sizeof buf, "| %s | %zu | %s | %.0f | %zu | %s | %s | %zu | %s |\n",
                      h == 0 ? std::string(nombre(static_cast<Clase>(c))).c_str() : "", h == 0 ? x.n : 0, kNombres[h],
                      pct(x.limpios, x.n), x.bloques,
                      juzga ? std::to_string(static_cast<int>(pct(x.correctos, x.n) + 0.5)).c_str() : "-",
                      juzga ? (std::to_string(x.incorrectos) + " (" + std::to_string(x.arboles) + ")").c_str() : "-",
                      x.no_analizables,
                      juzga ? "-" : std::to_string(x.perdidos).c_str());
        std::string s = buf;
        if (h > 0) {  // the count column only once
          // Rows after the first begin with an empty class cell and a count of 0, as in "|  | 0 |
          // diff3 -m". The search takes the first match, which is that count, so real zeros
          // further along the row stay.
          auto p = s.find("| 0 |");
          if (p != std::string::npos) s.replace(p, 5, "|  |");
        }
        o << s;
      }
    }
    o << "\n";
  }

  std::size_t rotas = 0;
  // Ordered by key, which lets the loop that prints it recognise its first entry, where the
  // parenthesis opens; the closing one is written only when there was an entry.
  std::map<std::string, std::size_t> donde;
  for (const auto& f : filas)
    if (f.sintaxis_rota) {
      ++rotas;
      ++donde[f.lenguaje + " / " + std::string(nombre(f.clase))];
    }
  o << "Fusiones estructurales limpias cuyo texto no se relee como el árbol fusionado (devueltas como conflicto de archivo\n"
       "entero): "
    << rotas;
  for (const auto& [k, n] : donde) o << (k == donde.begin()->first ? " (" : "; ") << k << ": " << n;
  o << (donde.empty() ? ".\n\n" : ").\n\n");

  o << "## Tiempo por fusión (mediana, ms) y memoria\n\n";
  o << "La fusión estructural se mide dentro del proceso (análisis de los tres textos, fusión, representación y relectura);\n"
       "git y diff3 como procesos (incluye arrancarlos). RSS máximo: de cada herramienta como proceso\n"
       "(`corla-fixture merge-file` para la estructural).\n\n";
  o << "| tamaño (líneas) | casos | estructural | git merge-file | diff3 -m |\n|---|---:|---:|---:|---:|\n";
  // Each bracket includes `a` and excludes `b`, so a base of 500 lines falls in the second and no
  // base falls in two.
  struct Tramo {
    const char* n;
    std::size_t a, b;
  } tramos[] = {{"< 500", 0, 500}, {"500 - 1499", 500, 1500}, {"1500 - 2499", 1500, 2500}, {">= 2500", 2500, SIZE_MAX}};
  for (const auto& t : tramos) {
    std::vector<double> v[kHerramientas];
    for (const auto& f : filas)
      if (f.lineas >= t.a && f.lineas < t.b)
        for (int h = 0; h < kHerramientas; ++h) v[h].push_back(f.s[h].ms);
    std::snprintf(buf, sizeof buf, "| %s | %zu | %.2f | %.2f | %.2f |\n", t.n, v[0].size(), mediana(v[0]), mediana(v[1]),
                  mediana(v[2]));
    o << buf;
  }
  // The peak over all cases. The structural figure stays 0 when no --fixture was given, because
  // only that process run measures it.
  long rss[kHerramientas] = {0, 0, 0};
  for (const auto& f : filas)
    for (int h = 0; h < kHerramientas; ++h) rss[h] = std::max(rss[h], f.s[h].rss_kb);
  std::snprintf(buf, sizeof buf, "\nRSS máximo (KiB): estructural %ld, git merge-file %ld, diff3 -m %ld.\n", rss[0], rss[1], rss[2]);
  o << buf;
  return o.str();
}

// `casos --dir DIR FILE...`: one small case per class from each hand-written file, written
// as DIR/<file stem>/<class>/{base,izquierda,derecha,oraculo,esperado}.<ext>, where
// esperado is the structural merge's marked text. A commuting case whose merge is not
// clean and correct, or a conflict case that merges clean, is refused (exit 1).
int casos(const std::string& dir, const std::vector<std::string>& archivos) {
  // A refused case sets this to 1 and the work goes on, so one run reports every refusal. An
  // unknown dialect or a merge without a result returns at once with 2 or 3.
  int rc = 0;
  for (const auto& a : archivos) {
    fs::path p(a);
    std::string ext = p.extension().string();
    // The lookup takes the extension without its dot, and substr(1) would throw on an empty
    // string; hence the test.
    auto d = corla_core::parse::detect_by_extension(ext.empty() ? "" : ext.substr(1));
    if (!d) {
      std::cerr << a << ": dialecto desconocido\n";
      return 2;
    }
    std::string texto = leer(p);
    for (int c = 0; c < kClases; ++c) {
      Clase clase = static_cast<Clase>(c);
      std::optional<Caso> k;
      // Tries seeds 1 to 20 and keeps the first case whose two sides both parse. The syntax-error
      // class takes the first case generated, since a broken side is its purpose.
      for (std::uint64_t semilla = 1; semilla <= 20 && !k; ++semilla) {
        k = generar(*d, texto, clase, semilla);
        if (k && clase != Clase::ErrorSintaxis &&
            !(corla_core::parse::bien_formado(*d, k->izquierda) && corla_core::parse::bien_formado(*d, k->derecha)))
          k.reset();
      }
      if (!k) {
        std::cerr << a << " " << nombre(clase) << ": sin lugar para la clase\n";
        continue;
      }
      auto r = corla_merge::merge_texto(*d, k->base, k->izquierda, k->derecha);
      if (!r) return 3;
      bool limpio = r->conflictos.empty();
      // Refuses only a clean merge that differs from the oracle. A commuting case that ends in
      // conflict goes on and is written, with its marks in "esperado".
      if (conmuta(clase) && limpio && juzgar(*d, r->texto, k->oraculo) != Juicio::Exacto) {
        std::cerr << a << " " << nombre(clase) << ": fusión limpia distinta del oráculo\n";
        rc = 1;
        continue;
      }
      if (es_conflicto(clase) && limpio) {
        std::cerr << a << " " << nombre(clase) << ": conflicto perdido\n";
        rc = 1;
        // Skips the writing below, so a refused case puts nothing new on disk; files from an
        // earlier run stay.
        continue;
      }
      // An input "x/mini.go" goes to DIR/mini/CLASS/base.go and its siblings. Inputs with the same
      // name in different folders would overwrite each other.
      fs::path sal = fs::path(dir) / p.stem() / std::string(nombre(clase));
      fs::create_directories(sal);
      escribir(sal / ("base" + ext), k->base);
      escribir(sal / ("izquierda" + ext), k->izquierda);
      escribir(sal / ("derecha" + ext), k->derecha);
      // The oracle means something only where the two scripts commute, so other classes get no
      // such file.
      if (conmuta(clase)) escribir(sal / ("oraculo" + ext), k->oraculo);
      escribir(sal / ("esperado" + ext), r->texto_con_marcas);
    }
  }
  return rc;
}

// `lote`: for each line "NAME<TAB>BASE<TAB>LEFT<TAB>RIGHT<TAB>OUT" of standard input, the
// three files merged as the tree merge merges one file (the structural merge when NAME's
// extension names a dialect and all three parse cleanly, else by lines; a text holding a
// NUL is not merged), the result (the marked text when in conflict) written to OUT and
// "limpio" / "conflicto" then a tab and "arbol" / "lineas" (which merge ran), or "error",
// printed on a line of its own. One process for many
// merges: the replays of split commits (partir.py) run thousands.
int lote() {
  std::string linea;
  while (std::getline(std::cin, linea)) {
    // Starts with one empty field and opens another at each tab, so empty fields are kept and
    // exactly four tabs give the five fields required.
    std::vector<std::string> c(1);
    for (char ch : linea) {
      if (ch == '\t') c.emplace_back();
      else c.back().push_back(ch);
    }
    if (c.size() != 5) {
      // Every input line gets one answer line, failures included, so the caller can pair them by
      // position. std::endl flushes, which lets a caller on a pipe read each answer as soon as it
      // is ready.
      std::cout << "error" << std::endl;
      continue;
    }
    std::string t[3] = {leer(c[1]), leer(c[2]), leer(c[3])};
    std::string ext = fs::path(c[0]).extension().string();
    auto d = ext.empty() ? std::nullopt : corla_core::parse::detect_by_extension(ext.substr(1));
    std::optional<std::pair<std::string, bool>> r;
    bool arbol = false;
    // The dialect must be tested first, as the calls after it dereference it. All three texts have
    // to parse; otherwise `r` stays empty and the line merge below takes over.
    if (d && corla_core::parse::bien_formado(*d, t[0]) && corla_core::parse::bien_formado(*d, t[1]) &&
        corla_core::parse::bien_formado(*d, t[2]))
      if (auto m = corla_merge::merge_texto(*d, t[0], t[1], t[2]))
        r = std::pair{std::move(m->texto_con_marcas), m->conflictos.empty()}, arbol = true;
    if (!r) {
      // Reached only when the structural merge gave no result. One NUL in any of the three texts
      // is enough to answer "error", and OUT is then not written.
      bool nul = false;
      for (const auto& x : t) nul = nul || x.find('\0') != std::string::npos;
      if (nul) {
        std::cout << "error" << std::endl;
        continue;
      }
      auto l = corla_merge::merge_lineas(t[0], t[1], t[2], corla_merge::Rotulos::por_defecto());
      // Here the conflicts are a number, while the structural merge returns a collection; both are
      // reduced to the same clean flag.
      r = std::pair{std::move(l.texto), l.conflictos == 0};
    }
    // Written and closed before the answer is printed, so a caller that has read the line can open
    // OUT.
    escribir(c[4], r->first);
    std::cout << (r->second ? "limpio\t" : "conflicto\t") << (arbol ? "arbol" : "lineas") << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The two subcommands are recognised before the options are read, because the option loop would
  // reject their names as unknown arguments.
  if (argc >= 4 && std::string(argv[1]) == "casos" && std::string(argv[2]) == "--dir")
    return casos(argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (argc == 2 && std::string(argv[1]) == "lote") return lote();
  std::string salida, fixture, fallos, tmp = "/tmp/corla-merge-estudio";
  std::size_t por_lenguaje = 30;
  // Rebuilt from the options for the report's reproduction line. Paths are left out below, as the
  // report prints its own --fixture and --out.
  std::string comando = "corla-merge-estudio";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves `i` past it, so the loop does not
    // read the value as an option. It exits with 2 when there is none.
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "uso: falta el valor de " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") salida = valor();
    else if (a == "--por-lenguaje") por_lenguaje = std::stoul(valor());
    else if (a == "--fixture") fixture = valor();
    else if (a == "--tmp") tmp = valor();
    else if (a == "--fallos") fallos = valor();
    else {
      std::cerr << "uso: corla-merge-estudio --out INFORME [--por-lenguaje N] [--fixture CORLA_FIXTURE] [--tmp DIR] [--fallos DIR]\n";
      return 2;
    }
    // `valor` has already moved `i`, so argv[i] is the value: "--por-lenguaje 10" adds "
    // --por-lenguaje 10".
    if (a != "--out" && a != "--tmp" && a != "--fixture" && a != "--fallos") comando += " " + a + " " + argv[i];
  }
  if (salida.empty()) {
    std::cerr << "uso: corla-merge-estudio --out INFORME [--por-lenguaje N] [--fixture CORLA_FIXTURE] [--tmp DIR] [--fallos DIR]\n";
    return 2;
  }
  fs::create_directories(tmp);
  std::vector<Fuente> fuentes;
  // Finds, samples and appends the files of one language. The order of these calls fixes the order
  // of languages in the report and the position from which each file's seed comes.
  auto anadir = [&](Dialect d, const std::string& et, std::vector<std::string> raices, std::vector<std::string> ext) {
    auto v = corpus(d, et, buscar(raices, ext), por_lenguaje);
    std::cerr << et << ": " << v.size() << " archivos\n";
    fuentes.insert(fuentes.end(), v.begin(), v.end());
  };
  anadir(Dialect::Python, "Python", {"/usr/lib/python3", "/usr/lib/python3.11", "/usr/lib/python3.12"}, {".py"});
  anadir(Dialect::C, "C", {"/usr/include", "/usr/share/doc"}, {".h", ".c"});
  anadir(Dialect::Go, "Go", {"/usr/share/doc", "/usr/share/gocode", "/usr/lib/go"}, {".go"});
  anadir(Dialect::Rust, "Rust", {"/usr/share/cargo/registry"}, {".rs"});
  anadir(Dialect::JavaScript, "JavaScript", {"/usr/share", "/usr/lib/node_modules"}, {".js"});
  // This search only decides whether any TypeScript source exists; `anadir` repeats it to build
  // the sample.
  auto ts = buscar({"/usr/share", "/usr/lib"}, {".ts"});
  if (!ts.empty()) {
    anadir(Dialect::TypeScript, "TypeScript", {"/usr/share", "/usr/lib"}, {".ts"});
  } else {
    // No TypeScript sources installed: JavaScript files that the TypeScript grammar reads
    // without error, under the TypeScript dialect.
    auto v = corpus(Dialect::TypeScript, "TypeScript (fuentes .js)", buscar({"/usr/share", "/usr/lib/node_modules"}, {".js"}),
                    por_lenguaje);
    std::cerr << "TypeScript (fuentes .js): " << v.size() << " archivos\n";
    fuentes.insert(fuentes.end(), v.begin(), v.end());
  }
  std::map<std::string, std::size_t> archivos;
  std::vector<Fila> filas;
  for (std::size_t i = 0; i < fuentes.size(); ++i) {
    const Fuente& f = fuentes[i];
    // Counts the file even if none of its classes gives a case.
    ++archivos[f.etiqueta];
    for (int c = 0; c < kClases; ++c) {
      // The seed is the file's position plus one, so the same list of files gives the same cases.
      // Changing --por-lenguaje or the installed packages shifts positions and so can change the
      // cases.
      auto k = generar(f.d, f.texto, static_cast<Clase>(c), i + 1);
      if (!k) continue;
      bool bien = corla_core::parse::bien_formado(f.d, k->derecha);
      // A syntax-error case is kept only if its left side really fails to parse; in every other
      // class both sides must parse. Cases that miss their class's condition are dropped before
      // any tool runs, so they do not enter the counts.
      if (k->clase == Clase::ErrorSintaxis) bien = bien && !corla_core::parse::bien_formado(f.d, k->izquierda);
      else bien = bien && corla_core::parse::bien_formado(f.d, k->izquierda);
      // For commuting classes the oracle is the expected answer, so it has to be well formed as
      // well.
      if (conmuta(k->clase)) bien = bien && corla_core::parse::bien_formado(f.d, k->oraculo);
      if (!bien) continue;
      // The size is read before the row is added, so it equals the new row's index and serves as
      // the case number in the --fallos folder names.
      filas.push_back(correr_caso(f, *k, tmp, fixture, fallos, filas.size()));
    }
    // The carriage return rewrites one progress line, on standard error and away from the report.
    std::cerr << "\r" << (i + 1) << "/" << fuentes.size() << std::flush;
  }
  std::cerr << "\n";
  std::ofstream o(salida, std::ios::binary);
  o << informe(filas, archivos, comando);
  return o ? 0 : 3;
}
