// Synthetic history: a real source tree copied into the working directory, then edited
// version after version with seeded edits that keep every source file parseable (each
// edit is checked with the file's grammar and undone when the result has error nodes).
// Sections: random numbers / files / edits / driver.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corla_core/parse.hpp"
#include "corla_vista/base.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace fs = std::filesystem;
using corla_core::parse::Dialect;

namespace {

// ---- random numbers ----

// splitmix64: small, seedable, the same sequence on every platform.
struct Azar {
  // The whole state of the generator: equal values of it yield equal sequences, so a seed fixes
  // every later draw.
  std::uint64_t s;
  std::uint64_t next() {
    // The state moves on by a fixed step before it is mixed; unsigned overflow wraps by
    // definition, so no range check is needed.
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A draw in [0, n). For n == 0 it gives 0 without using up a draw, which is no valid index, so
  // callers check for an empty list first.
  std::size_t hasta(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// ---- files ----

std::optional<std::string> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  // For an empty file this sets the fail bit of `ss`, not of `f`, so an empty file comes back as
  // an empty string and not as nullopt.
  ss << f.rdbuf();
  return ss.str();
}

bool escribir(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
  return static_cast<bool>(f);
}

// Regular files below `raiz` (".git" and ".corla" skipped, links not followed), as
// paths relative to it, sorted so that a seed always picks the same files.
std::vector<fs::path> archivos(const fs::path& raiz) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error ends the walk and what was gathered so far is returned; a root that cannot be opened
  // gives an empty list, which `synth` reports as a source without files.
  for (auto it = fs::recursive_directory_iterator(raiz, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (corla_vista::base::excluir(n)) {
      // Must come before `continue`: the increment would otherwise step down into the excluded
      // folder.
      it.disable_recursion_pending();
      continue;
    }
    // `is_regular_file` follows links, so a link to a regular file passes it and needs the second
    // test to be left out.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(fs::relative(it->path(), raiz));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Dialect> dialecto(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty()) return std::nullopt;
  // `extension()` keeps its dot, so "src/a.rs" is looked up as "rs".
  return corla_core::parse::detect_by_extension(ext.substr(1));
}

// Top-level definitions only (spans are listed parents first).
std::vector<corla_core::parse::DefinitionSpan> definiciones(Dialect d, const std::string& s) {
  std::vector<corla_core::parse::DefinitionSpan> out;
  for (auto& sp : corla_core::parse::spans_definiciones(d, s)) {
    // Comparing with the last kept span is enough because parents come first: after [0, 100) is
    // kept, [10, 40) is dropped and [100, 150) is kept.
    if (!out.empty() && sp.inicio >= out.back().inicio && sp.fin <= out.back().fin) continue;
    // Keeps each span inside the text and not empty, so the edits can cut with `substr` without
    // checking again.
    if (sp.fin > s.size() || sp.inicio >= sp.fin) continue;
    out.push_back(std::move(sp));
  }
  return out;
}

// The cast matters: `isalnum` is undefined for a negative char, which a byte of 0x80 or more can
// be.
bool es_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first whole-word occurrence of `nombre` in s[desde, hasta).
std::optional<std::size_t> buscar_nombre(const std::string& s, const std::string& nombre, std::size_t desde,
                                         std::size_t hasta) {
  // A match has to end by `hasta`, and a rejected one restarts a single byte later. Looking for
  // "a" in "fn aa(a)" rejects 3 and 4, which touch each other, and returns 6.
  for (std::size_t p = s.find(nombre, desde); p != std::string::npos && p + nombre.size() <= hasta;
       p = s.find(nombre, p + 1)) {
    bool antes = p > 0 && es_ident(s[p - 1]);
    // Looks past `hasta` on purpose, so a longer word cut by the end of the range does not count
    // as whole.
    bool despues = p + nombre.size() < s.size() && es_ident(s[p + nombre.size()]);
    if (!antes && !despues) return p;
  }
  return std::nullopt;
}

// ---- edits ----

struct Edicion {
  // Shared by reference with the driver and the other edits, so each draw, also one spent on a
  // failed try, moves the same sequence on.
  Azar& azar;
  const fs::path& raiz;
  std::uint64_t version;
  // Set by an edit just before it returns true; the driver reads it only then.
  std::string nota;  // what was done, for the commit message

  // A parseable source file's path, text and dialect; none when there is none.
  struct Fuente {
    // Relative to `raiz`, so it is joined to it for each read or write and goes into the notes as
    // it is.
    fs::path ruta;
    std::string texto;
    Dialect d;
  };
  // Lists the tree anew on each call, since earlier edits may have added, moved or removed files.
  // A file that cannot be read or does not parse costs one of eight draws, made with replacement.
  std::optional<Fuente> fuente_al_azar() {
    std::vector<fs::path> fs_;
    for (auto& p : archivos(raiz))
      if (dialecto(p)) fs_.push_back(p);
    for (int intento = 0; intento < 8 && !fs_.empty(); ++intento) {
      const fs::path& p = fs_[azar.hasta(fs_.size())];
      auto t = leer(raiz / p);
      Dialect d = *dialecto(p);
      if (t && corla_core::parse::bien_formado(d, *t)) return Fuente{p, std::move(*t), d};
    }
    return std::nullopt;
  }

  // In version 7 "parse" becomes "parse_s7"; renamed again in version 9 it becomes "parse_s7_s9".
  std::string sufijo() const { return "_s" + std::to_string(version); }

  // Writes `nuevo` when it parses cleanly; false (and nothing written) otherwise.
  bool guardar_si_valido(const Fuente& f, const std::string& nuevo) {
    // Text equal to the old one counts as a failure, so an edit that reports success has changed
    // the file.
    if (nuevo == f.texto || !corla_core::parse::bien_formado(f.d, nuevo)) return false;
    return escribir(raiz / f.ruta, nuevo);
  }

  // A number literal inside a definition gets one more; else a comment goes in.
  bool cuerpo() {
    auto f = fuente_al_azar();
    if (!f) return false;
    auto defs = definiciones(f->d, f->texto);
    if (defs.empty()) return false;
    const auto& def = defs[azar.hasta(defs.size())];
    std::string s = f->texto;
    for (std::size_t p = def.inicio; p < def.fin; ++p) {
      // Only the first digit of a free-standing number will do: the 2 of "x2" and the 5 of "1.5"
      // are passed over.
      if (!std::isdigit(static_cast<unsigned char>(s[p])) || (p > 0 && (es_ident(s[p - 1]) || s[p - 1] == '.'))) continue;
      std::size_t q = p;
      while (q < def.fin && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
      // Passes over "007", "0x1F", "1.5" and "10u", where adding one to the digits would not be a
      // plain increment. The limit of nine digits keeps `stoull` in range.
      if ((q - p > 1 && s[p] == '0') || q - p > 9 || (q < s.size() && (es_ident(s[q]) || s[q] == '.'))) {
        p = q;
        continue;
      }
      // The text may grow by a byte, as 9 becomes 10, hence the file is rebuilt from the parts on
      // both sides.
      std::string n = std::to_string(std::stoull(s.substr(p, q - p)) + 1);
      std::string nuevo = s.substr(0, p) + n + s.substr(q);
      if (guardar_si_valido(*f, nuevo)) {
        nota = "cuerpo de " + def.nombre + " en " + f->ruta.generic_string();
        return true;
      }
      // Just the first suitable number is tried; when its result is refused the code below inserts
      // a comment instead.
      break;
    }
    std::string com = f->d == Dialect::Python ? "# synth " : "/* synth */ ";
    // The place for the comment: the colon that ends a line in Python, the first brace elsewhere.
    // A definition with neither inside its span makes the edit fail.
    std::size_t at = s.find(f->d == Dialect::Python ? ":\n" : "{", def.inicio);
    if (at == std::string::npos || at >= def.fin) return false;
    std::string nuevo;
    if (f->d == Dialect::Python) {
      // Goes between the colon and its line break, so version 7 turns "def f():" into "def f():  #
      // synth 7" and the indentation below stays as it was.
      nuevo = s.substr(0, at + 1) + "  " + com + std::to_string(version) + s.substr(at + 1);
    } else {
      nuevo = s.substr(0, at + 1) + " /* synth " + std::to_string(version) + " */" + s.substr(at + 1);
    }
    if (!guardar_si_valido(*f, nuevo)) return false;
    nota = "cuerpo de " + def.nombre + " en " + f->ruta.generic_string();
    return true;
  }

  // Puts a copy of a definition right after the original, under a new name. Only the first
  // whole-word occurrence of the name is replaced, so a recursive call in the copy still names the
  // original.
  bool nueva_def() {
    auto f = fuente_al_azar();
    if (!f) return false;
    auto defs = definiciones(f->d, f->texto);
    if (defs.empty()) return false;
    const auto& def = defs[azar.hasta(defs.size())];
    std::string copia = f->texto.substr(def.inicio, def.fin - def.inicio);
    auto p = buscar_nombre(copia, def.nombre, 0, copia.size());
    if (!p) return false;
    std::string nombre = def.nombre + sufijo();
    copia.replace(*p, def.nombre.size(), nombre);
    std::string nuevo = f->texto.substr(0, def.fin) + "\n\n" + copia + f->texto.substr(def.fin);
    if (!guardar_si_valido(*f, nuevo)) return false;
    nota = "nueva " + nombre + " en " + f->ruta.generic_string();
    return true;
  }

  // Needs two definitions or more, so the file keeps at least one for later edits to work on.
  bool borrar_def() {
    auto f = fuente_al_azar();
    if (!f) return false;
    auto defs = definiciones(f->d, f->texto);
    if (defs.size() < 2) return false;
    const auto& def = defs[azar.hasta(defs.size())];
    std::string nuevo = f->texto.substr(0, def.inicio) + f->texto.substr(def.fin);
    if (!guardar_si_valido(*f, nuevo)) return false;
    nota = "borra " + def.nombre + " de " + f->ruta.generic_string();
    return true;
  }

  // Changes the name at its first occurrence inside the definition and nowhere else: callers keep
  // the old name, which the grammar check does not notice.
  bool renombrar_def() {
    auto f = fuente_al_azar();
    if (!f) return false;
    auto defs = definiciones(f->d, f->texto);
    if (defs.empty()) return false;
    const auto& def = defs[azar.hasta(defs.size())];
    auto p = buscar_nombre(f->texto, def.nombre, def.inicio, def.fin);
    if (!p) return false;
    std::string nombre = def.nombre + sufijo();
    std::string nuevo = f->texto;
    nuevo.replace(*p, def.nombre.size(), nombre);
    if (!guardar_si_valido(*f, nuevo)) return false;
    nota = "renombra " + def.nombre + " a " + nombre + " en " + f->ruta.generic_string();
    return true;
  }

  // A definition leaves its file for another file of the same language.
  bool mover_def() {
    auto f = fuente_al_azar();
    if (!f) return false;
    // An independent draw that may give the same file or another language; both count as a failed
    // try and the driver draws again.
    auto g = fuente_al_azar();
    if (!g || g->ruta == f->ruta || g->d != f->d) return false;
    auto defs = definiciones(f->d, f->texto);
    if (defs.size() < 2) return false;
    const auto& def = defs[azar.hasta(defs.size())];
    std::string pieza = f->texto.substr(def.inicio, def.fin - def.inicio);
    std::string sin = f->texto.substr(0, def.inicio) + f->texto.substr(def.fin);
    // Leaves one blank line before the piece whether or not the target ends in a line break.
    std::string con = g->texto + (g->texto.ends_with("\n") ? "\n" : "\n\n") + pieza + "\n";
    // Both results are parsed before either file is written, so a refused move leaves the two as
    // they were.
    if (!corla_core::parse::bien_formado(f->d, sin) || !corla_core::parse::bien_formado(g->d, con)) return false;
    if (!escribir(raiz / f->ruta, sin) || !escribir(raiz / g->ruta, con)) return false;
    nota = "mueve " + def.nombre + " de " + f->ruta.generic_string() + " a " + g->ruta.generic_string();
    return true;
  }

  std::optional<fs::path> archivo_al_azar() {
    auto l = archivos(raiz);
    if (l.empty()) return std::nullopt;
    return l[azar.hasta(l.size())];
  }

  // In version 7 "src/a.rs" gives "src/a_s7.rs"; the extension stays, and with it the detected
  // dialect.
  fs::path con_sufijo(const fs::path& p) const {
    return p.parent_path() / (p.stem().string() + sufijo() + p.extension().string());
  }

  bool nuevo_archivo() {
    auto p = archivo_al_azar();
    if (!p) return false;
    fs::path n = con_sufijo(*p);
    std::error_code ec;
    if (fs::exists(raiz / n, ec) || !fs::copy_file(raiz / *p, raiz / n, ec)) return false;
    nota = "nuevo " + n.generic_string();
    return true;
  }

  // The last file is not removed, so the tree never runs empty through this edit.
  bool borrar_archivo() {
    auto l = archivos(raiz);
    if (l.size() < 2) return false;
    const fs::path& p = l[azar.hasta(l.size())];
    std::error_code ec;
    if (!fs::remove(raiz / p, ec)) return false;
    nota = "borra " + p.generic_string();
    return true;
  }

  bool renombrar_archivo() {
    auto p = archivo_al_azar();
    if (!p) return false;
    fs::path n = con_sufijo(*p);
    std::error_code ec;
    // Checked first because a POSIX rename replaces an existing target without a word, which would
    // lose a file.
    if (fs::exists(raiz / n, ec)) return false;
    fs::rename(raiz / *p, raiz / n, ec);
    if (ec) return false;
    nota = "renombra " + p->generic_string() + " a " + n.generic_string();
    return true;
  }

  // A file goes to the directory of another file.
  bool mover_archivo() {
    auto p = archivo_al_azar();
    auto q = archivo_al_azar();
    // Within one folder the move would change nothing, so it counts as a failure.
    if (!p || !q || p->parent_path() == q->parent_path()) return false;
    fs::path n = q->parent_path() / p->filename();
    std::error_code ec;
    if (fs::exists(raiz / n, ec)) return false;
    fs::rename(raiz / *p, raiz / n, ec);
    if (ec) return false;
    nota = "mueve " + p->generic_string() + " a " + n.generic_string();
    return true;
  }

  // Same bytes, new modification time: the tree must not change.
  bool tocar() {
    auto p = archivo_al_azar();
    if (!p) return false;
    auto t = leer(raiz / *p);
    if (!t || !escribir(raiz / *p, *t)) return false;
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_NOW;
    // Depends on the version alone: version 7 gives 1600000007. It is set after the rewrite, which
    // would otherwise leave the current time.
    ts[1].tv_sec = static_cast<time_t>(1'600'000'000 + version);
    ts[1].tv_nsec = 0;
    ts[0].tv_sec = 0;
    if (::utimensat(AT_FDCWD, (raiz / *p).c_str(), ts, 0) != 0) return false;
    nota = "toca " + p->generic_string();
    return true;
  }
};

}  // namespace

// ---- driver ----

int synth(Contexto& cx, const fs::path& fuente, std::uint64_t versiones, std::uint64_t semilla, std::uint64_t t0,
          std::uint64_t paso) {
  // Holds an error when the folder cannot be listed, and true when it has entries of its own;
  // either stops here, before a file is copied.
  auto ajenos = tiene_ajenos(cx.trabajo);
  if (!ajenos || *ajenos) {
    cx.err << (ajenos ? "io: el directorio de trabajo no está vacío: " + cx.trabajo.string() : ajenos.error()) << "\n";
    return 3;
  }
  std::error_code ec;
  auto lista = archivos(fuente);
  if (lista.empty()) {
    cx.err << "io: la fuente no tiene archivos: " << fuente.string() << "\n";
    return 3;
  }
  for (const auto& p : lista) {
    fs::create_directories((cx.trabajo / p).parent_path(), ec);
    if (!ec) fs::copy_file(fuente / p, cx.trabajo / p, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      cx.err << "io: " << ec.message() << ": " << p.string() << "\n";
      return 3;
    }
  }
  // Made once for the whole run: seeding it again for each version would repeat the same edits.
  Azar azar{semilla};
  if (int rc = versionar(cx, "synth 1: copia de " + fuente.filename().string(), t0); rc != 0) return rc;
  using Paso = bool (Edicion::*)();
  // One draw picks among twelve entries, so `cuerpo`, listed three times, comes up in one of four.
  // The order and length of the table are part of what a seed means: changing them changes the
  // history it gives.
  static constexpr Paso kPasos[] = {&Edicion::cuerpo,       &Edicion::cuerpo,         &Edicion::cuerpo,
                                    &Edicion::nueva_def,    &Edicion::borrar_def,     &Edicion::renombrar_def,
                                    &Edicion::mover_def,    &Edicion::nuevo_archivo,  &Edicion::borrar_archivo,
                                    &Edicion::renombrar_archivo, &Edicion::mover_archivo, &Edicion::tocar};
  // Version 1 is the plain copy, so with `versiones` at 0 or 1 the loop does not run.
  for (std::uint64_t v = 2; v <= versiones; ++v) {
    std::string notas;
    std::size_t ediciones = 1 + azar.hasta(3);
    for (std::size_t e = 0; e < ediciones; ++e) {
      Edicion ed{azar, cx.trabajo, v, {}};
      // An edit may not apply to the file drawn, so another is drawn, up to 24 times; after that
      // this edit is dropped without an error.
      for (int intento = 0; intento < 24; ++intento) {
        if ((ed.*kPasos[azar.hasta(std::size(kPasos))])()) {
          notas += (notas.empty() ? "" : "; ") + ed.nota;
          break;
        }
      }
    }
    if (notas.empty()) notas = "sin cambios";
    // Times grow evenly from the first version: with t0 = 100 and paso = 60, version 3 gets 220.
    if (int rc = versionar(cx, "synth " + std::to_string(v) + ": " + notas, t0 + (v - 1) * paso); rc != 0) return rc;
  }
  return 0;
}

}  // namespace corla_fixture::interno
