/*
 * Turns a chain of commits into a list of events with sorted touches, and words the notes on what
 * a reading left out. `preambulo` gathers the tip, graph, pet names and kept slice; `recorrer`
 * then walks that slice and asks a callback for the touches of each version it finds in the graph.
 * `comparar` derives touches from the maps of a version and its parent, and `leer` chains preamble
 * and walk. Failed loads come back as error text, not as an empty reading.
 */
#include "comun.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "corla_core/identity.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/defs.hpp"
#include "ovido_core/bidi.hpp"

namespace ovido_corla {

std::string Procedencia::nota_grandes() const {
  // An empty string means there is nothing to tell; the other two notes follow the same
  // convention.
  if (grandes == 0) return {};
  return fmt::format("{} archivos de más de {} bytes se leyeron sin definiciones", grandes,
                     corla_vista::defs::kTopeDefinicionesHistoria);
}

std::string Procedencia::nota_incompletos() const {
  if (incompletos.empty()) return {};
  constexpr std::size_t kNombrados = 3;
  // Three paths give "a, b y c". Five give "a, b, c y 2 más": the " y " inside the loop needs the
  // last path of the whole list, so it cannot clash with the one added after it.
  std::string lista;
  for (std::size_t i = 0; i < std::min(kNombrados, incompletos.size()); ++i) {
    if (i > 0) lista += i + 1 == incompletos.size() ? " y " : ", ";
    // Each path isolated: one written right to left must not reorder the sentence.
    lista += ovido_core::bidi::aislar(incompletos[i]);
  }
  if (incompletos.size() > kNombrados) lista += fmt::format(" y {} más", incompletos.size() - kNombrados);
  if (incompletos.size() == 1) return "1 archivo se leyó sin todas sus definiciones: " + lista;
  return fmt::format("{} archivos se leyeron sin todas sus definiciones: {}", incompletos.size(), lista);
}

std::string Procedencia::confesion() const {
  if (leidas >= total) return {};
  return fmt::format("el quenzo leyó las {} versiones más nuevas de {} (el resto no se midió)", leidas, total);
}

namespace comun {

using ovido_core::evento::Evento;
using ovido_core::evento::Tocado;

namespace {

template <class Mapa, class Clave>
void tocar(const Mapa& actual, const Mapa& padre, std::vector<Tocado>& out, const Clave& partes) {
  // Two passes, one over each map. With current {a:1, b:2} and parent {b:3, c:4}, a is "nace", b
  // is "dentro" and c is "MUERE". A renamed key therefore shows as one birth and one death.
  for (const auto& [k, h] : actual) {
    auto it = padre.find(k);
    if (it == padre.end()) {
      auto [r, s] = partes(k);
      out.push_back({r, s, "nace"});
    } else if (it->second != h) {
      auto [r, s] = partes(k);
      out.push_back({r, s, "dentro"});
    }
  }
  for (const auto& [k, h] : padre)
    if (!actual.contains(k)) {
      auto [r, s] = partes(k);
      out.push_back({r, s, "MUERE"});
    }
}

// The pet name bound to the author's key, only when the seal is the author's own
// signature of the commit id; otherwise the short key. A forged or foreign seal must not
// borrow a trusted name.
std::string autor_de(const corla_commit::commit::CommitFirmado& c, const Hash& id,
                     const corla_store::petname_store::Petnames& libro) {
  // The book is looked up first: the seal check is the costly step and only matters
  // when there is a name to show.
  if (const auto* s = std::get_if<format::firma::SelloSimple>(&c.sello))
    if (auto n = libro.nombre_de(c.commit.autor)) {
      corla_core::identity::Did did{c.commit.autor};
      if (corla_core::identity::Did::verify(did, id, s->firma)) return n->str();
    }
  return corla_vista::base::hex32(c.commit.autor).substr(0, 8);
}

}  // namespace

void comparar(const MapaArchivos& fa, const MapaArchivos& fp, const MapaDefs& da, const MapaDefs& dp,
              std::vector<Tocado>& out) {
  // A file's own touch carries an empty symbol, which makes `ordenar` put it ahead of the named
  // definitions of the same path.
  tocar(fa, fp, out, [](const std::string& r) { return std::pair<std::string, std::string>{r, ""}; });
  tocar(da, dp, out, [](const std::pair<std::string, std::string>& k) { return k; });
}

void ordenar(std::vector<Tocado>& t) {
  std::stable_sort(t.begin(), t.end(), [](const Tocado& a, const Tocado& b) {
    // Actions compare by bytes, so on equal path and symbol "MUERE" precedes "dentro" and "nace".
    return std::tie(a.ruta, a.simbolo, a.accion) < std::tie(b.ruta, b.simbolo, b.accion);
  });
}

std::expected<Preambulo, std::string> preambulo(corla_store::repo::PersistentRepo& repo,
                                                const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                std::optional<corla_commit::grafo::GrafoCommits> grafo) {
  auto tip = corla_vista::base::tip_actual(repo);
  if (!tip) return std::unexpected(tip.error().texto());
  if (!grafo) {
    auto g = repo.commits.cargar_grafo();
    if (!g) return std::unexpected(g.error().texto());
    grafo = std::move(*g);
  }
  auto libro = repo.petnames.load();
  if (!libro) return std::unexpected(libro.error().texto());

  Preambulo pre{std::move(*grafo), std::move(*libro), {}, {}, {}, true};
  auto cadena = corla_vista::defs::cadena_primer_padre(pre.grafo, tip->second);
  // Checked over the whole chain before the cut: a commit missing beyond the limit also clears
  // `completa`.
  for (const auto& id : cadena) pre.completa = pre.completa && pre.grafo.contiene(id);
  pre.proc = Procedencia{dir_corla, 0, cadena.size()};
  // A limit of 0 keeps everything. The chain comes newest first, so with 10 commits and a limit of
  // 3 the cut keeps the 3 newest, giving `leidas` 3 and `total` 10; only then is it reversed.
  std::size_t n = (limite != 0 && cadena.size() >= limite) ? static_cast<std::size_t>(limite) : cadena.size();
  cadena.resize(n);
  std::reverse(cadena.begin(), cadena.end());
  pre.proc.leidas = n;
  // `clave_cache` hashes the ids in sequence, so the key depends on the cut and the reversal
  // above, and must be made before `cadena` is moved away.
  pre.clave = clave_cache(tip->second, limite, pre.proc.total, cadena, codec::codificar(pre.libro));
  pre.cadena = std::move(cadena);
  return pre;
}

Lectura recorrer(const Preambulo& pre, const Tocados& tocados) {
  const auto& g = pre.grafo;
  const auto& cadena = pre.cadena;
  std::vector<Evento> eventos;
  eventos.reserve(cadena.size());
  for (std::size_t i = 0; i < cadena.size(); ++i) {
    const auto* c = g.obtener(cadena[i]);
    if (!c) continue;
    // Only the first parent counts. It stays empty both for a commit without parents and for one
    // whose parent the graph lacks.
    std::optional<Hash> raiz_padre;
    if (!c->commit.padres.empty())
      if (const auto* p = g.obtener(c->commit.padres.front())) raiz_padre = p->commit.arbol;
    auto t = tocados(cadena[i], c->commit.arbol, raiz_padre);
    ordenar(t);
    Evento e;
    e.id = corla_vista::base::hex32(cadena[i]);
    e.autor = autor_de(*c, cadena[i], pre.libro);
    e.descripcion = corla_vista::base::primera_linea(c->commit.mensaje.view());
    e.tocados = std::move(t);
    // The position in the slice, not in `eventos`: a skipped commit leaves a gap, such as 0, 2.
    e.orden = i;
    e.ts = c->commit.marca_tiempo;
    eventos.push_back(std::move(e));
  }
  return Lectura{std::move(eventos), pre.proc};
}

std::optional<std::string> danados(const std::filesystem::path& dir_corla, std::uint64_t fallidas) {
  if (fallidas == 0) return std::nullopt;
  return fmt::format("no pude leer entero el repo corla {}: sus datos están dañados", dir_corla.string());
}

std::expected<Lectura, std::string> leer(corla_store::repo::PersistentRepo& repo, const std::filesystem::path& dir_corla,
                                         std::uint64_t limite, const Tocados& tocados) {
  auto pre = preambulo(repo, dir_corla, limite);
  if (!pre) return std::unexpected(std::move(pre.error()));
  return recorrer(*pre, tocados);
}

}  // namespace comun
}  // namespace ovido_corla
