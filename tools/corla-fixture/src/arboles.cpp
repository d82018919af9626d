// The tree commands of corla-fixture: diff, diff-commits, merge, checkout, history,
// defs and refs. Sections: helpers / commands / dispatch.
#include <charconv>
#include <csignal>

#include "corla_merge/texto.hpp"
#include "corla_object/objeto_store.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_store/diff_arbol.hpp"
#include "corla_store/merge_arbol.hpp"
#include "corla_vista/archivo.hpp"
#include "corla_vista/defs.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace {

using corla_vista::base::Hash;
using corla_vista::base::hex32;
using corla_vista::error::VistaError;

// ---- helpers ----

struct Orden {
  // The context is built on the stack for one command and only borrows these, so they must outlive
  // the call.
  corla_store::repo::PersistentRepo& repo;
  const OrdenArbol& o;
  std::ostream& out;
  std::ostream& err;
};

// Returns the error exit code, so a command can report and end in one statement.
int fallo(Orden& c, const std::string& texto) {
  c.err << texto_claro(texto) << "\n";
  return 3;
}
// Same pattern as fallo, with the usage exit code.
int mal_uso(Orden& c, const std::string& texto) {
  c.err << "uso: " << texto << "\n";
  return 2;
}

// The one commit a prefix names, printed as an error (exit code) otherwise.
std::expected<Hash, int> commit_de(Orden& c, std::string_view prefijo) {
  auto id = corla_vista::base::resolver_commit_unico(c.repo, prefijo);
  if (!id) return std::unexpected(fallo(c, id.error().texto()));
  return *id;
}

// Tells apart a store that failed to read from a read that worked but found no such commit; both
// are printed here, so callers only pass the code on.
std::expected<Hash, int> arbol_de_commit(Orden& c, const Hash& id) {
  auto cm = c.repo.commits.get(id);
  if (!cm) return std::unexpected(fallo(c, VistaError::store(std::move(cm.error())).texto()));
  if (!*cm) return std::unexpected(fallo(c, "objeto/árbol: commit ausente: " + hex32(id)));
  return (*cm)->commit.arbol;
}

// Either step has already printed its error, so the caller must return the code without printing
// again.
std::expected<Hash, int> arbol_de_prefijo(Orden& c, std::string_view prefijo) {
  auto id = commit_de(c, prefijo);
  if (!id) return std::unexpected(id.error());
  return arbol_de_commit(c, *id);
}

// Paths and names are printed as escaped fields (a name may hold a line break): one entry, one line.
std::string hex_o_guion(const std::optional<Hash>& h) { return h ? hex32(*h) : "-"; }

// ---- commands ----

int diff(Orden& c) {
  // The first prefix is resolved completely before the second, so when both are bad only the first
  // is reported.
  if (c.o.posicionales.size() != 2) return mal_uso(c, "diff A B");
  auto a = arbol_de_prefijo(c, c.o.posicionales[0]);
  if (!a) return a.error();
  auto b = arbol_de_prefijo(c, c.o.posicionales[1]);
  if (!b) return b.error();
  auto d = corla_store::diff_arbol::diff_arboles(c.repo.objetos, *a, *b);
  if (!d) return fallo(c, VistaError::store(std::move(d.error())).texto());
  for (const auto& x : *d) c.out << corla_store::diff_arbol::etiqueta(x.tipo) << " " << campo(x.ruta) << "\n";
  return 0;
}

// Hands over the commit ids themselves, where diff first reduces each one to its tree.
int diff_commits(Orden& c) {
  if (c.o.posicionales.size() != 2) return mal_uso(c, "diff-commits A B");
  auto a = commit_de(c, c.o.posicionales[0]);
  if (!a) return a.error();
  auto b = commit_de(c, c.o.posicionales[1]);
  if (!b) return b.error();
  auto d = corla_vista::archivo::diff_entre_en(c.repo, *a, *b);
  if (!d) return fallo(c, d.error().texto());
  for (const auto& x : *d)
    c.out << x.tipo << " " << hex_o_guion(x.antes) << " " << hex_o_guion(x.despues) << " " << campo(x.ruta) << "\n";
  return 0;
}

int merge(Orden& c) {
  auto pb = c.o.valor("--base"), pi = c.o.valor("--left"), pd = c.o.valor("--right");
  // The three sides come only from options; a stray positional argument is a usage error instead
  // of being ignored.
  if (!pb || !pi || !pd || !c.o.posicionales.empty())
    return mal_uso(c, "merge --base A --left B --right C [--write-conflicts]");
  auto b = arbol_de_prefijo(c, *pb);
  if (!b) return b.error();
  auto i = arbol_de_prefijo(c, *pi);
  if (!i) return i.error();
  auto d = arbol_de_prefijo(c, *pd);
  if (!d) return d.error();
  auto m = corla_store::merge_arbol::merge_arboles_con(c.repo.objetos, *b, *i, *d, corla_merge::Rotulos{},
                                                       c.o.escribir_conflictos);
  if (!m) return fallo(c, VistaError::store(std::move(m.error())).texto());
  // The tree's hash is printed only after the flush succeeded, so a failed flush gives an error
  // and no hash.
  if (auto f = c.repo.objetos.flush(); !f) return fallo(c, VistaError::store(std::move(f.error())).texto());
  using T = corla_store::merge_arbol::MergeArbol::Tipo;
  c.out << (m->tipo == T::Limpio ? "limpio " : "conflictos ") << hex32(m->arbol) << "\n";
  for (const auto& x : m->conflictos)
    c.out << "conflicto " << campo(x.ruta) << " " << hex_o_guion(x.izquierda) << " "
          << (x.texto_con_marcas ? "marcas" : "sin-marcas") << "\n";
  // Conflicts are a result, not a failure: the tree and its conflict lines are printed and the
  // exit code is 1.
  return m->tipo == T::Limpio ? 0 : 1;
}

// The paths of `arbol`'s links, in stored order, which a checkout writes as files
// holding their targets; none when a tree below cannot be read (the checkout has already
// read them all).
std::optional<std::vector<std::string>> enlaces_de(const corla_object::ObjetoStore& s, const Hash& arbol,
                                                   const std::string& prefijo = {}, std::size_t profundidad = 0) {
  // Deeper than any path the file system takes: a tree that names itself below.
  if (profundidad > 4096) return std::nullopt;
  // A read error and an absent tree are treated alike: the caller gets no list.
  auto a = corla_object::leer_arbol(s, arbol);
  if (!a || !*a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : (*a)->entradas) {
    // The top level has no leading slash: "b" at the root stays "b", and under prefix "a" it
    // becomes "a/b".
    const std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    if (e.modo == format::grafo::ModoEntrada::Enlace) out.push_back(ruta);
    if (e.modo != format::grafo::ModoEntrada::Directorio) continue;
    auto sub = enlaces_de(s, e.hash, ruta, profundidad + 1);
    // One unreadable subtree discards the whole list, since a partial one would look complete to
    // the caller.
    if (!sub) return std::nullopt;
    out.insert(out.end(), sub->begin(), sub->end());
  }
  return out;
}

int checkout(Orden& c) {
  auto pc = c.o.valor("--commit"), pt = c.o.valor("--tree"), dir = c.o.valor("--into");
  // The two has_value results are equal when both --commit and --tree are given or neither is, and
  // exactly one is required.
  if (!dir || dir->empty() || pc.has_value() == pt.has_value() || !c.o.posicionales.empty())
    return mal_uso(c, "checkout (--commit X | --tree HASH) --into DIR [--overwrite]");
  Hash arbol{};
  if (pc) {
    auto a = arbol_de_prefijo(c, *pc);
    if (!a) return a.error();
    arbol = *a;
  } else {
    // Unlike --commit, --tree takes no prefix: all 64 digits are needed.
    auto h = hash_de_hex(*pt);
    if (!h) return mal_uso(c, "hash de árbol inválido (64 dígitos hexadecimales): " + *pt);
    arbol = *h;
  }
  // Writing a version replaces files of the same names: only into a folder of its own.
  std::error_code ec;
  // Looks at the entry itself without following a link, so a dangling link still counts as
  // existing; the status call below follows it.
  const auto st = std::filesystem::symlink_status(*dir, ec);
  // A file, or a link leading nowhere or to a file, is not a folder to write into.
  if (std::filesystem::exists(st) && !std::filesystem::is_directory(std::filesystem::status(*dir, ec)))
    return fallo(c, "io: no es un directorio: " + *dir);
  if (!c.o.sobrescribir && std::filesystem::exists(st)) {
    // A folder whose contents cannot be listed is refused too, as if it were not empty.
    if (!std::filesystem::is_empty(*dir, ec) || ec)
      return fallo(c, "io: el directorio no está vacío: " + *dir + " (--overwrite para escribir en él)");
  }
  // Asked to stop, the checkout stops between two files: each one written is whole, and
  // none is left half-way beside its name. The signal then does what it was sent to do.
  int senal = 0;
  // Declared outside the block because it is examined after the interruption object is gone.
  corla_store::error::Resultado<void> r;
  {
    // The signal number is polled during the write and copied out while this object is alive; the
    // raise below comes after its destruction.
    Interrupcion interrupcion;
    r = corla_store::arbol_fs::materializar_arbol(c.repo.objetos, arbol, *dir,
                                                  [] { return Interrupcion::senal() != 0; });
    senal = Interrupcion::senal();
  }
  // Tested before r, so a received signal decides the outcome whatever the write returned.
  if (senal != 0) {
    c.err << "io: checkout interrumpido por la señal " << senal << ": " << *dir
          << " tiene parte de la versión (cada archivo entero)\n";
    // Flushed before raising, because a signal's default action ends the process without flushing
    // streams.
    c.err.flush();
    std::raise(senal);
    // Reached only when raise returns, as it does if the signal is ignored or handled.
    return 3;
  }
  if (!r) return fallo(c, VistaError::store(std::move(r.error())).texto());
  // The result goes to standard output and the link warnings to the error stream, so a script
  // reads one line; warnings leave the exit code at 0.
  c.out << "checkout " << hex32(arbol) << " " << *dir << "\n";
  // A version keeps each link, but the folder now holds a file in its place.
  if (auto enlaces = enlaces_de(c.repo.objetos, arbol))
    for (const auto& ruta : *enlaces)
      c.err << "aviso: el enlace " << campo(ruta) << " queda escrito como un archivo con su destino\n";
  return 0;
}

int history(Orden& c) {
  auto p = c.o.valor("--path");
  if (!p || !c.o.posicionales.empty()) return mal_uso(c, "history --path P [--limit N]");
  // Stays 0 without --limit, so omitting the option and giving 0 ask for the same thing.
  std::size_t limite = 0;
  if (auto l = c.o.valor("--limit")) {
    auto [q, ec] = std::from_chars(l->data(), l->data() + l->size(), limite);
    // The whole text must be consumed: "12x" parses as 12 but stops at the x and is refused, as
    // are "-1" and a number too large for size_t.
    if (ec != std::errc() || q != l->data() + l->size() || l->empty())
      return mal_uso(c, "número inválido para --limit: " + *l);
  }
  auto h = corla_vista::archivo::historia_archivo_en(c.repo, *p, limite);
  if (!h) return fallo(c, h.error().texto());
  for (const auto& t : *h)
    c.out << hex32(t.commit) << " " << t.marca_tiempo << " "
          << campo(t.autor_nombre ? *t.autor_nombre : corla_vista::archivo::hex_corto(t.autor)) << " "
          << hex_o_guion(t.blob) << " " << campo(t.resumen) << "\n";
  return 0;
}

// Both commands share their option checks and commit lookup, and differ only in the collector
// called and the output format.
int defs_o_refs(Orden& c, bool referencias) {
  auto n = c.o.valor("--name");
  if (!n || n->empty() || !c.o.posicionales.empty())
    return mal_uso(c, std::string(referencias ? "refs" : "defs") + " [--rev REV] --name N");
  auto rev = c.o.valor("--rev");
  // Without --rev an empty optional is passed and the resolver chooses the commit. The view points
  // into rev, which lives until the function ends.
  auto id = corla_vista::base::resolver_commit(c.repo, rev ? std::optional<std::string_view>(*rev) : std::nullopt);
  if (!id) return fallo(c, id.error().texto());
  auto arbol = arbol_de_commit(c, *id);
  if (!arbol) return arbol.error();
  // When nothing is collected, nothing is printed and the exit code is still 0.
  std::vector<std::pair<std::string, std::string>> out;
  if (referencias) {
    corla_vista::defs::recolectar_referencias_de_arbol(c.repo.objetos, *arbol, "", *n, out);
    for (const auto& [ruta, def] : out) c.out << campo(ruta) << " " << campo(def) << "\n";
  } else {
    corla_vista::defs::recolectar_def_texto_de_arbol(c.repo.objetos, *arbol, "", *n, out);
    // Only the path is escaped; the definition's text is printed as it is and may span several
    // lines.
    for (const auto& [ruta, texto] : out) c.out << "== " << campo(ruta) << "\n" << texto << "\n";
  }
  return 0;
}

}  // namespace

std::optional<format::cable::Hash> hash_de_hex(std::string_view s) {
  if (s.size() != 64) return std::nullopt;
  format::cable::Hash h{};
  for (std::size_t i = 0; i < 32; ++i) {
    // Each pair of digits gives one byte, so "0f" becomes 15. The end pointer matters: "1g" parses
    // as 1 without an error but stops one character early.
    auto [p, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, h[i], 16);
    if (ec != std::errc() || p != s.data() + 2 * i + 2) return std::nullopt;
  }
  return h;
}

// ---- dispatch ----

int orden_de_arboles(corla_store::repo::PersistentRepo& repo, const OrdenArbol& o, std::ostream& out,
                     std::ostream& err) {
  // Commands are matched by exact name; an unmatched one ends as a usage error.
  Orden c{repo, o, out, err};
  if (o.orden == "diff") return diff(c);
  if (o.orden == "diff-commits") return diff_commits(c);
  if (o.orden == "merge") return merge(c);
  if (o.orden == "checkout") return checkout(c);
  if (o.orden == "history") return history(c);
  if (o.orden == "defs") return defs_o_refs(c, false);
  if (o.orden == "refs") return defs_o_refs(c, true);
  return mal_uso(c, "orden desconocida: " + std::string(o.orden));
}

}  // namespace corla_fixture::interno
