// The forge stores' write side, the trust stores and the petname record.
#include <gtest/gtest.h>

#include <functional>

#include "corla_store/repo.hpp"
#include "prueba.hpp"

namespace {

using corla_core::identity::Keypair;
using corla_review::comentario::ComentarioFirmado;
using corla_review::comentario::ContenidoComentario;
using corla_review::issue::ContenidoIssue;
using corla_review::issue::EstadoIssue;
using corla_review::issue::IssueFirmado;
using corla_review::release::ContenidoRelease;
using corla_review::release::ReleaseFirmado;
using corla_store::Hash32;
using corla_store::error::StoreError;
using corla_store::repo::PersistentRepo;
using format::Texto;

// The seed is 32 equal bytes, so the same number gives the same key on each run and different
// numbers give different identities.
Keypair kp_forja(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  return Keypair::from_seed(s);
}
// Serves as target, commit or id where a test needs only a distinct value; the stores take it
// without looking for an object behind it.
Hash32 h32(std::uint8_t b) {
  Hash32 h{};
  h.fill(b);
  return h;
}

// The signature covers the canonical bytes of the content, so the content is completed first with
// an empty signature and signed afterwards. A test that edits the content later has to sign again,
// or it gets a record that fails the check.
IssueFirmado issue_de(const Keypair& kp, const char* titulo, std::uint64_t t) {
  IssueFirmado i{ContenidoIssue{1, kp.did().bytes, Texto::de_confianza(titulo), t}, {}};
  i.firma = kp.sign(i.contenido.bytes_canonicos());
  return i;
}
// Takes the same two steps as issue_de. The commit and the notes are fixed, so two releases from
// here differ only in author, name or time.
ReleaseFirmado release_de(const Keypair& kp, const char* nombre, std::uint64_t t) {
  ReleaseFirmado r{ContenidoRelease{1, kp.did().bytes, h32(9), Texto::de_confianza(nombre), Texto::de_confianza("n"), t}, {}};
  r.firma = kp.sign(r.contenido.bytes_canonicos());
  return r;
}
// sellar signs with the key it is handed and does not compare it with the author in the content.
// Here both come from the same key pair, so the signature holds.
ComentarioFirmado comentario_de(const Keypair& kp, const Hash32& obj, const char* cuerpo, std::uint64_t t) {
  return ComentarioFirmado::sellar(ContenidoComentario{1, kp.did().bytes, obj, std::nullopt, Texto::de_confianza(cuerpo), t}, kp);
}

// The directory comes first because the repo opens inside it and has to be destroyed before it.
// The two key pairs are the two authors that the tests play against each other.
struct ForjaEscritura : ::testing::Test {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
  Keypair a = kp_forja(1), b = kp_forja(2);

  // Writes a value under a key of one store's tree directly, as another program could.
  void plantar(std::string_view arbol, const codec::Bytes& k, const codec::Bytes& v) {
    // The tree is opened through the repo's own database, so the stores see the value at once. No
    // signature, key or time rule is applied on this way in.
    auto t = repo.db().open_tree(codec::Bytes(arbol.begin(), arbol.end()));
    ASSERT_TRUE(t);
    corla_store::arbol_kardo::ArbolKardo x(std::move(*t));
    ASSERT_TRUE(x.insert(k, v));
  }
  // The key of a store keyed by two hashes.
  static codec::Bytes doble(const Hash32& x, const Hash32& y) {
    // The target or object comes first and the comment id or signer second. The entries of one
    // object therefore share their first 32 bytes, and swapping the halves would plant a record
    // where the store does not look.
    codec::Bytes k(x.begin(), x.end());
    k.insert(k.end(), y.begin(), y.end());
    return k;
  }
};

TEST_F(ForjaEscritura, FirmaMalaNoCambiaNingunStore) {
  auto i = issue_de(a, "x", 1);
  // One flipped bit is enough for the record to be refused, and the store must stay empty after
  // the refusal.
  i.firma[0] ^= 1;
  EXPECT_EQ(repo.issues.add(i).error(), StoreError::invalid_review());
  EXPECT_TRUE(repo.issues.is_empty());
  auto r = release_de(a, "v1", 1);
  // The notes change after signing, so the signature still belongs to the old text.
  r.contenido.notas = Texto::de_confianza("otra");
  EXPECT_EQ(repo.releases.add(r).error(), StoreError::invalid_review());
  EXPECT_TRUE(repo.releases.is_empty());
  // The content names a as author but b seals it: a well-formed signature by the wrong key.
  auto c = ComentarioFirmado::sellar(ContenidoComentario{1, a.did().bytes, h32(3), std::nullopt, {}, 1}, b);
  EXPECT_EQ(repo.comentarios.add(c).error(), StoreError::invalid_review());
  EXPECT_TRUE(repo.comentarios.is_empty());
  // Zero means that the comment never arrived; real arrivals count from 1.
  EXPECT_EQ(*repo.comentarios.llegada(c.id()), 0u);
  // This review, and the attestation and proposal after it, are complete in content but their
  // signature field is left at its default.
  corla_review::firma::RevisionFirmada rv{
      corla_review::firma::ContenidoRevision::nueva(a.did().bytes, h32(3), corla_review::Veredicto::Aprueba, 1, 1), {}};
  EXPECT_EQ(repo.reviews.add(rv).error(), StoreError::invalid_review());
  corla_review::atestacion::AtestacionFirmada at{{1, a.did().bytes, h32(3), true, std::nullopt, {}, 1}, {}};
  EXPECT_EQ(repo.atestaciones_build.add(at).error(), StoreError::invalid_review());
  corla_review::propuesta::PropuestaFirmada p{{1, a.did().bytes, h32(4), {}, {}, 1}, {}};
  EXPECT_EQ(repo.propuestas.add(p).error(), StoreError::invalid_review());
  EXPECT_TRUE(repo.reviews.is_empty() && repo.atestaciones_build.is_empty() && repo.propuestas.is_empty());
}

TEST_F(ForjaEscritura, IssueConservaSuEstado) {
  auto i = issue_de(a, "falla", 1);
  auto id = *repo.issues.add(i);
  EXPECT_EQ(id, i.id());
  EXPECT_TRUE(*repo.issues.set_estado(id, EstadoIssue::Cerrado));
  // Adding the same issue again returns the same id and must not put it back to open. A record
  // received twice would otherwise undo the closing.
  EXPECT_EQ(*repo.issues.add(i), id);
  EXPECT_EQ((*repo.issues.get(id))->second, EstadoIssue::Cerrado);
  // An unknown id yields false and no error, and it creates nothing: the count below stays at 1.
  EXPECT_FALSE(*repo.issues.set_estado(h32(7), EstadoIssue::Cerrado));
  EXPECT_EQ(repo.issues.len().value(), 1u);
}

TEST_F(ForjaEscritura, PropuestaFusionada) {
  corla_review::propuesta::PropuestaFirmada p{{1, a.did().bytes, h32(4), Texto::de_confianza("t"), {}, 1}, {}};
  p.firma = a.sign(p.contenido.bytes_canonicos());
  auto id = *repo.propuestas.add(p);
  // This state carries data, the hash of the merge. The second add below must keep that hash too,
  // not just the kind of state.
  EXPECT_TRUE(*repo.propuestas.set_estado(id, corla_review::propuesta::Fusionada{h32(5)}));
  ASSERT_TRUE(repo.propuestas.add(p));
  auto e = *repo.propuestas.get(id);
  EXPECT_EQ(std::get<corla_review::propuesta::Fusionada>(e->second).hash, h32(5));
}

TEST_F(ForjaEscritura, ReleasePorTiempoYSoloDeSuAutor) {
  ASSERT_TRUE(repo.releases.add(release_de(a, "v1", 20)));
  // The older release is accepted without an error but does not replace the stored one: 10 is less
  // than 20, so v1 keeps time 20. Success from add() does not mean that the record is now the one
  // being read.
  ASSERT_TRUE(repo.releases.add(release_de(a, "v1", 10)));
  EXPECT_EQ((*repo.releases.get("v1"))->contenido.marca_tiempo, 20u);
  // Same name, author and time, with other notes and a fresh signature. On equal times the
  // newcomer wins, so the rule is that a record is replaced when the new time is at least the
  // stored one.
  auto igual = release_de(a, "v1", 20);
  igual.contenido.notas = Texto::de_confianza("nuevas");
  igual.firma = a.sign(igual.contenido.bytes_canonicos());
  ASSERT_TRUE(repo.releases.add(igual));
  EXPECT_EQ((*repo.releases.get("v1"))->contenido.notas.view(), "nuevas");
  // Another author cannot take the name over, even with a later time.
  EXPECT_EQ(repo.releases.add(release_de(b, "v1", 99)).error(), StoreError::otro_autor());
  EXPECT_EQ((*repo.releases.get("v1"))->contenido.autor, a.did().bytes);
  EXPECT_EQ(StoreError::otro_autor().texto(), "registro firmado por otro autor");
  // Four adds under "v1" leave one entry, because the name alone is the key.
  EXPECT_EQ(repo.releases.all()->size(), 1u);
}

TEST_F(ForjaEscritura, RevisionYAtestacionPorTiempo) {
  // Reviews from this lambda differ only in their time, so they compete for the same place, that
  // of object and signer.
  auto rev = [&](std::uint64_t t) {
    corla_review::firma::RevisionFirmada r{
        corla_review::firma::ContenidoRevision::nueva(a.did().bytes, h32(3), corla_review::Veredicto::Aprueba, 1, t), {}};
    r.firma = a.sign(r.contenido.bytes_canonicos());
    return r;
  };
  ASSERT_TRUE(repo.reviews.add(rev(9)));
  // Time 5 after time 9 is accepted and then ignored; the review read back still has time 9.
  ASSERT_TRUE(repo.reviews.add(rev(5)));
  EXPECT_EQ(repo.reviews.get(h32(3))->at(0).contenido.marca_tiempo, 9u);
  auto at = [&](std::uint64_t t) {
    corla_review::atestacion::AtestacionFirmada x{{1, a.did().bytes, h32(3), true, std::nullopt, {}, t}, {}};
    x.firma = a.sign(x.contenido.bytes_canonicos());
    return x;
  };
  ASSERT_TRUE(repo.atestaciones_build.add(at(9)));
  // Attestations follow the same rule as reviews: the later time stays, whatever the order of the
  // adds.
  ASSERT_TRUE(repo.atestaciones_build.add(at(5)));
  EXPECT_EQ(repo.atestaciones_build.get(h32(3))->at(0).contenido.marca_tiempo, 9u);
  EXPECT_EQ(repo.atestaciones_build.all()->size(), 1u);
}

TEST_F(ForjaEscritura, ComentariosEnOrdenDeLlegada) {
  Hash32 obj = h32(3);
  // All three have the same time, and B goes in before A, so neither the time nor the text can
  // produce the order expected below.
  auto B = comentario_de(a, obj, "B", 1), A = comentario_de(a, obj, "A", 1), C = comentario_de(b, obj, "C", 1);
  for (const auto* c : {&B, &A, &C}) ASSERT_TRUE(repo.comentarios.add(*c));
  EXPECT_EQ(*repo.comentarios.add(B), B.id());  // again: no new arrival
  auto l = *repo.comentarios.get(obj);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], B);
  EXPECT_EQ(l[1], A);
  EXPECT_EQ(l[2], C);
  // Arrival numbers run 1, 2, 3 in the order of the first adds. B was added again after C and
  // still has 1; a new number would have moved it to the end of the thread.
  EXPECT_EQ(*repo.comentarios.llegada(B.id()), 1u);
  EXPECT_EQ(*repo.comentarios.llegada(A.id()), 2u);
  EXPECT_EQ(*repo.comentarios.llegada(C.id()), 3u);
  EXPECT_EQ(repo.comentarios.len().value(), 3u);
  // A target without comments gives an empty list, not an error.
  EXPECT_TRUE(repo.comentarios.get(h32(4))->empty());
  EXPECT_EQ(repo.comentarios.all()->size(), 3u);
}

// Genuine, signed records that another program wrote under a key that is not theirs: a
// comment moved into another target's thread, a review or attestation copied into another
// signer's place, an issue, proposal or release under another id or name. None is read
// there, and none keeps its place from the record that belongs to it.
TEST_F(ForjaEscritura, RegistroFueraDeSuClaveNoSeLee) {
  // The records below speak of o. The other hash is the thread that a comment is moved into.
  const Hash32 o = h32(3), otro = h32(4);
  // Everything but the signer is fixed, so the reviews of a and b differ in author and signature
  // and both verify.
  auto rev = [&](const Keypair& kp) {
    corla_review::firma::RevisionFirmada r{
        corla_review::firma::ContenidoRevision::nueva(kp.did().bytes, o, corla_review::Veredicto::Aprueba, 1, 5), {}};
    r.firma = kp.sign(r.contenido.bytes_canonicos());
    return r;
  };
  auto at = [&](const Keypair& kp) {
    corla_review::atestacion::AtestacionFirmada x{{1, kp.did().bytes, o, true, std::nullopt, {}, 5}, {}};
    x.firma = kp.sign(x.contenido.bytes_canonicos());
    return x;
  };
  const auto com = comentario_de(a, o, "en o", 1);
  const auto is = issue_de(a, "x", 1);
  corla_review::propuesta::PropuestaFirmada pr{{1, a.did().bytes, o, Texto::de_confianza("t"), Texto::de_confianza("d"), 1},
                                               {}};
  pr.firma = a.sign(pr.contenido.bytes_canonicos());
  // Issues and proposals are stored as the record followed by its state. A planted value needs
  // both parts, or it would be skipped as unreadable and the test would say nothing about its key.
  auto con_estado = [](const auto& r, const auto& e) {
    codec::Writer w;
    encode(w, r);
    encode(w, e);
    return w.take();
  };
  // An id that neither the issue nor the proposal has.
  const auto otro_id = h32(7);
  struct Caso {
    const char* nombre;
    std::function<void()> plantar;
    std::function<std::size_t()> leidos;  // records read where it was put, and in listings
    std::function<bool()> propio_entra;   // the record that belongs there is still taken
  };
  // The lambdas capture the locals by reference and run in the loop below, so those locals must
  // stay in this scope. All cases share one repo, and each uses a tree of its own; a second case
  // on the same tree would find the first one's records and break the count of zero.
  const std::vector<Caso> casos = {
      {"un comentario movido a otro hilo",
       [&] { plantar("comentarios", doble(otro, com.id()), com.serializar()); },
       [&] { return repo.comentarios.get(otro)->size() + repo.comentarios.all()->size(); },
       [&] { return repo.comentarios.add(comentario_de(b, otro, "mio", 2)).has_value(); }},
      {"una revision en el lugar de otro revisor",
       [&] { plantar("reviews", doble(o, b.did().bytes), rev(a).serializar()); },
       [&] { return repo.reviews.get(o)->size() + repo.reviews.all()->size(); },
       [&] {
         auto r = rev(b);
         // The planted copy has time 5. If it counted as b's review, the time rule would drop this
         // one with time 1. One result, equal to r, shows that the copy was replaced and not
         // merely hidden.
         r.contenido.marca_tiempo = 1;  // older than the copy
         r.firma = b.sign(r.contenido.bytes_canonicos());
         if (!repo.reviews.add(r)) return false;
         const auto l = *repo.reviews.get(o);
         return l.size() == 1 && l[0] == r;
       }},
      {"una atestacion en el lugar de otro atestador",
       [&] { plantar("atestaciones_build", doble(o, b.did().bytes), at(a).serializar()); },
       [&] { return repo.atestaciones_build.get(o)->size() + repo.atestaciones_build.all()->size(); },
       [&] {
         auto x = at(b);
         // As with the review: time 1 against the copy's 5, so the add can only take effect if the
         // copy is disregarded.
         x.contenido.marca_tiempo = 1;
         x.firma = b.sign(x.contenido.bytes_canonicos());
         if (!repo.atestaciones_build.add(x)) return false;
         const auto l = *repo.atestaciones_build.get(o);
         return l.size() == 1 && l[0] == x;
       }},
      {"un issue bajo otro id",
       [&] { plantar("issues", codec::Bytes(otro_id.begin(), otro_id.end()), con_estado(is, EstadoIssue::Cerrado)); },
       [&] { return repo.issues.all()->size() + (*repo.issues.get(otro_id) ? 1u : 0u); },
       [&] { return repo.issues.add(is).has_value() && repo.issues.all()->size() == 1; }},
      {"una propuesta bajo otro id",
       [&] {
         plantar("propuestas", codec::Bytes(otro_id.begin(), otro_id.end()),
                 con_estado(pr, corla_review::propuesta::EstadoPropuesta{corla_review::propuesta::Cerrada{}}));
       },
       [&] { return repo.propuestas.all()->size() + (*repo.propuestas.get(otro_id) ? 1u : 0u); },
       [&] { return repo.propuestas.add(pr).has_value() && repo.propuestas.all()->size() == 1; }},
      {"una release bajo otro nombre",
       [&] { plantar("releases", codec::Bytes{'v', '2'}, release_de(a, "v1", 50).serializar()); },
       [&] { return repo.releases.all()->size() + (*repo.releases.get("v2") ? 1u : 0u); },
       [&] { return repo.releases.add(release_de(b, "v2", 1)).has_value(); }},
  };
  // The order inside the loop matters: plant, see that nothing is read, then add the rightful
  // record. In the release case the planted record is by a with time 50 and the rightful one by b
  // with time 1, so it would lose on author if the planted one held the name.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.plantar();
    EXPECT_EQ(c.leidos(), 0u);
    EXPECT_TRUE(c.propio_entra());
  }
}

// Records another program wrote under their own key with a signature that fails (the
// author's content, someone else's signature, a later time): the forge views never show
// them, so they must not keep the place from the author's own signed record either.
TEST_F(ForjaEscritura, RegistroConFirmaMalaNoGuardaSuLugar) {
  const Hash32 o = h32(3);
  // Signed by `kp` (the author's key when it is `a`) or by `firma` instead.
  auto rev = [&](std::uint64_t t, const Keypair& firma) {
    // The author is a whichever key signs. With b's key the result names a but fails the check;
    // with a's key it is genuine.
    corla_review::firma::RevisionFirmada r{
        corla_review::firma::ContenidoRevision::nueva(a.did().bytes, o, corla_review::Veredicto::Aprueba, 1, t), {}};
    r.firma = firma.sign(r.contenido.bytes_canonicos());
    return r;
  };
  auto at = [&](std::uint64_t t, const Keypair& firma) {
    corla_review::atestacion::AtestacionFirmada x{{1, a.did().bytes, o, true, std::nullopt, {}, t}, {}};
    x.firma = firma.sign(x.contenido.bytes_canonicos());
    return x;
  };
  // Author and signer are separate parameters because one case needs a release that names b as
  // author and is signed by a.
  auto rel = [&](const Keypair& autor, const char* nombre, std::uint64_t t, const Keypair& firma) {
    ReleaseFirmado r{ContenidoRelease{1, autor.did().bytes, h32(9), Texto::de_confianza(nombre), Texto::de_confianza("n"), t}, {}};
    r.firma = firma.sign(r.contenido.bytes_canonicos());
    return r;
  };
  // Same content as the genuine comment below, with b's signature put in place of a's. It is
  // planted under the genuine comment's key.
  auto com_malo = comentario_de(a, o, "c", 1);
  com_malo.firma = b.sign(com_malo.contenido.bytes_canonicos());
  // The second comment has another text and so another id; it is used for the place that holds
  // unreadable bytes.
  const auto com = comentario_de(a, o, "c", 1), com2 = comentario_de(a, o, "d", 1);
  struct Caso {
    const char* nombre;
    std::function<void()> plantar;
    std::function<bool()> propio_entra;  // the author's record is taken and is what is read
  };
  // The cases run in this order on one repo. The last one expects both comments in the thread, so
  // it depends on the case before it having added the first; moving or removing that case breaks
  // it.
  const std::vector<Caso> casos = {
      {"una release posterior del mismo autor",
       [&] { plantar("releases", codec::Bytes{'v', '1'}, rel(a, "v1", 90, b).serializar()); },
       [&] {
         // Time 10 against the planted 90. Under the time rule alone the genuine release would be
         // dropped as older, so the stored signature has to be checked before the times are
         // compared.
         const auto r = rel(a, "v1", 10, a);
         return repo.releases.add(r).has_value() && *repo.releases.get("v1") == r;
       }},
      {"una release de otro autor",
       [&] { plantar("releases", codec::Bytes{'v', '2'}, rel(b, "v2", 5, a).serializar()); },
       [&] {
         // The planted release names b as owner of "v2". Taken at its word, it would make this add
         // fail with otro_autor, and a bad signature would be enough to block a name.
         const auto r = rel(a, "v2", 10, a);
         return repo.releases.add(r).has_value() && *repo.releases.get("v2") == r;
       }},
      {"una revision posterior",
       [&] { plantar("reviews", doble(o, a.did().bytes), rev(90, b).serializar()); },
       [&] {
         // Again 10 against 90: add() has to succeed and the list has to hold exactly this review.
         const auto r = rev(10, a);
         return repo.reviews.add(r).has_value() && *repo.reviews.get(o) == std::vector{r};
       }},
      {"una atestacion posterior",
       [&] { plantar("atestaciones_build", doble(o, a.did().bytes), at(90, b).serializar()); },
       [&] {
         // The same for attestations, which are also kept per object and signer.
         const auto x = at(10, a);
         return repo.atestaciones_build.add(x).has_value() && *repo.atestaciones_build.get(o) == std::vector{x};
       }},
      {"el mismo comentario con otra firma",
       [&] { plantar("comentarios", doble(o, com.id()), com_malo.serializar()); },
       [&] {
         // Something already stands under this comment's key, so a store that only looked for the
         // key would treat it as a repeat and keep the bad copy. The arrival number must be set as
         // well, since zero would mean that it never arrived.
         return repo.comentarios.add(com) == com.id() && *repo.comentarios.get(o) == std::vector{com} &&
                *repo.comentarios.llegada(com.id()) != 0u;
       }},
      {"bytes ilegibles en el lugar de un comentario",
       [&] { plantar("comentarios", doble(o, com2.id()), prueba::hex("01 02")); },
       [&] { return repo.comentarios.add(com2) == com2.id() && *repo.comentarios.get(o) == (std::vector{com, com2}); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.plantar();
    EXPECT_TRUE(c.propio_entra());
  }
}

TEST_F(ForjaEscritura, Petnames) {
  corla_store::petname_store::Petnames p;
  auto k1 = a.did().bytes, k2 = b.did().bytes;
  ASSERT_TRUE(p.nombrar(k1, Texto::de_confianza("ana")));
  // Naming a key that already has a name renames it, so one entry remains.
  ASSERT_TRUE(p.nombrar(k1, Texto::de_confianza("bea")));
  EXPECT_EQ(p.listar().size(), 1u);
  EXPECT_EQ(p.listar()[0].second.view(), "bea");
  // A name belongs to one identity at a time. The refusal carries the id of the holder, which lets
  // the caller say who has it.
  EXPECT_EQ(p.nombrar(k2, Texto::de_confianza("bea")).error(), fiduro_core::identity::IdentityId::from_public_key(k1));
  // "ana" became free when the first key was renamed to "bea".
  ASSERT_TRUE(p.nombrar(k2, Texto::de_confianza("ana")));
  auto l = p.listar();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_LT(l[0].first, l[1].first);  // by key bytes
  ASSERT_TRUE(repo.petnames.save(p));
  EXPECT_EQ(*repo.petnames.load(), p);
  // Forgetting a name also drops the key stored for that identity: one entry is left in the
  // listing and one in claves. A name that does not exist is passed over.
  p.olvidar(Texto::de_confianza("ana"));
  p.olvidar(Texto::de_confianza("nadie"));
  EXPECT_EQ(p.listar().size(), 1u);
  EXPECT_EQ(p.claves.size(), 1u);
}

// A petname record another program wrote pairs the id of the identity named "ana" with
// another key: the listing must not show that key as ana.
TEST_F(ForjaEscritura, PetnameConClaveAjenaNoSeLista) {
  corla_store::petname_store::Petnames p;
  ASSERT_TRUE(p.nombrar(a.did().bytes, Texto::de_confianza("ana")));
  // The id is derived from the public key, so a stored pair of id and key can be checked by
  // deriving the id again.
  const auto ida = fiduro_core::identity::IdentityId::from_public_key(a.did().bytes);
  struct Caso {
    const char* nombre;
    std::array<std::uint8_t, 32> clave;
    std::size_t listados;
  };
  // The first case is the control with the right key and lists one entry; the second pairs the
  // same id with b's key and must list none.
  for (const auto& c : {Caso{"su clave", a.did().bytes, 1}, Caso{"la clave de otro", b.did().bytes, 0}}) {
    SCOPED_TRACE(c.nombre);
    auto q = p;
    // Only the key changes. The book still says that "ana" is this id.
    q.claves[ida] = c.clave;
    ASSERT_TRUE(repo.petnames.save(q));
    const auto l = repo.petnames.load()->listar();
    ASSERT_EQ(l.size(), c.listados);
    for (const auto& [k, n] : l) EXPECT_EQ(k, a.did().bytes);
    // Looking up by key works from the key that is asked for, so a is still "ana" even when the
    // stored pair is wrong, and b has no name in either case.
    EXPECT_EQ(repo.petnames.load()->nombre_de(a.did().bytes)->view(), "ana");
    EXPECT_FALSE(repo.petnames.load()->nombre_de(b.did().bytes));
  }
}

TEST_F(ForjaEscritura, AtestacionesRetractacionesYTiempos) {
  corla_core::cas::ContentHash s{h32(7)};
  auto at = corla_core::attestation::Attestation::create(b, s);
  // Same subject as the first but by another author, so both are kept.
  auto at2 = corla_core::attestation::Attestation::create(a, s);
  ASSERT_TRUE(repo.attestations.add(at));
  ASSERT_TRUE(repo.attestations.add(at2));
  // Adding an attestation a second time succeeds and leaves the count at 2.
  ASSERT_TRUE(repo.attestations.add(at));
  auto g = *repo.attestations.get(s);
  ASSERT_EQ(g.size(), 2u);
  // The list is ordered by author bytes, not by the order in which the attestations were added.
  EXPECT_LT(g[0].author.bytes, g[1].author.bytes);
  // The attestation is made for another subject and then pointed at s, so its signature no longer
  // covers what it claims.
  auto otra = corla_core::attestation::Attestation::create(a, corla_core::cas::ContentHash{h32(8)});
  otra.subject = s;
  EXPECT_EQ(repo.attestations.add(otra).error().tipo(), StoreError::Tipo::Attestation);
  EXPECT_EQ(repo.attestations.get(s)->size(), 2u);

  auto rt = corla_core::retraction::Retraction::create(a, s);
  ASSERT_TRUE(repo.retractions.add(rt));
  // A retraction is found by subject and author together; the one by a says nothing about b.
  EXPECT_TRUE(*repo.retractions.contains(s, a.did()));
  EXPECT_FALSE(*repo.retractions.contains(s, b.did()));

  // Signed for another subject and moved, like the attestation above. The refusal must leave no
  // trace, which the next contains() checks.
  auto rt_mala = corla_core::retraction::Retraction::create(b, corla_core::cas::ContentHash{h32(8)});
  rt_mala.subject = s;
  EXPECT_EQ(repo.retractions.add(rt_mala).error().tipo(), StoreError::Tipo::Retraction);
  EXPECT_FALSE(*repo.retractions.contains(s, b.did()));

  // The first time recorded for a subject and author stays: the later put of 200 succeeds, yet 100
  // is read back.
  ASSERT_TRUE(repo.attestation_timestamps.put(s, a.did(), 100));
  ASSERT_TRUE(repo.attestation_timestamps.put(s, a.did(), 200));
  EXPECT_EQ(*repo.attestation_timestamps.get(s, a.did()), 100u);
  // A missing time is an empty optional, not an error, so it can be told from a damaged one.
  EXPECT_EQ(*repo.attestation_timestamps.get(s, b.did()), std::nullopt);
  // A stored time stamp of the wrong length is reported, and put still writes nothing.
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(
      *repo.db().open_tree(prueba::bytes("attestation_timestamps")));
  // The key is 64 bytes: the subject in the first 32 and the author in the last 32.
  codec::Bytes k(64);
  std::copy(s.bytes.begin(), s.bytes.end(), k.begin());
  std::copy(b.did().bytes.begin(), b.did().bytes.end(), k.begin() + 32);
  // One byte too few and one too many. In both cases get() reports hash_mismatch, while put()
  // succeeds and leaves the stored bytes as they were, which the size check confirms.
  for (std::size_t n : {7u, 9u}) {
    ASSERT_TRUE(t->insert(k, codec::Bytes(n, 1)));
    EXPECT_EQ(repo.attestation_timestamps.get(s, b.did()).error(), StoreError::hash_mismatch());
    ASSERT_TRUE(repo.attestation_timestamps.put(s, b.did(), 5));
    EXPECT_EQ((*t->get(k))->size(), n);
  }
}

TEST_F(ForjaEscritura, GrafoDeConfianza) {
  auto g0 = *repo.trust.load();
  // Nothing has been saved yet, and load() gives an empty graph.
  EXPECT_EQ(g0, fiduro_graph::TrustGraph{});
  // Saving an empty graph still writes a record, so the store is no longer empty afterwards.
  ASSERT_TRUE(repo.trust.save(g0));
  EXPECT_FALSE(repo.trust.is_empty());
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  auto f = fiduro_core::identity::Keypair::from_seed(seed);
  ASSERT_TRUE(g0.add_attestation(fiduro_core::attest::Attestation::create(
      f, {f.identity_id(), Texto::de_confianza("k"), Texto::de_confianza("v"), 1})));
  ASSERT_TRUE(repo.trust.save(g0));
  auto g1 = *repo.trust.load();
  EXPECT_EQ(g1, g0);
  // The attestation came back through load() without being turned away; equality alone would not
  // say so as plainly.
  EXPECT_EQ(g1.rechazados().total(), 0u);
}

}  // namespace
