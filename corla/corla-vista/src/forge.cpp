// Sections: helpers / listings / resolution / threads / writes / outer forms.
#include "corla_vista/forge.hpp"

#include <algorithm>

#include "corla_store/keypair_file.hpp"

namespace corla_vista::forge {

using error::VistaError;
using corla_review::issue::EstadoIssue;

// ---- helpers ----

namespace {

// Only ASCII letters change. Ids are compared as lower-case hex, so a prefix typed in capitals
// would otherwise match nothing.
std::string minusculas(std::string_view s) {
  std::string p(s);
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return p;
}

// Bridges the two error types: a store error is wrapped as VistaError::store and a value is moved
// out unchanged, so callers here can pass failures on as they are.
template <class T>
Resultado<T> de_store(corla_store::error::Resultado<T> r) {
  if (!r) return std::unexpected(VistaError::store(std::move(r.error())));
  return std::move(*r);
}

Resultado<corla_store::petname_store::Petnames> libreta(corla_store::repo::PersistentRepo& repo) {
  return de_store(repo.petnames.load());
}

// An author without an entry in the address book gives nullopt, not an error; the rows carry the
// key beside the name for that case.
std::optional<std::string> nombre(const corla_store::petname_store::Petnames& p, const Clave& k) {
  auto n = p.nombre_de(k);
  if (!n) return std::nullopt;
  return n->str();
}

// que is the subject of the message: "el título" gives "el título no es UTF-8 válido". Text is
// refused here instead of repaired, so what gets signed is what the user wrote.
Resultado<format::Texto> texto_de(std::string_view s, const char* que) {
  auto t = format::Texto::de(std::string(s));
  if (!t)
    return std::unexpected(VistaError::io(
        kardo::io::IoError::custom(kardo::io::ErrorKind::InvalidInput, std::string(que) + " no es UTF-8 válido")));
  return std::move(*t);
}

Resultado<corla_core::identity::Keypair> cargar_clave(const std::filesystem::path& dir, std::string_view passphrase) {
  auto kp = corla_store::keypair_file::load(
      dir / "keypair", codec::ByteView(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()));
  if (!kp) return std::unexpected(VistaError::keypair(std::move(kp.error())));
  return std::move(*kp);
}

// The comments on `objetivo` whose signature verifies, in the store's order. A record in the
// database proves nothing until its signature is checked: the stores check on adding, but
// the database may hold what another program wrote.
Resultado<std::vector<corla_review::comentario::ComentarioFirmado>> comentarios_de(
    corla_store::repo::PersistentRepo& repo, const Hash& objetivo) {
  auto cs = de_store(repo.comentarios.get(objetivo));
  if (!cs) return std::unexpected(std::move(cs.error()));
  // erase_if keeps the remaining order, which decides ties when hilo_de sorts by time.
  std::erase_if(*cs, [](const auto& c) { return !c.verificar(); });
  return std::move(*cs);
}

Resultado<void> volcar(corla_store::repo::PersistentRepo& repo) {
  if (auto f = repo.flush(); !f) return std::unexpected(VistaError::store(std::move(f.error())));
  return {};
}

}  // namespace

// ---- listings ----

Resultado<std::vector<IssueRow>> issues_en(corla_store::repo::PersistentRepo& repo, bool todas) {
  // The address book is loaded once for the whole listing and consulted for each row.
  auto pn = libreta(repo);
  if (!pn) return std::unexpected(std::move(pn.error()));
  auto l = de_store(repo.issues.all());
  if (!l) return std::unexpected(std::move(l.error()));
  std::vector<IssueRow> out;
  for (const auto& [is, estado] : *l) {
    if (!todas && estado != EstadoIssue::Abierto) continue;
    if (!is.verificar()) continue;
    Hash id = is.id();
    // Counted through the same filter that hilo_de uses, so the number in the row agrees with the
    // entries the thread shows.
    auto cs = comentarios_de(repo, id);
    if (!cs) return std::unexpected(std::move(cs.error()));
    out.push_back({is.contenido.titulo.str(), nombre(*pn, is.contenido.autor), id, is.contenido.autor,
                   is.contenido.marca_tiempo, cs->size(), estado});
  }
  // Lower states first and, within a state, the newest first: two issues of one state stamped 100
  // and 200 are listed as 200, 100. Equal stamps keep the store's order because the sort is
  // stable.
  std::stable_sort(out.begin(), out.end(), [](const IssueRow& a, const IssueRow& b) {
    if (a.estado != b.estado) return a.estado < b.estado;
    return a.marca_tiempo > b.marca_tiempo;
  });
  return out;
}

Resultado<std::vector<PropuestaRow>> propuestas_en(corla_store::repo::PersistentRepo& repo, bool todas) {
  auto pn = libreta(repo);
  if (!pn) return std::unexpected(std::move(pn.error()));
  auto l = de_store(repo.propuestas.all());
  if (!l) return std::unexpected(std::move(l.error()));
  std::vector<PropuestaRow> out;
  for (const auto& [p, estado] : *l) {
    // Index 0 is the one state listed without todas, the same that estado::resumen counts as open.
    if (!todas && estado.index() != 0) continue;
    if (!p.verificar()) continue;
    const auto& c = p.contenido;
    // The row is filled by position, and descripcion and titulo are both strings: swapping them
    // would still compile and show each in the other's place.
    out.push_back({c.descripcion.str(), c.titulo.str(), nombre(*pn, c.autor), p.id(), c.autor, c.commit, estado});
  }
  // Within a state the rows follow the description in byte order, not the time.
  std::stable_sort(out.begin(), out.end(), [](const PropuestaRow& a, const PropuestaRow& b) {
    if (a.estado.index() != b.estado.index()) return a.estado.index() < b.estado.index();
    return a.descripcion < b.descripcion;
  });
  return out;
}

Resultado<std::vector<ReleaseRow>> releases_en(corla_store::repo::PersistentRepo& repo) {
  auto pn = libreta(repo);
  if (!pn) return std::unexpected(std::move(pn.error()));
  auto l = de_store(repo.releases.all());
  if (!l) return std::unexpected(std::move(l.error()));
  std::vector<ReleaseRow> out;
  for (const auto& r : *l) {
    if (!r.verificar()) continue;
    const auto& c = r.contenido;
    // The list shows just the first line of the notes, trimmed.
    out.push_back({c.nombre.str(), base::primera_linea(c.notas.view()), nombre(*pn, c.autor), c.commit, c.autor,
                   c.marca_tiempo});
  }
  // Newest first; at the same second the greater name comes first. Names compare byte by byte, so
  // "v1.9" precedes "v1.10", because '9' is greater than '1'.
  std::stable_sort(out.begin(), out.end(), [](const ReleaseRow& a, const ReleaseRow& b) {
    if (a.marca_tiempo != b.marca_tiempo) return a.marca_tiempo > b.marca_tiempo;
    return a.nombre > b.nombre;
  });
  return out;
}

// ---- resolution ----

namespace {

// An ambiguous prefix is InvalidInput, whereas a prefix without a match is NotFound, so the two
// can be told apart by kind. The message quotes the prefix as lowered for the search.
VistaError ambiguo(const std::string& p, std::size_t n, const char* que) {
  return VistaError::io(kardo::io::IoError::custom(
      kardo::io::ErrorKind::InvalidInput,
      "el prefijo «" + p + "» es ambiguo: " + std::to_string(n) + " " + que + " empiezan así"));
}

// The verified issues whose id starts with `p`, in the store's order.
Resultado<std::vector<std::tuple<corla_review::issue::IssueFirmado, Hash, EstadoIssue>>> issues_con(
    corla_store::repo::PersistentRepo& repo, const std::string& p) {
  auto l = de_store(repo.issues.all());
  if (!l) return std::unexpected(std::move(l.error()));
  std::vector<std::tuple<corla_review::issue::IssueFirmado, Hash, EstadoIssue>> out;
  for (auto& [is, estado] : *l) {
    // The id is computed before the issue is moved into the result. The prefix is compared first,
    // so signatures are verified only for the candidates, and a record that fails verification
    // cannot make a prefix ambiguous.
    Hash id = is.id();
    if (base::hex32(id).starts_with(p) && is.verificar()) out.emplace_back(std::move(is), id, estado);
  }
  return out;
}

// Works as issues_con does for proposals. It keeps every state, so a prefix also finds proposals
// that the default listing leaves out.
Resultado<std::vector<std::tuple<corla_review::propuesta::PropuestaFirmada, Hash, corla_review::propuesta::EstadoPropuesta>>>
propuestas_con(corla_store::repo::PersistentRepo& repo, const std::string& p) {
  auto l = de_store(repo.propuestas.all());
  if (!l) return std::unexpected(std::move(l.error()));
  std::vector<std::tuple<corla_review::propuesta::PropuestaFirmada, Hash, corla_review::propuesta::EstadoPropuesta>> out;
  for (auto& [pr, estado] : *l) {
    Hash id = pr.id();
    if (base::hex32(id).starts_with(p) && pr.verificar()) out.emplace_back(std::move(pr), id, std::move(estado));
  }
  return out;
}

}  // namespace

// Exactly one verified issue must match. Closed issues match as well, which estado_issue_en needs
// in order to open one again. An empty prefix matches all of them and so succeeds only when there
// is a single issue.
Resultado<std::tuple<corla_review::issue::IssueFirmado, Hash, EstadoIssue>> resolver_issue(
    corla_store::repo::PersistentRepo& repo, std::string_view prefijo) {
  std::string p = minusculas(prefijo);
  auto l = issues_con(repo, p);
  if (!l) return std::unexpected(std::move(l.error()));
  if (l->empty()) return std::unexpected(VistaError::no_existe("ningún issue empieza con «" + p + "»"));
  if (l->size() > 1) return std::unexpected(ambiguo(p, l->size(), "issues"));
  return std::move(l->front());
}

Resultado<std::tuple<corla_review::propuesta::PropuestaFirmada, Hash, corla_review::propuesta::EstadoPropuesta>>
resolver_propuesta(corla_store::repo::PersistentRepo& repo, std::string_view prefijo) {
  std::string p = minusculas(prefijo);
  auto l = propuestas_con(repo, p);
  if (!l) return std::unexpected(std::move(l.error()));
  if (l->empty()) return std::unexpected(VistaError::no_existe("ninguna propuesta empieza con «" + p + "»"));
  if (l->size() > 1) return std::unexpected(ambiguo(p, l->size(), "propuestas"));
  return std::move(l->front());
}

// A comment may hang on a commit, a proposal or an issue, so the prefix has to be unique across
// the three kinds together: "ab" matching one commit and one issue gives two hits and is refused
// as ambiguous. Unlike base::resolver_commit, it never settles for the first match.
Resultado<Hash> resolver_objetivo(corla_store::repo::PersistentRepo& repo, std::string_view prefijo) {
  std::string p = minusculas(prefijo);
  std::vector<Hash> hallados;
  auto g = de_store(repo.commits.cargar_grafo());
  if (!g) return std::unexpected(std::move(g.error()));
  if (auto orden = g->orden_topologico()) {
    for (const auto& id : *orden)
      if (base::hex32(id).starts_with(p)) hallados.push_back(id);
  }
  auto props = propuestas_con(repo, p);
  if (!props) return std::unexpected(std::move(props.error()));
  for (const auto& x : *props) hallados.push_back(std::get<1>(x));
  auto is = issues_con(repo, p);
  if (!is) return std::unexpected(std::move(is.error()));
  for (const auto& x : *is) hallados.push_back(std::get<1>(x));
  if (hallados.empty())
    return std::unexpected(
        VistaError::no_existe("ningún commit, propuesta ni issue empieza con «" + std::string(prefijo) + "»"));
  if (hallados.size() > 1) return std::unexpected(ambiguo(p, hallados.size(), "commits, propuestas e issues"));
  return hallados.front();
}

// ---- threads ----

Resultado<std::vector<HiloEntry>> hilo_de(corla_store::repo::PersistentRepo& repo, const Hash& objetivo) {
  // Flattens the replies into one list in reading order, each entry with its depth. Comments are
  // handled by their index in l: parents are resolved to indices, siblings are sorted by time, and
  // a stack then walks the groups depth first.
  auto cs = comentarios_de(repo, objetivo);
  if (!cs) return std::unexpected(std::move(cs.error()));
  auto pn = libreta(repo);
  if (!pn) return std::unexpected(std::move(pn.error()));
  const auto& l = *cs;
  std::vector<Hash> ids;
  for (const auto& c : l) ids.push_back(c.id());
  auto indice_de = [&](const Hash& h) -> std::optional<std::size_t> {
    auto it = std::find(ids.begin(), ids.end(), h);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
  };
  std::vector<std::vector<std::size_t>> hijos(l.size());
  std::vector<std::size_t> raices;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const auto& padre = l[i].contenido.padre;
    // A reply whose parent is not in the list, for instance because the parent's signature failed,
    // becomes a root, so it stays visible instead of vanishing with its parent.
    std::optional<std::size_t> pi = padre ? indice_de(*padre) : std::nullopt;
    if (pi) hijos[*pi].push_back(i);
    else raices.push_back(i);
  }
  // Sorts indices, not comments, so ids and hijos keep matching l. The oldest comes first, and
  // equal stamps keep the store's order.
  auto por_tiempo = [&](std::vector<std::size_t>& g) {
    std::stable_sort(g.begin(), g.end(),
                     [&](std::size_t a, std::size_t b) { return l[a].contenido.marca_tiempo < l[b].contenido.marca_tiempo; });
  };
  por_tiempo(raices);
  for (auto& g : hijos) por_tiempo(g);
  std::vector<HiloEntry> out;
  std::vector<std::pair<std::size_t, std::size_t>> pila;  // (index, depth)
  // Pushed in reverse so that the oldest is popped first. With roots 0 and 2 and comment 1
  // answering 0, the stack starts as 2, 0; popping 0 pushes 1 at depth 1, and the output is 0, 1,
  // 2 with depths 0, 1, 0.
  for (auto it = raices.rbegin(); it != raices.rend(); ++it) pila.emplace_back(*it, 0);
  // Every comment is pushed once (a parent index is always its own earlier group's),
  // so the walk ends even on a self-answer.
  std::vector<bool> visto(l.size(), false);
  while (!pila.empty()) {
    auto [i, d] = pila.back();
    pila.pop_back();
    if (visto[i]) continue;
    visto[i] = true;
    const auto& c = l[i].contenido;
    out.push_back({c.cuerpo.str(), nombre(*pn, c.autor), ids[i], d, c.autor, c.marca_tiempo});
    for (auto it = hijos[i].rbegin(); it != hijos[i].rend(); ++it) pila.emplace_back(*it, d + 1);
  }
  return out;
}

Resultado<std::vector<HiloEntry>> hilo_en(corla_store::repo::PersistentRepo& repo, std::string_view prefijo) {
  auto obj = resolver_objetivo(repo, prefijo);
  if (!obj) return std::unexpected(std::move(obj.error()));
  return hilo_de(repo, *obj);
}

// ---- writes ----

Resultado<std::pair<std::string, Hash>> abrir_issue_en(corla_store::repo::PersistentRepo& repo,
                                                       const corla_core::identity::Keypair& kp,
                                                       std::string_view titulo, const Reloj& reloj) {
  // The title is checked before anything is signed or stored.
  auto t = texto_de(titulo, "el título");
  if (!t) return std::unexpected(std::move(t.error()));
  // The signature starts out empty because it covers the canonical bytes of contenido, which must
  // be complete first. Changing contenido after signing would make verificar fail.
  corla_review::issue::IssueFirmado is{{1, kp.did().bytes, std::move(*t), reloj()}, {}};
  is.firma = kp.sign(is.contenido.bytes_canonicos());
  auto id = de_store(repo.issues.add(is));
  if (!id) return std::unexpected(std::move(id.error()));
  // Success is reported only after the flush, so a returned id belongs to an issue that has been
  // written out.
  if (auto f = volcar(repo); !f) return std::unexpected(std::move(f.error()));
  return std::pair{std::string(titulo), *id};
}

// Takes no key: the state is kept beside the issue under its id and is not part of the signed
// content, so changing it leaves the signature and the id as they were.
Resultado<std::tuple<std::string, Hash, EstadoIssue>> estado_issue_en(corla_store::repo::PersistentRepo& repo,
                                                                      std::string_view prefijo, EstadoIssue nuevo) {
  auto r = resolver_issue(repo, prefijo);
  if (!r) return std::unexpected(std::move(r.error()));
  auto& [is, id, estado] = *r;
  auto w = de_store(repo.issues.set_estado(id, nuevo));
  if (!w) return std::unexpected(std::move(w.error()));
  if (auto f = volcar(repo); !f) return std::unexpected(std::move(f.error()));
  return std::tuple{is.contenido.titulo.str(), id, nuevo};
}

// Target, text and parent are all settled before the comment is sealed, so a bad prefix or invalid
// text stores nothing. The result holds the new comment's id, the target's id and the size of the
// thread.
Resultado<std::tuple<Hash, Hash, std::size_t>> comentar_en(corla_store::repo::PersistentRepo& repo,
                                                           const corla_core::identity::Keypair& kp,
                                                           std::string_view prefijo, std::string_view cuerpo,
                                                           std::optional<std::string_view> padre, const Reloj& reloj) {
  auto obj = resolver_objetivo(repo, prefijo);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto texto = texto_de(cuerpo, "el comentario");
  if (!texto) return std::unexpected(std::move(texto.error()));
  std::optional<Hash> id_padre;
  if (padre) {
    std::string p = minusculas(*padre);
    // The parent is looked for only among the verified comments on this same target, so a reply
    // cannot be tied to another thread. An absent padre makes a root comment.
    auto hilo_actual = comentarios_de(repo, *obj);
    if (!hilo_actual) return std::unexpected(std::move(hilo_actual.error()));
    std::size_t n = 0;
    for (const auto& c : *hilo_actual) {
      Hash h = c.id();
      if (!base::hex32(h).starts_with(p)) continue;
      if (!id_padre) id_padre = h;
      ++n;
    }
    // As with the other prefixes, no match and several matches are different errors; the first id
    // found is used only when n is 1.
    if (!id_padre) return std::unexpected(VistaError::no_existe("ningún comentario del hilo empieza con «" + p + "»"));
    if (n > 1) return std::unexpected(ambiguo(p, n, "comentarios del hilo"));
  }
  auto c = corla_review::comentario::ComentarioFirmado::sellar(
      {1, kp.did().bytes, *obj, id_padre, std::move(*texto), reloj()}, kp);
  auto id = de_store(repo.comentarios.add(std::move(c)));
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto f = volcar(repo); !f) return std::unexpected(std::move(f.error()));
  // Read again after the write instead of adding one to an earlier count, so the figure covers the
  // new comment and follows the same signature filter as the thread.
  auto despues = comentarios_de(repo, *obj);
  if (!despues) return std::unexpected(std::move(despues.error()));
  return std::tuple{*id, *obj, despues->size()};
}

// ---- outer forms ----

Resultado<std::vector<IssueRow>> issues(const std::filesystem::path& dir, bool todas) {
  // The outer forms open the repository for a single call and release it on return; the work is
  // done by the form ending in _en, which takes an open repository.
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return issues_en(*r, todas);
}
Resultado<std::vector<PropuestaRow>> propuestas(const std::filesystem::path& dir, bool todas) {
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return propuestas_en(*r, todas);
}
Resultado<std::vector<ReleaseRow>> releases(const std::filesystem::path& dir) {
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return releases_en(*r);
}
Resultado<std::vector<HiloEntry>> hilo(const std::filesystem::path& dir, std::string_view prefijo) {
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return hilo_en(*r, prefijo);
}
Resultado<std::pair<std::string, Hash>> abrir_issue(const std::filesystem::path& dir, std::string_view passphrase,
                                                    std::string_view titulo) {
  // The key comes first, so a wrong passphrase is reported before the repository is opened. The
  // stamp is taken from the system clock.
  auto kp = cargar_clave(dir, passphrase);
  if (!kp) return std::unexpected(std::move(kp.error()));
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return abrir_issue_en(*r, *kp, titulo, base::unix_now_secs);
}
Resultado<std::tuple<std::string, Hash, EstadoIssue>> estado_issue(const std::filesystem::path& dir,
                                                                   std::string_view passphrase,
                                                                   std::string_view prefijo, EstadoIssue nuevo) {
  // estado_issue_en signs nothing, so the key goes no further than this: loading it makes the
  // change depend on a passphrase that opens the keypair file.
  auto kp = cargar_clave(dir, passphrase);
  if (!kp) return std::unexpected(std::move(kp.error()));
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  return estado_issue_en(*r, prefijo, nuevo);
}
Resultado<std::tuple<Hash, Hash, std::size_t>> comentar(const std::filesystem::path& dir, std::string_view passphrase,
                                                        std::string_view prefijo, std::string_view cuerpo,
                                                        std::optional<std::string_view> padre) {
  auto kp = cargar_clave(dir, passphrase);
  if (!kp) return std::unexpected(std::move(kp.error()));
  auto r = base::abrir(dir);
  if (!r) return std::unexpected(std::move(r.error()));
  // padre is passed on as given; the prefix is resolved inside, once the target is known.
  return comentar_en(*r, *kp, prefijo, cuerpo, padre, base::unix_now_secs);
}

}  // namespace corla_vista::forge
