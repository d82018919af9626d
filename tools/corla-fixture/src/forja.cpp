// The forge and trust commands of corla-fixture.
// Sections: helpers / issues / comments and threads / releases / trust / petnames / dispatch.
#include <algorithm>
#include <charconv>

#include "corla_fixture/fixture.hpp"
#include "corla_vista/forge.hpp"
#include "fiduro_graph/trust_graph.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace {

using corla_vista::base::Hash;
using corla_vista::base::hex32;
namespace forge = corla_vista::forge;
using fiduro_core::identity::IdentityId;

// ---- helpers ----

struct Cx {
  // These are references, so a Cx must not outlive the arguments of the forja call that builds it.
  corla_store::repo::PersistentRepo& repo;
  const PeticionForja& p;
  std::ostream& out;
  std::ostream& err;

  // Returns the exit code so that a handler can print the message and leave in one statement.
  int uso(const std::string& t) {
    err << "uso: " << t << "\n";
    return kUso;
  }
  int error(const std::string& t) {
    err << texto_claro(t) << "\n";
    return kError;
  }
  std::optional<std::string> valor(const char* k) const { return p.valor(k); }

  // The lambda copies the time, so the returned clock does not depend on this Cx, and every
  // reading within one command gives the same instant, p.ahora.
  corla_vista::base::Reloj reloj() const {
    std::uint64_t t = p.ahora;
    return [t] { return t; };
  }
};

// Names, titles and texts others signed are printed as escaped fields: one record, one line.
std::string nombre_o_clave(const std::optional<std::string>& n, const std::array<std::uint8_t, 32>& k) {
  // Only the name needs escaping. The fallback is the first 12 hex digits of the key, that is 6 of
  // its 32 bytes, enough to recognise but not to identify it for certain.
  return n ? campo(*n) : hex32(k).substr(0, 12);
}

// Takes exactly 64 hex digits, two per byte, the first pair filling h[0]. Upper and lower case
// both pass; any other length or character gives nullopt, so a half-filled array never gets out.
std::optional<std::array<std::uint8_t, 32>> hex64(std::string_view s) {
  if (s.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> h{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto [q, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, h[i], 16);
    // from_chars stops quietly at the first bad character: for "1g" it reports success with the
    // value 1 and q one place short. Comparing q with the end of the pair is what rejects it.
    if (ec != std::errc() || q != s.data() + 2 * i + 2) return std::nullopt;
  }
  return h;
}

// The whole text must be a decimal number that fits in 64 bits: "12x", "-1" and an overflowing
// value all give nullopt. A missing option gives nullopt too, so a caller that must tell absent
// from malformed has to look at the option itself.
std::optional<std::uint64_t> entero(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t x = 0;
  auto [q, ec] = std::from_chars(v->data(), v->data() + v->size(), x);
  if (ec != std::errc() || q != v->data() + v->size()) return std::nullopt;
  return x;
}

// Empty both when the option is missing and when Texto::de refuses the text; callers answer either
// case with the usage line.
std::optional<format::Texto> texto(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return format::Texto::de(*v);
}

// ---- issues ----

int cmd_issue(Cx& c) {
  const auto& w = c.p.palabras;
  if (w.size() < 2) return c.uso("issue open -m TÍTULO | issue close PREFIJO | issue reopen PREFIJO | issue list [--all]");
  // The word count is checked exactly, so a stray extra word falls through to the usage line at
  // the end instead of being ignored.
  if (w[1] == "open" && w.size() == 2) {
    auto titulo = c.valor("-m");
    if (!titulo) return c.uso("issue open -m TÍTULO");
    // The dereference relies on forja having refused a missing key, which it does only for the
    // commands that necesita_clave lists.
    const auto& kp = *c.p.kp;
    auto r = forge::abrir_issue_en(c.repo, kp, *titulo, c.reloj());
    if (!r) return c.error(r.error().texto());
    c.out << "issue " << hex32(r->second) << " " << campo(r->first) << "\n";
    return kOk;
  }
  if ((w[1] == "close" || w[1] == "reopen") && w.size() == 3) {
    // Changing a state needs the key holder (loaded by the dispatcher), though nothing is signed.
    auto nuevo = w[1] == "close" ? corla_review::issue::EstadoIssue::Cerrado : corla_review::issue::EstadoIssue::Abierto;
    auto r = forge::estado_issue_en(c.repo, w[2], nuevo);
    if (!r) return c.error(r.error().texto());
    // The full id is printed, since the user may have typed only a prefix of it.
    c.out << "issue " << hex32(std::get<1>(*r)) << " " << (w[1] == "close" ? "cerrado" : "abierto") << "\n";
    return kOk;
  }
  if (w[1] == "list" && w.size() == 2) {
    auto l = forge::issues_en(c.repo, c.p.todas);
    if (!l) return c.error(l.error().texto());
    for (const auto& f : *l)
      c.out << hex32(f.id) << " " << (f.estado == corla_review::issue::EstadoIssue::Abierto ? "abierto" : "cerrado") << " "
            << f.marca_tiempo << " " << f.comentarios << " " << nombre_o_clave(f.autor_nombre, f.autor) << " "
            << campo(f.titulo) << "\n";
    return kOk;
  }
  return c.uso("issue open -m TÍTULO | issue close PREFIJO | issue reopen PREFIJO | issue list [--all]");
}

// ---- comments and threads ----

int cmd_comment(Cx& c) {
  auto on = c.valor("--on");
  auto cuerpo = c.valor("-m");
  if (c.p.palabras.size() != 1 || !on || !cuerpo) return c.uso("comment --on PREFIJO -m TEXTO [--reply PREFIJO]");
  const auto& kp = *c.p.kp;
  auto reply = c.valor("--reply");
  // The optional view points into the local reply, which must therefore stay alive until the call
  // returns; a view built on a temporary would dangle.
  auto r = forge::comentar_en(c.repo, kp, *on, *cuerpo,
                              reply ? std::optional<std::string_view>(*reply) : std::nullopt, c.reloj());
  if (!r) return c.error(r.error().texto());
  c.out << "comentario " << hex32(std::get<0>(*r)) << " " << hex32(std::get<1>(*r)) << " " << std::get<2>(*r) << "\n";
  return kOk;
}

int cmd_thread(Cx& c) {
  if (c.p.palabras.size() != 2) return c.uso("thread PREFIJO");
  auto h = forge::hilo_en(c.repo, c.p.palabras[1]);
  if (!h) return c.error(h.error().texto());
  // Two spaces per level: depth 0 starts at the margin, depth 3 after six spaces. The layout
  // follows the order in which hilo_en returns the entries. Only the first line of a body is
  // shown, so each comment takes one line.
  for (const auto& e : *h)
    c.out << std::string(2 * e.profundidad, ' ') << hex32(e.id).substr(0, 12) << " " << e.marca_tiempo << " "
          << nombre_o_clave(e.autor_nombre, e.autor) << " " << campo(corla_vista::base::primera_linea(e.cuerpo))
          << "\n";
  return kOk;
}

// ---- releases ----

int cmd_release(Cx& c) {
  auto nombre = texto(c.valor("--name"));
  // A missing -m becomes empty notes, so notas is nullopt only when the given text is refused. The
  // name has no such default and may not be empty.
  auto notas = texto(c.valor("-m").value_or(""));
  if (c.p.palabras.size() != 1 || !nombre || !notas || nombre->empty())
    return c.uso("release --name NOMBRE [--rev REV] [-m NOTAS]");
  auto rev = c.valor("--rev");
  auto commit = corla_vista::base::resolver_commit(c.repo, rev ? std::optional<std::string_view>(*rev) : std::nullopt);
  if (!commit) return c.error(commit.error().texto());
  const auto& kp = *c.p.kp;
  // Built with an empty signature, which the next line fills from the canonical bytes of
  // contenido. Any change to contenido after that would leave the signature not matching.
  corla_review::release::ReleaseFirmado r{{1, kp.did().bytes, *commit, *nombre, *notas, c.p.ahora}, {}};
  r.firma = kp.sign(r.contenido.bytes_canonicos());
  if (auto a = c.repo.releases.add(r); !a) return c.error(corla_vista::error::VistaError::store(a.error()).texto());
  // The store keeps a later release of the name and writes nothing: say so, not "release".
  auto guardada = c.repo.releases.get(nombre->view());
  if (!guardada) return c.error(corla_vista::error::VistaError::store(guardada.error()).texto());
  // The outer star opens the result, the inner one the optional. The whole record is compared,
  // signature included. If this release has time 100 and the stored one 200, they differ and the
  // message ends in "(200)"; if nothing is stored under the name, the parenthesis is left out.
  if (!*guardada || **guardada != r)
    return c.error("io: una release posterior ya lleva el nombre «" + nombre->str() + "»" +
                   (*guardada ? " (" + std::to_string((*guardada)->contenido.marca_tiempo) + ")" : std::string()));
  // The flush comes after the comparison, so a release that lost to a later one returns before
  // reaching it, and the success line is printed only once the flush has worked.
  if (auto f = c.repo.flush(); !f) return c.error(corla_vista::error::VistaError::store(f.error()).texto());
  c.out << "release " << campo(nombre->view()) << " " << hex32(*commit) << "\n";
  return kOk;
}

int cmd_releases(Cx& c) {
  if (c.p.palabras.size() != 1) return c.uso("releases");
  auto l = forge::releases_en(c.repo);
  if (!l) return c.error(l.error().texto());
  for (const auto& r : *l)
    c.out << campo(r.nombre) << " " << r.marca_tiempo << " " << hex32(r.commit) << " "
          << nombre_o_clave(r.autor_nombre, r.autor) << " " << campo(r.resumen) << "\n";
  return kOk;
}

// ---- trust ----

// The repository key signs identity records directly: the same Ed25519 key under the
// identity family's id (BLAKE3 of the public key).
IdentityId id_de(const corla_core::identity::Keypair& kp) { return IdentityId::from_public_key(kp.did().bytes); }

// Hex digits are taken as the identity id itself, not as a public key to be hashed. Passing a
// public key here would name a different identity; "self" does the derivation through id_de.
std::optional<IdentityId> sujeto(const std::string& s, const corla_core::identity::Keypair& kp) {
  if (s == "self") return id_de(kp);
  auto h = hex64(s);
  if (!h) return std::nullopt;
  return IdentityId{*h};
}

// Who may revoke a key: the key itself and the guardians it named; one of them must sign.
std::vector<IdentityId> revocadores(const fiduro_graph::TrustGraph& g, const IdentityId& objetivo) {
  // The result is never empty: with no guardians named it holds just the key's own identity. It is
  // read from the graph as it stands at the moment of the call.
  std::vector<IdentityId> v = g.guardians_of(objetivo);
  v.push_back(objetivo);
  return v;
}

// Shared last step of the commands that change the graph. It reports its own failure, so callers
// just pass on any code other than kOk and print their success line afterwards.
int guardar(Cx& c, const fiduro_graph::TrustGraph& g) {
  if (auto s = c.repo.trust.save(g); !s) return c.error(corla_vista::error::VistaError::store(s.error()).texto());
  if (auto f = c.repo.flush(); !f) return c.error(corla_vista::error::VistaError::store(f.error()).texto());
  return kOk;
}

int trust_list(Cx& c, const fiduro_graph::TrustGraph& g) {
  // Identities are shortened to 12 digits, while attestation hashes are printed in full below, so
  // that they can be given to trust retract.
  auto ids = [](const IdentityId& i) { return hex32(i.bytes).substr(0, 12); };
  // Every stored attestation is listed, but one the graph left out on reading (its
  // signature fails) stands for nothing and must not read as standing.
  auto admitida = [&](const fiduro_core::attest::Attestation& a) {
    // Looks the attestation up among those the graph holds for its issuer, comparing whole
    // records. The list is fetched again for each attestation printed.
    const auto suyas = g.attestations_by(a.issuer);
    return std::find(suyas.begin(), suyas.end(), a) != suyas.end();
  };
  for (const auto& a : g.attestations())
    c.out << "atestacion " << hex32(a.stable_hash()) << " " << ids(a.issuer) << " " << ids(a.claim.subject) << " "
          << campo(a.claim.kind.view()) << " " << a.claim.issued_at << " "
          << (!admitida(a) ? "rechazada" : g.esta_retirada(a) ? "retirada" : "vigente") << " "
          << campo(a.claim.value.view()) << "\n";
  // A revocation without an end prints "-", which keeps the number of columns constant. The last
  // column counts the signatures.
  for (const auto& r : g.revocations())
    c.out << "revocacion " << ids(r.target_id()) << " " << static_cast<unsigned>(r.reason) << " " << r.effective_from
          << " " << (r.until ? std::to_string(*r.until) : "-") << " " << r.signatures.signatures.size() << "\n";
  for (const auto& r : g.rotations())
    c.out << "rotacion " << ids(r.old_id()) << " " << ids(r.new_id()) << " " << r.at << "\n";
  for (const auto& r : g.retractaciones())
    c.out << "retractacion " << hex32(r.atestacion) << " " << ids(r.emisor) << " " << r.marca_tiempo << "\n";
  c.out << "rechazados " << g.rechazados().total() << "\n";
  return kOk;
}

int cmd_trust(Cx& c) {
  const auto& w = c.p.palabras;
  const char* kUsoTrust =
      "trust list | trust attest --subject ID|self --kind K --value V | trust retract PREFIJO | "
      "trust revoke --key CLAVE [--reason N] [--from T] [--until T] | trust key ID|self [--at T] | "
      "trust check ID|self --kind K --value V [--threshold N] [--at T]";
  if (w.size() < 2) return c.uso(kUsoTrust);
  // The graph is loaded before the subcommand is examined, so a store that cannot be read is
  // reported even for a misspelt subcommand.
  auto g = c.repo.trust.load();
  if (!g) return c.error(corla_vista::error::VistaError::store(g.error()).texto());
  // The database may hold a revocation signed by anyone; only those the revoke command's
  // rule admits take effect.
  g->exigir_revocadores(1, [&](const IdentityId& id) { return revocadores(*g, id); });
  const std::string& sub = w[1];
  auto t_at = entero(c.valor("--at")).value_or(c.p.ahora);

  if (sub == "list" && w.size() == 2) return trust_list(c, *g);

  if (sub == "attest" && w.size() == 2) {
    auto s = c.valor("--subject");
    auto k = texto(c.valor("--kind"));
    auto v = texto(c.valor("--value"));
    if (!s || !k || !v) return c.uso(kUsoTrust);
    const auto& kp = *c.p.kp;
    auto subj = sujeto(*s, kp);
    if (!subj) return c.uso("identidad inválida (64 dígitos hexadecimales o self): " + *s);
    fiduro_core::attest::Attestation a;
    a.claim = {*subj, *k, *v, c.p.ahora};
    a.issuer = id_de(kp);
    a.public_key = kp.did().bytes;
    // The signature is made over the claim alone, so the claim must be complete by now. Issuer and
    // public key both come from kp, which keeps them consistent with each other.
    a.signature = kp.sign(a.claim.canonical_bytes());
    // The graph is changed in memory first; if it refuses the attestation, guardar is not reached
    // and nothing is saved.
    if (auto r = g->add_attestation(a); !r) return c.error(std::string(fiduro_core::texto(r.error())));
    if (int rc = guardar(c, *g); rc != kOk) return rc;
    c.out << "atestacion " << hex32(a.stable_hash()) << "\n";
    return kOk;
  }

  if (sub == "retract" && w.size() == 3) {
    const auto& kp = *c.p.kp;
    std::string pre = w[2];
    std::optional<std::array<std::uint8_t, 32>> h;
    std::size_t n = 0;  // own attestations the prefix names
    // Only attestations issued by the loaded key are searched, so a prefix of somebody else's
    // attestation ends in the "ninguna" message. With own hashes starting ab1 and ab2, the prefix
    // "ab" leaves n at 2 and is refused, while "ab1" leaves it at 1.
    for (const auto& a : g->attestations_by(id_de(kp)))
      if (hex32(a.stable_hash()).starts_with(pre)) {
        h = a.stable_hash();
        ++n;
      }
    if (!h) return c.error("io: ninguna atestación propia empieza con «" + pre + "»");
    // Withdrawing cannot be undone: the prefix must name one attestation, not the first found.
    if (n > 1)
      return c.error("io: el prefijo «" + pre + "» es ambiguo: " + std::to_string(n) +
                     " atestaciones propias empiezan así");
    fiduro_core::lifecycle::Retractacion r{*h, id_de(kp), kp.did().bytes, c.p.ahora, {}};
    // The hash and time signed here must be the same ones stored in r just above, or the signature
    // would not match the record.
    r.firma = kp.sign(fiduro_core::lifecycle::Retractacion::canonical_bytes(*h, c.p.ahora));
    if (auto x = g->add_retractacion(r); !x) return c.error(std::string(fiduro_core::texto(x.error())));
    if (int rc = guardar(c, *g); rc != kOk) return rc;
    c.out << "retractacion " << hex32(*h) << "\n";
    return kOk;
  }

  if (sub == "revoke" && w.size() == 2) {
    auto clave = c.valor("--key");
    // This is a public key in hex, not an identity id, and "self" is not accepted; the id is
    // obtained later through target_id.
    auto target = clave ? hex64(*clave) : std::nullopt;
    auto motivo = entero(c.valor("--reason").value_or("0"));
    auto desde = entero(c.valor("--from").value_or(std::to_string(c.p.ahora)));
    auto hasta_txt = c.valor("--until");
    // The raw text is kept beside the number to tell two cases apart: no --until means a
    // revocation without end, while "--until abc" leaves hasta empty with hasta_txt set and is a
    // usage error.
    auto hasta = entero(hasta_txt);
    // The upper bound on motivo must be checked before the cast to RevReason further down. Reason
    // and start have textual defaults, so an empty value here means malformed input.
    if (!target || !motivo || *motivo > 2 || !desde || (hasta_txt && !hasta)) return c.uso(kUsoTrust);
    const auto& kp = *c.p.kp;
    fiduro_core::lifecycle::Revocation r{*target, static_cast<fiduro_core::lifecycle::RevReason>(*motivo), *desde, hasta, {}};
    // The bytes are taken once all fields but the signatures are set; the signature pushed next
    // covers exactly these.
    auto m = r.canonical_bytes();
    r.signatures.signatures.push_back({id_de(kp), kp.did().bytes, kp.sign(m)});
    auto tid = r.target_id();
    // A guardian whose own key is revoked when this revocation takes effect has no say, as
    // when the graph is read back.
    auto pueden = revocadores(*g, tid);
    // The key itself is exempt, so it may sign its own revocation even if already revoked.
    // Guardians are judged at the start of the new revocation, not at the present: one revoked
    // from 100 onwards is dropped for --from 150 but kept for --from 50.
    std::erase_if(pueden, [&](const IdentityId& q) { return q != tid && g->is_revoked_at(q, *desde); });
    if (auto x = g->add_revocation(r, 1, pueden); !x) return c.error(x.error().texto());
    if (int rc = guardar(c, *g); rc != kOk) return rc;
    c.out << "revocacion " << hex32(tid.bytes) << "\n";
    return kOk;
  }

  // Both queries only read, so nothing is saved. The key is loaded for them because "self" has to
  // be turned into an identity.
  if ((sub == "key" || sub == "check") && w.size() == 3) {
    const auto& kp = *c.p.kp;
    auto subj = sujeto(w[2], kp);
    if (!subj) return c.uso("identidad inválida (64 dígitos hexadecimales o self): " + w[2]);
    if (sub == "key") {
      // Having no valid key at that time is an answer, not a failure: it prints "ninguna" and
      // returns kOk.
      auto k = g->current_key_at(*subj, t_at);
      c.out << "clave " << (k ? hex32(k->bytes) : std::string("ninguna")) << "\n";
      return kOk;
    }
    auto k = c.valor("--kind");
    auto v = c.valor("--value");
    auto umbral = entero(c.valor("--threshold").value_or("1"));
    if (!k || !v || !umbral) return c.uso(kUsoTrust);
    // Only the threshold is set; the rest of the policy keeps its defaults.
    fiduro_graph::TrustPolicy pol;
    pol.threshold = *umbral;
    // The count and the verdict are both computed for t_at, so they describe the same instant. The
    // verdict does not alter the exit code: a script must read "aceptada" or "no aceptada" from
    // the output.
    auto corr = g->corroboration_at(*subj, *k, *v, t_at);
    c.out << "corroboradores " << corr.corroborators() << " " << (corr.self_attested ? "propia" : "-") << " "
          << (g->is_accepted_at(*subj, *k, *v, pol, t_at) ? "aceptada" : "no aceptada") << "\n";
    return kOk;
  }
  return c.uso(kUsoTrust);
}

// ---- petnames ----

int cmd_petname(Cx& c) {
  const auto& w = c.p.palabras;
  auto pn = c.repo.petnames.load();
  if (!pn) return c.error(corla_vista::error::VistaError::store(pn.error()).texto());
  // Listing returns here and does not reach the save below, which set and forget share.
  if (w.size() == 2 && w[1] == "list") {
    for (const auto& [k, n] : pn->listar()) c.out << hex32(k) << " " << campo(n.view()) << "\n";
    return kOk;
  }
  if (w.size() == 4 && w[1] == "set") {
    auto k = hex64(w[2]);
    auto n = format::Texto::de(w[3]);
    if (!k || !n) return c.uso("petname set CLAVE NOMBRE | petname forget NOMBRE | petname list");
    // A name held by another key is refused, and the error value names the holder. Returning here
    // leaves the stored petnames untouched.
    if (auto r = pn->nombrar(*k, *n); !r) return c.error("el nombre ya es de " + r.error().to_string());
  } else if (w.size() == 3 && w[1] == "forget") {
    auto n = format::Texto::de(w[2]);
    if (!n) return c.uso("petname forget NOMBRE");
    pn->olvidar(*n);
  } else {
    return c.uso("petname set CLAVE NOMBRE | petname forget NOMBRE | petname list");
  }
  if (auto s = c.repo.petnames.save(*pn); !s) return c.error(corla_vista::error::VistaError::store(s.error()).texto());
  if (auto f = c.repo.flush(); !f) return c.error(corla_vista::error::VistaError::store(f.error()).texto());
  return kOk;
}

}  // namespace

// ---- dispatch ----

bool necesita_clave(const std::vector<std::string>& w) {
  // Must stay in step with the handlers: a subcommand that dereferences p.kp but is not listed
  // here would reach it with no key checked. It sits outside the unnamed namespace so that code
  // elsewhere can ask before loading a key. An empty command needs none.
  if (w.empty()) return false;
  const std::string& cmd = w[0];
  const std::string sub = w.size() > 1 ? w[1] : "";
  if (cmd == "comment" || cmd == "release") return true;
  if (cmd == "issue") return sub == "open" || sub == "close" || sub == "reopen";
  if (cmd == "trust") return sub == "attest" || sub == "retract" || sub == "revoke" || sub == "key" || sub == "check";
  // Everything else runs without a key, including petname set and forget, which write to the store
  // but sign nothing.
  return false;
}

int forja(corla_store::repo::PersistentRepo& repo, const PeticionForja& p, std::ostream& out, std::ostream& err) {
  Cx c{repo, p, out, err};
  // Commands that sign use the key the caller loaded (before opening the database).
  if (necesita_clave(p.palabras) && !p.kp) return c.error("fallo interno: orden sin clave cargada");
  // There must be at least one word: necesita_clave tolerates an empty list, but at(0) throws
  // std::out_of_range.
  const std::string& cmd = p.palabras.at(0);
  if (cmd == "issue") return cmd_issue(c);
  if (cmd == "comment") return cmd_comment(c);
  if (cmd == "thread") return cmd_thread(c);
  if (cmd == "release") return cmd_release(c);
  if (cmd == "releases") return cmd_releases(c);
  if (cmd == "trust") return cmd_trust(c);
  if (cmd == "petname") return cmd_petname(c);
  return c.uso("orden desconocida: " + cmd);
}

}  // namespace corla_fixture::interno
