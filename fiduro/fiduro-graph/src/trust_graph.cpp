#include "fiduro_graph/trust_graph.hpp"

#include <algorithm>

namespace fiduro_graph {

namespace {
constexpr std::size_t kMaxPasosRotacion = 1024;

bool coincide(const Attestation& a, const IdentityId& s, std::string_view kind, std::string_view value) {
  return a.claim.subject == s && a.claim.kind.view() == kind && a.claim.value.view() == value;
}

// Appends a record that passed its adding check unless an equal one is stored. A stored
// copy left out on reading is that same record: it is taken in now, and leaves the count
// of rejected ones.
template <class E, class T>
void admitir(std::vector<E>& v, T x, std::size_t& rechazados) {
  auto it = std::find_if(v.begin(), v.end(), [&](const E& e) { return e.r == x; });
  if (it == v.end()) {
    v.push_back({std::move(x), true});
  } else if (!it->ok) {
    it->ok = true;
    --rechazados;
  }
}

// Each key's party: keys joined by a checked rotation are one signer, named by the least id
// of its group. Keys in no rotation are absent (each its own party).
using Partes = std::map<IdentityId, IdentityId>;

IdentityId parte_de(const Partes& p, const IdentityId& id) {
  auto it = p.find(id);
  return it == p.end() ? id : it->second;
}

Corroboration corroborar(const std::vector<Attestation>& ev, const Partes& partes) {
  Corroboration c;
  std::vector<IdentityId> vistas;  // parties already listed
  for (const auto& a : ev) {
    const IdentityId parte = parte_de(partes, a.issuer);
    if (std::find(vistas.begin(), vistas.end(), parte) == vistas.end()) {
      vistas.push_back(parte);
      c.attesters.push_back(a.issuer);
    }
    if (parte == parte_de(partes, a.claim.subject)) c.self_attested = true;
  }
  return c;
}

std::optional<std::uint8_t> digito_hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}
}  // namespace

float TrustPolicy::grado(const Corroboration& c) const {
  if (threshold == 0) return 1.0f;
  std::size_t n = std::min(threshold, c.corroborators());
  return static_cast<float>(n) / static_cast<float>(threshold);
}

void TrustGraph::register_identity(Identity identity) {
  auto id = identity.id();
  identities_.insert_or_assign(id, std::move(identity));
}

std::pair<bool, std::size_t> TrustGraph::remove_identity(const IdentityId& id) {
  bool estaba = identities_.erase(id) > 0;
  std::size_t quitadas = 0;
  std::erase_if(attestations_, [&](const auto& e) {
    if (e.r.issuer != id && e.r.claim.subject != id) return false;
    ++quitadas;
    rechazados_.attestations -= e.ok ? 0 : 1;  // counts only what is stored
    return true;
  });
  return {estaba, quitadas};
}

std::expected<void, FiduroError> TrustGraph::add_attestation(Attestation a) {
  if (auto v = a.verify(); !v) return v;
  admitir(attestations_, std::move(a), rechazados_.attestations);
  return {};
}

std::expected<void, MultiSigError> TrustGraph::add_revocation(Revocation r, std::size_t requeridos,
                                                              std::span<const IdentityId> aceptados) {
  auto v = r.verify(std::max<std::size_t>(requeridos, 1), aceptados);
  if (!v) return std::unexpected(v.error());
  admitir(revocations_, std::move(r), rechazados_.revocations);
  return {};
}

std::expected<void, FiduroError> TrustGraph::ingest_revocation(Revocation r) {
  if (!r.signatures_valid()) return std::unexpected(FiduroError::FirmaInvalida);
  admitir(revocations_, std::move(r), rechazados_.revocations);
  return {};
}

std::expected<void, FiduroError> TrustGraph::add_rotation(KeyRotation r) {
  if (auto v = r.verify(); !v) return v;
  admitir(rotations_, std::move(r), rechazados_.rotations);
  return {};
}

std::expected<void, FiduroError> TrustGraph::add_retractacion(Retractacion r) {
  if (auto v = r.verify(); !v) return v;
  for (const auto& e : attestations_) {
    // A stored record that failed its re-check names no issuer (the hash leaves it out).
    if (!e.ok || e.r.stable_hash() != r.atestacion) continue;
    if (e.r.issuer != r.emisor) return std::unexpected(FiduroError::AtestadorNoCorresponde);
    break;
  }
  admitir(retractaciones_, std::move(r), rechazados_.retractaciones);
  return {};
}

std::optional<Identity> TrustGraph::identity(const IdentityId& id) const {
  auto it = identities_.find(id);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

std::map<IdentityId, IdentityId> TrustGraph::partes() const {
  Partes padre;
  if (rotations_.empty()) return padre;
  auto raiz = [&](IdentityId x) {
    for (auto it = padre.find(x); it != padre.end() && it->second != x; it = padre.find(x)) x = it->second;
    return x;
  };
  for (const auto& e : rotations_) {
    if (!e.ok) continue;
    auto v = e.r.old_id(), n = e.r.new_id();
    padre.try_emplace(v, v);
    padre.try_emplace(n, n);
    auto rv = raiz(v), rn = raiz(n);
    if (rv == rn) continue;
    // The lesser id stays the root, so every key of a group ends at its least id.
    if (rn < rv) std::swap(rv, rn);
    padre[rn] = rv;
  }
  for (auto& [id, p] : padre) p = raiz(p);
  return padre;
}

std::map<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> TrustGraph::partes_por_clave() const {
  std::map<IdentityId, std::array<std::uint8_t, 32>> clave;
  for (const auto& e : rotations_) {
    if (!e.ok) continue;
    clave.try_emplace(e.r.old_id(), e.r.old_key);
    clave.try_emplace(e.r.new_id(), e.r.new_key);
  }
  std::map<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> out;
  // Every id of a group, its root included, came from a checked rotation: its key is known.
  for (const auto& [id, raiz] : partes()) out.emplace(clave.at(id), clave.at(raiz));
  return out;
}

bool TrustGraph::retirada_por(const std::array<std::uint8_t, 32>& h, const IdentityId& issuer) const {
  return std::any_of(retractaciones_.begin(), retractaciones_.end(),
                     [&](const auto& e) { return e.ok && e.r.atestacion == h && e.r.emisor == issuer; });
}

bool TrustGraph::esta_retirada(const Attestation& a) const {
  if (retractaciones_.empty()) return false;  // spares the attestation's hash
  return retirada_por(a.stable_hash(), a.issuer);
}

bool TrustGraph::is_revoked_at(const IdentityId& id, std::uint64_t t) const {
  return std::any_of(revocations_.begin(), revocations_.end(),
                     [&](const auto& e) { return e.ok && e.r.target_id() == id && e.r.activa_en(t); });
}

bool TrustGraph::comprometida_en(const IdentityId& id, std::uint64_t t) const {
  return std::any_of(revocations_.begin(), revocations_.end(), [&](const auto& e) {
    return e.ok && e.r.reason == fiduro_core::lifecycle::RevReason::Comprometida && e.r.target_id() == id &&
           e.r.activa_en(t);
  });
}

std::vector<Attestation> TrustGraph::evidence_for(const IdentityId& s, std::string_view kind,
                                                  std::string_view value) const {
  std::vector<Attestation> out;
  for (const auto& e : attestations_)
    if (e.ok && coincide(e.r, s, kind, value)) out.push_back(e.r);
  return out;
}

std::vector<Attestation> TrustGraph::evidence_for_at(const IdentityId& s, std::string_view kind, std::string_view value,
                                                     std::uint64_t t) const {
  std::vector<Attestation> out;
  for (const auto& e : attestations_)
    if (e.ok && coincide(e.r, s, kind, value) && !is_revoked_at(e.r.issuer, t) && !esta_retirada(e.r))
      out.push_back(e.r);
  return out;
}

std::vector<Attestation> TrustGraph::attestations_by(const IdentityId& id) const {
  std::vector<Attestation> out;
  for (const auto& e : attestations_)
    if (e.ok && e.r.issuer == id) out.push_back(e.r);
  return out;
}

std::vector<Attestation> TrustGraph::attestations_about(const IdentityId& id) const {
  std::vector<Attestation> out;
  for (const auto& e : attestations_)
    if (e.ok && e.r.claim.subject == id) out.push_back(e.r);
  return out;
}

std::vector<Attestation> TrustGraph::palabra_vigente_de(const IdentityId& id) const {
  std::vector<Attestation> out;
  for (const auto& e : attestations_)
    if (e.ok && e.r.issuer == id && !esta_retirada(e.r)) out.push_back(e.r);
  return out;
}

Corroboration TrustGraph::corroboration(const IdentityId& s, std::string_view kind, std::string_view value) const {
  return corroborar(evidence_for(s, kind, value), partes());
}

Corroboration TrustGraph::corroboration_at(const IdentityId& s, std::string_view kind, std::string_view value,
                                           std::uint64_t t) const {
  return corroborar(evidence_for_at(s, kind, value, t), partes());
}

Corroboration TrustGraph::corroboration_of_at(const IdentityId& s, std::uint64_t t) const {
  std::vector<Attestation> ev;
  for (const auto& e : attestations_)
    if (e.ok && e.r.claim.subject == s && !is_revoked_at(e.r.issuer, t) && !esta_retirada(e.r)) ev.push_back(e.r);
  return corroborar(ev, partes());
}

bool TrustGraph::is_accepted(const IdentityId& s, std::string_view kind, std::string_view value,
                             const TrustPolicy& p) const {
  return corroboration(s, kind, value).corroborators() >= p.threshold;
}

bool TrustGraph::is_accepted_at(const IdentityId& s, std::string_view kind, std::string_view value,
                                const TrustPolicy& p, std::uint64_t t) const {
  auto c = corroboration_at(s, kind, value, t);
  if (c.corroborators() < p.threshold) return false;
  if (p.required_kind) {
    std::size_t n = 0;
    for (const auto& a : c.attesters) {
      auto it = identities_.find(a);
      if (it != identities_.end() && it->second.kind == *p.required_kind) ++n;
    }
    if (n < p.min_of_kind) return false;
  }
  if (p.max_age) {
    auto ev = evidence_for_at(s, kind, value, t);
    std::uint64_t edad = t;
    if (!ev.empty()) {
      std::uint64_t nueva = 0;
      for (const auto& a : ev) nueva = std::max(nueva, a.claim.issued_at);
      edad = nueva > t ? 0 : t - nueva;
    }
    if (edad > *p.max_age) return false;
  }
  return true;
}

std::tuple<std::size_t, std::size_t, bool> TrustGraph::le_creo(const IdentityId& s, std::string_view kind,
                                                               std::string_view value,
                                                               std::span<const IdentityId> trusted,
                                                               std::size_t threshold, std::uint64_t t) const {
  const Partes p = partes();
  std::vector<IdentityId> vistos;  // parties counted
  for (const auto& e : attestations_) {
    const auto& a = e.r;
    if (!e.ok || !coincide(a, s, kind, value)) continue;
    if (std::find(trusted.begin(), trusted.end(), a.issuer) == trusted.end()) continue;
    if (is_revoked_at(a.issuer, t) || esta_retirada(a)) continue;
    const IdentityId parte = parte_de(p, a.issuer);
    if (std::find(vistos.begin(), vistos.end(), parte) == vistos.end()) vistos.push_back(parte);
  }
  return {vistos.size(), threshold, vistos.size() >= threshold};
}

std::optional<IdentityId> TrustGraph::current_key_at(const IdentityId& id, std::uint64_t t) const {
  IdentityId cur = id;
  if (!rotations_.empty()) {
    std::size_t pasos = 0;
    for (;;) {
      if (comprometida_en(cur, t)) return std::nullopt;
      const KeyRotation* mejor = nullptr;
      for (const auto& e : rotations_)
        if (e.ok && e.r.old_id() == cur && (!mejor || e.r.at >= mejor->at)) mejor = &e.r;
      if (!mejor) break;
      IdentityId next = mejor->new_id();
      if (next == cur) break;
      cur = next;
      if (++pasos == kMaxPasosRotacion) return std::nullopt;
    }
  }
  if (is_revoked_at(cur, t)) return std::nullopt;
  return cur;
}

std::vector<IdentityId> TrustGraph::guardians_of(const IdentityId& id) const {
  std::vector<IdentityId> out;
  for (const auto& e : attestations_) {
    const auto& a = e.r;
    if (!e.ok || a.claim.subject != id || a.issuer != id || a.claim.kind.view() != "guardian") continue;
    std::string_view v = a.claim.value.view();
    if (v.size() != 64) continue;
    IdentityId g;
    bool bien = true;
    for (std::size_t i = 0; i < 32 && bien; ++i) {
      auto hi = digito_hex(v[2 * i]), lo = digito_hex(v[2 * i + 1]);
      if (!hi || !lo) bien = false;
      else g.bytes[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    }
    if (bien && std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
  }
  return out;
}

#define FIDURO_LISTA(T, nombre)                  \
  std::vector<T> TrustGraph::nombre() const {    \
    std::vector<T> out;                          \
    for (const auto& e : nombre##_) out.push_back(e.r); \
    return out;                                  \
  }
FIDURO_LISTA(Attestation, attestations)
FIDURO_LISTA(Revocation, revocations)
FIDURO_LISTA(KeyRotation, rotations)
FIDURO_LISTA(Retractacion, retractaciones)
#undef FIDURO_LISTA

void TrustGraph::revalidar() {
  rechazados_ = {};
  for (auto& e : attestations_) {
    e.ok = e.r.verify().has_value();
    rechazados_.attestations += e.ok ? 0 : 1;
  }
  for (auto& e : revocations_) {
    // Neither the count nor the accepted list a revocation entered under is stored, and
    // adding one ignores entries that fail: what both ways of adding guarantee is one
    // valid signer, so that is what must still hold.
    e.ok = e.r.signatures.verdict(e.r.canonical_bytes()).firmantes_distintos >= 1;
    rechazados_.revocations += e.ok ? 0 : 1;
  }
  for (auto& e : rotations_) {
    e.ok = e.r.verify().has_value();
    rechazados_.rotations += e.ok ? 0 : 1;
  }
  for (auto& e : retractaciones_) {
    e.ok = e.r.verify().has_value();
    // Only an attestation's own issuer may withdraw it.
    for (const auto& a : attestations_) {
      if (!a.ok || a.r.stable_hash() != e.r.atestacion) continue;
      if (a.r.issuer != e.r.emisor) e.ok = false;
      break;
    }
    rechazados_.retractaciones += e.ok ? 0 : 1;
  }
}

void TrustGraph::exigir_revocadores(std::size_t requeridos,
                                    const std::function<std::vector<IdentityId>(const IdentityId&)>& aceptados) {
  const std::size_t req = std::max<std::size_t>(requeridos, 1);
  // Each standing revocation with its distinct valid signers among those `aceptados` lets
  // revoke its target. All lists are taken before any is marked, so a list that reads the
  // graph sees it as read back.
  struct Candidata {
    std::size_t i;
    IdentityId objetivo;
    std::vector<IdentityId> firmantes;
  };
  std::vector<Candidata> cs;
  std::map<IdentityId, std::vector<std::size_t>> por_objetivo;  // target -> candidates
  for (std::size_t i = 0; i < revocations_.size(); ++i) {
    if (!revocations_[i].ok) continue;
    const auto& r = revocations_[i].r;
    const auto lista = aceptados(r.target_id());
    const auto m = r.canonical_bytes();
    std::vector<IdentityId> f;
    for (const auto& s : r.signatures.signatures)
      if (std::find(lista.begin(), lista.end(), s.signer) != lista.end() &&
          std::find(f.begin(), f.end(), s.signer) == f.end() && fiduro_core::multisig::MultiSignature::firma_valida(s, m))
        f.push_back(s.signer);
    por_objetivo[r.target_id()].push_back(cs.size());
    cs.push_back({i, r.target_id(), std::move(f)});
  }
  // Which candidates stand when the revocations `x` stand: a signer other than the target
  // itself speaks only while its own key is not revoked (by one of `x`) at the moment the
  // revocation it signed takes effect. The target may always revoke itself.
  auto en_pie = [&](const std::vector<bool>& x) {
    std::vector<bool> out(cs.size());
    for (std::size_t k = 0; k < cs.size(); ++k) {
      const auto desde = revocations_[cs[k].i].r.effective_from;
      std::size_t n = 0;
      for (const auto& s : cs[k].firmantes) {
        bool revocado = false;
        if (s != cs[k].objetivo)
          if (auto it = por_objetivo.find(s); it != por_objetivo.end())
            for (auto j : it->second)
              if (x[j] && revocations_[cs[j].i].r.activa_en(desde)) revocado = true;
        n += revocado ? 0 : 1;
      }
      out[k] = n >= req;
    }
    return out;
  };
  // Revoked keys can silence each other (two guardians of each other each revoking the
  // other). First the revocations that stand whatever the undecided ones do (grown from
  // none until nothing changes); then every revocation not silenced by those stands, so a
  // circle of mutual revocations keeps them all rather than cancelling them.
  std::vector<bool> seguras(cs.size(), false);
  for (;;) {
    auto mas = en_pie(en_pie(seguras));
    if (mas == seguras) break;
    seguras = std::move(mas);
  }
  const auto quedan = en_pie(seguras);
  for (std::size_t k = 0; k < cs.size(); ++k) {
    if (quedan[k]) continue;
    revocations_[cs[k].i].ok = false;
    ++rechazados_.revocations;
  }
}

namespace forkproof {

bool RevocacionPorBifurcacion::verificar(std::size_t requeridos, std::span<const IdentityId> aceptados) const {
  if (!prueba.verificar()) return false;
  if (revocacion.reason != fiduro_core::lifecycle::RevReason::Comprometida) return false;
  if (revocacion.target != prueba.clave) return false;
  return revocacion.verify(std::max<std::size_t>(requeridos, 1), aceptados).has_value();
}

}  // namespace forkproof

namespace {
template <class T, class E>
void escribir_lista(codec::Writer& w, const std::vector<E>& v) {
  w.varint(v.size());
  for (const auto& e : v) encode(w, e.r);
}
template <class T, class E>
codec::Status leer_lista(codec::Reader& r, std::vector<E>& v) {
  std::vector<T> tmp;
  CODEC_TRY(codec::decode(r, tmp));
  v.clear();
  for (auto& x : tmp) v.push_back({std::move(x), true});
  return {};
}
}  // namespace

void encode(codec::Writer& w, const TrustGraph& g) {
  w.varint(g.identities_.size());
  for (const auto& [id, ident] : g.identities_) {
    fiduro_core::identity::encode(w, id);
    fiduro_core::identity::encode(w, ident);
  }
  using namespace fiduro_core;
  {
    using attest::encode;
    escribir_lista<Attestation>(w, g.attestations_);
  }
  {
    using lifecycle::encode;
    escribir_lista<Revocation>(w, g.revocations_);
    escribir_lista<KeyRotation>(w, g.rotations_);
    escribir_lista<Retractacion>(w, g.retractaciones_);
  }
}

codec::Status decode(codec::Reader& r, TrustGraph& g) {
  TrustGraph tmp;
  CODEC_TRY(codec::decode(r, tmp.identities_));
  // The graph only ever keys an identity by its own key's id; any other pairing would
  // answer for one identity with another's key and kind.
  for (const auto& [id, ident] : tmp.identities_)
    if (ident.id() != id) return std::unexpected(codec::Error::DeCustom);
  CODEC_TRY((leer_lista<Attestation>(r, tmp.attestations_)));
  CODEC_TRY((leer_lista<Revocation>(r, tmp.revocations_)));
  CODEC_TRY((leer_lista<KeyRotation>(r, tmp.rotations_)));
  CODEC_TRY((leer_lista<Retractacion>(r, tmp.retractaciones_)));
  tmp.revalidar();
  g = std::move(tmp);
  return {};
}

}  // namespace fiduro_graph
