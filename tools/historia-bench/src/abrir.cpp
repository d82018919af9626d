#include "abrir.hpp"

#include <chrono>
#include <sstream>

#include "corla_vista/base.hpp"
#include "ovido_core/grafo.hpp"
#include "ovido_f0/puente.hpp"

namespace historia_bench {

namespace fs = std::filesystem;
namespace puente = ovido_f0::puente;

namespace {

double ms_desde(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::expected<kardo::tree::Tree, std::string> arbol_cache(corla_store::repo::PersistentRepo& repo) {
  auto t = repo.db().open_tree(kardo::as_bytes("def_cache"));
  if (!t) return std::unexpected("no se pudo abrir la caché de definiciones");
  return *t;
}

}  // namespace

// The bridge's automatic choice, split into its steps so each can be timed: the same
// calls `puente::eventos_de` makes. The look for the repository and its reading share one
// opening of the database, so both count in the walk's time; the root's time is the
// search for ".git" alone.
std::expected<Apertura, std::string> abrir(const fs::path& proyecto) {
  Apertura a;
  auto t = std::chrono::steady_clock::now();
  auto raiz = puente::raiz_del_repo(proyecto);
  if (!raiz) return std::unexpected(raiz.error());
  a.raiz_ms = ms_desde(t);

  t = std::chrono::steady_clock::now();
  const auto& corla = puente::corla_por_defecto();
  auto hallado = corla.buscar(*raiz, puente::LIMITE_VERSIONES);
  auto h = hallado.lectura ? puente::de_lectura(std::move(*hallado.lectura))
                           : puente::eventos_de(*raiz, puente::FUENTE_AUTOMATICA, corla);
  if (!h) return std::unexpected(h.error());
  a.paseo_ms = ms_desde(t);

  t = std::chrono::steady_clock::now();
  ovido_core::grafo::GrafoRepo g;
  g.ingerir_todos(h->eventos);
  a.ingesta_ms = ms_desde(t);

  a.eventos = g.eventos;
  a.fuente = std::string(h->fuente);
  a.confiesa = h->detalle.find("versiones más nuevas de") != std::string::npos;
  return a;
}

std::string linea(const Apertura& a) {
  std::ostringstream s;
  s.precision(17);
  s << "apertura " << a.raiz_ms << ' ' << a.paseo_ms << ' ' << a.ingesta_ms << ' ' << a.eventos << ' '
    << (a.fuente.empty() ? "-" : a.fuente) << ' ' << (a.confiesa ? 1 : 0) << '\n';
  return s.str();
}

std::expected<Apertura, std::string> de_linea(const std::string& s) {
  std::istringstream in(s);
  std::string marca;
  Apertura a;
  int confiesa = 0;
  in >> marca >> a.raiz_ms >> a.paseo_ms >> a.ingesta_ms >> a.eventos >> a.fuente >> confiesa;
  if (!in || marca != "apertura") return std::unexpected("salida inesperada de la apertura: «" + s + "»");
  a.confiesa = confiesa != 0;
  return a;
}

std::expected<std::uint64_t, std::string> listas_en_cache(const fs::path& dir_corla) {
  auto repo = corla_vista::base::abrir(dir_corla);
  if (!repo) return std::unexpected(repo.error().texto());
  auto n = repo->def_cache.listas();
  if (n) return *n;
  // The text a VistaError gives a store error, built without the variant (GCC 12 misreads
  // an optional inside it as used uninitialised).
  return std::unexpected("store: " + n.error().texto());
}

std::expected<void, std::string> vaciar_cache(const fs::path& dir_corla) {
  auto repo = corla_vista::base::abrir(dir_corla);
  if (!repo) return std::unexpected(repo.error().texto());
  auto t = arbol_cache(*repo);
  if (!t) return std::unexpected(t.error());
  if (!t->clear()) return std::unexpected(std::string("no se pudo vaciar la caché de definiciones"));
  if (auto f = repo->flush(); !f) return std::unexpected(f.error().texto());
  return {};
}

}  // namespace historia_bench
