// The operation log: record encoding and ids, the head, the chain walk, working copies.
#include <gtest/gtest.h>

#include "corla_store/op_log_store.hpp"
#include "prueba.hpp"

namespace {

using corla_store::arbol_bytes::MemArbolBytes;
using corla_store::error::StoreError;
using corla_store::op_log_store::Hash;
using corla_store::op_log_store::KardoOpLogStore;
using corla_store::op_log_store::Operacion;
using corla_store::op_log_store::Vista;
using format::Texto;

// A hash with all its bytes equal to b. It is not the hash of any record here, which lets the
// tests name parents and keys that registrar did not produce.
Hash hash_de(std::uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// The view does not own its bytes, so the text behind s must outlive it; the string literals
// passed here do.
codec::ByteView clave(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(OpLog, InitCodificacionIdYCabeza) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  auto id = log.registrar(Texto::de_confianza("init"), Vista{}, 1'700'000'000);
  ASSERT_TRUE(id);

  // In order: 00 for no parent, length 4 and "init", 00 for zero branches, 00 for no head, then
  // 1,700,000,000 as a varint with the low seven bits first, which takes the five bytes 80 E2 CF
  // AA 06. These bytes are hashed to give the id, so changing the encoding changes the ids.
  const auto esperado = prueba::hex("00 04 69 6E 69 74 00 00 80 E2 CF AA 06");
  Operacion init{std::nullopt, Texto::de_confianza("init"), Vista{}, 1'700'000'000};
  EXPECT_EQ(codec::codificar(init), esperado);
  EXPECT_EQ(*id, format::cable::hash(esperado));
  EXPECT_EQ(init.id(), *id);
  // An outside check of the hash, done only where the b3sum command exists. The octal escapes
  // spell the same 13 bytes as esperado, and the 64 characters compared are the 32 hash bytes in
  // hex, without the newline that follows them.
  if (prueba::hay_comando("b3sum")) {
    std::string out = prueba::salida_de(
        "printf '\\000\\004init\\000\\000\\200\\342\\317\\252\\006' | b3sum --no-names");
    EXPECT_EQ(out.substr(0, 64), prueba::a_hex(id->data(), id->size()));
  }

  // Stored under its id; the head names it; the chain is exactly it.
  auto m = arbol->entradas();
  // Records and the head share one tree: a record's key is the raw bytes of its id, and the head
  // is the fixed key "cabeza_op" whose value is an id, also raw.
  EXPECT_EQ(m.at(codec::Bytes(id->begin(), id->end())), esperado);
  EXPECT_EQ(m.at(prueba::bytes("cabeza_op")), codec::Bytes(id->begin(), id->end()));
  EXPECT_EQ(*log.cabeza(), *id);
  auto c = log.cadena();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].first, *id);
  EXPECT_EQ((*c)[0].second, init);
}

TEST(OpLog, CodificacionConVistaYPadre) {
  Vista v;
  // Inserted as b then a, but the encoding below lists a first: branches are written in name
  // order, so equal views give equal bytes however they were filled.
  v.ramas[Texto::de_confianza("b")] = hash_de(2);
  v.ramas[Texto::de_confianza("a")] = hash_de(1);
  v.cabeza = Texto::de_confianza("a");
  Operacion op{hash_de(9), Texto::de_confianza("commit x"), v, 300};
  codec::Writer w;
  // A present parent is the byte 1 followed by the raw hash with no length. The optional head
  // further down uses the same flag, followed by length-prefixed text.
  w.u8(1);
  w.raw(hash_de(9));
  w.text("commit x");
  w.varint(2);
  w.text("a");
  w.raw(hash_de(1));
  w.text("b");
  w.raw(hash_de(2));
  w.u8(1);
  w.text("a");
  // 300 needs two varint bytes, AC 02.
  w.varint(300);
  EXPECT_EQ(codec::codificar(op), w.buffer());
  auto back = codec::decodificar<Operacion>(w.buffer());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, op);
}

// Text, view and number are the same in both calls. Only the parent differs: none for the first
// and the first one's id for the second, which is enough to change the encoded bytes and so the
// id.
TEST(OpLog, LaMismaOperacionDosVecesDaIdsDistintosEncadenados) {
  KardoOpLogStore log(std::make_shared<MemArbolBytes>());
  Vista v;
  v.ramas[Texto::de_confianza("principal")] = hash_de(7);
  auto a = log.registrar(Texto::de_confianza("commit"), v, 10);
  auto b = log.registrar(Texto::de_confianza("commit"), v, 10);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  auto c = log.cadena();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  // The chain runs from the head back to the root, newest first.
  EXPECT_EQ((*c)[0].first, *b);
  EXPECT_EQ((*c)[0].second.padre, *a);
  EXPECT_EQ((*c)[1].first, *a);
  EXPECT_EQ((*c)[1].second.padre, std::nullopt);
}

TEST(OpLog, CadenaVaciaYPadreSinRegistro) {
  KardoOpLogStore log(std::make_shared<MemArbolBytes>());
  auto vacia = log.cadena();
  ASSERT_TRUE(vacia);
  EXPECT_TRUE(vacia->empty());
  // The outer dereference unwraps the result and the inner value is optional: having no head is a
  // normal answer, not an error.
  EXPECT_EQ(*log.cabeza(), std::nullopt);

  // A head pointing at a record whose parent is missing: the walk ends without error.
  ASSERT_TRUE(log.fijar_cabeza(hash_de(1)));
  // registrar takes the current head as parent without needing a record stored under it, so the
  // new operation links to hash_de(1), which has none.
  auto id = log.registrar(Texto::de_confianza("x"), Vista{}, 1);
  ASSERT_TRUE(id);
  auto c = log.cadena();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].second.padre, hash_de(1));
}

TEST(OpLog, CabezaDeLongitudIncorrectaEsNinguna) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  // A hash has 32 bytes, so this 31-byte value cannot be an id. It reads as no head rather than as
  // an error, and the next registrar therefore starts a new root with no parent.
  ASSERT_TRUE(arbol->insert(clave("cabeza_op"), codec::Bytes(31, 1)));
  EXPECT_EQ(*log.cabeza(), std::nullopt);
  auto id = log.registrar(Texto::de_confianza("nueva"), Vista{}, 2);
  ASSERT_TRUE(id);
  EXPECT_EQ((*log.obtener(*id))->padre, std::nullopt);
}

TEST(OpLog, CadenaTerminaEnUnCiclo) {
  // Two records stored under keys that are not their ids, each naming the other.
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  Operacion a{hash_de(2), Texto::de_confianza("a"), Vista{}, 1};
  Operacion b{hash_de(1), Texto::de_confianza("b"), Vista{}, 2};
  // Going through registrar could not give this loop, since an id is a hash over bytes that
  // include the parent's id. The records are therefore put straight into the tree under chosen
  // keys.
  ASSERT_TRUE(arbol->insert(hash_de(1), codec::codificar(a)));
  ASSERT_TRUE(arbol->insert(hash_de(2), codec::codificar(b)));
  ASSERT_TRUE(log.fijar_cabeza(hash_de(1)));
  // The walk visits 1, then its parent 2, whose parent is 1 again. It stops at the key already
  // seen and returns the two records without error and without repeating any.
  auto c = log.cadena();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].first, hash_de(1));
  EXPECT_EQ((*c)[1].first, hash_de(2));

  // A record naming itself.
  Operacion s{hash_de(3), Texto::de_confianza("s"), Vista{}, 3};
  ASSERT_TRUE(arbol->insert(hash_de(3), codec::codificar(s)));
  ASSERT_TRUE(log.fijar_cabeza(hash_de(3)));
  auto c2 = log.cadena();
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->size(), 1u);
}

TEST(OpLog, RegistrosCorruptos) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  auto id = log.registrar(Texto::de_confianza("init"), Vista{}, 5);
  ASSERT_TRUE(id);
  // The first dereference unwraps the result, the second the optional record. Encoding it again
  // gives the bytes 00 04 "init" 00 00 05.
  codec::Bytes bueno = codec::codificar(*(*log.obtener(*id)));
  struct Caso {
    std::string nombre;
    codec::Bytes valor;
  };
  // Each value breaks one thing: a presence flag that is neither 0 nor 1, a missing final number,
  // a one-byte text holding FF in an otherwise well-formed record, and a value with no bytes. The
  // last is still a stored record, so it counts as corrupt and not as absent.
  std::vector<Caso> casos = {
      {"opcion mala", {2}},
      {"corto", codec::Bytes(bueno.begin(), bueno.end() - 1)},
      {"utf8 invalido", {0, 1, 0xFF, 0, 0, 5}},
      {"vacio", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Hash k = hash_de(0x40);
    // The same key is used in every round; insert replaces the previous bad value.
    ASSERT_TRUE(arbol->insert(k, c.valor));
    auto o = log.obtener(k);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), StoreError::objeto("operación corrupta"));
    // A chain that reaches it stops with that error.
    Operacion arriba{k, Texto::de_confianza("arriba"), Vista{}, 6};
    ASSERT_TRUE(arbol->insert(hash_de(0x41), codec::codificar(arriba)));
    ASSERT_TRUE(log.fijar_cabeza(hash_de(0x41)));
    // A missing parent ends the walk quietly, but a corrupt one fails the whole call: the readable
    // record above it is not returned as a partial chain.
    auto cad = log.cadena();
    ASSERT_FALSE(cad);
    EXPECT_EQ(cad.error(), StoreError::objeto("operación corrupta"));
  }
  // Bytes after the record are ignored.
  codec::Bytes con_cola = bueno;
  con_cola.push_back(9);
  ASSERT_TRUE(arbol->insert(hash_de(0x42), con_cola));
  // The dereference unwraps the result, so what is tested is that the optional holds a record.
  EXPECT_TRUE(*log.obtener(hash_de(0x42)));
}

TEST(OpLog, WorkingCopy) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  auto a = log.registrar(Texto::de_confianza("sin arbol"), Vista{}, 1);
  auto b = log.registrar(Texto::de_confianza("con arbol"), Vista{}, 2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(log.fijar_working_copy(*b, hash_de(0xEE)));
  EXPECT_EQ(*log.working_copy(*a), std::nullopt);
  EXPECT_EQ(*log.working_copy(*b), hash_de(0xEE));
  // The key is "wc:" followed by the 32 raw bytes of the operation id, 35 in all. The prefix and
  // the length keep it apart from the 32-byte record keys and the 9-byte head key in the same
  // tree.
  codec::Bytes k(35);
  std::copy_n("wc:", 3, k.begin());
  std::copy(b->begin(), b->end(), k.begin() + 3);
  EXPECT_EQ(k.size(), 35u);
  EXPECT_EQ(arbol->entradas().at(k), codec::Bytes(32, 0xEE));
  // A value of another length reads as none.
  ASSERT_TRUE(arbol->insert(k, codec::Bytes(33, 1)));
  // As with the head, a value that is not 32 bytes long counts as not set and gives no error.
  EXPECT_EQ(*log.working_copy(*b), std::nullopt);
}

TEST(OpLog, FallosDelArbol) {
  auto arbol = std::make_shared<prueba::ArbolQueFalla>();
  KardoOpLogStore log(arbol);
  auto primera = log.registrar(Texto::de_confianza("uno"), Vista{}, 1);
  ASSERT_TRUE(primera);
  // The head write fails: the record is stored, the head still names the first.
  arbol->falla_insert = [](codec::ByteView c) { return c.size() == 9; };
  auto r = log.registrar(Texto::de_confianza("dos"), Vista{}, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Kardo);
  EXPECT_EQ(*log.cabeza(), *primera);
  // Rebuilt from the same fields, with the first operation as parent, so its id is the key under
  // which registrar left the record.
  Operacion dos{*primera, Texto::de_confianza("dos"), Vista{}, 2};
  EXPECT_TRUE(*log.obtener(dos.id()));
  // Reading the head fails: nothing is written.
  arbol->falla_insert = [](codec::ByteView) { return false; };
  arbol->falla_get = [](codec::ByteView c) { return c.size() == 9; };
  auto antes = arbol->mem.entradas().size();
  EXPECT_FALSE(log.registrar(Texto::de_confianza("tres"), Vista{}, 3));
  EXPECT_FALSE(log.cadena());
  // Counted on the inner tree, which the failing predicates do not touch.
  EXPECT_EQ(arbol->mem.entradas().size(), antes);
}

}  // namespace

namespace {

using corla_store::op_log_store::MemReferencias;
using corla_store::op_log_store::Referencias;
using corla_store::op_log_store::restaurar_vista;
using corla_store::op_log_store::vista_actual;

Texto t(const char* s) { return Texto::de_confianza(s); }

// Records every write call in order; fails the n-th one when asked.
class RefsGrabadas final : public Referencias {
 public:
  // Public so that tests can prepare and inspect state without adding to llamadas or using up the
  // countdown in fallar_en.
  MemReferencias mem;
  std::vector<std::string> llamadas;
  // Zero-based position of the write that fails, counting all three kinds of write together. With
  // -1 the countdown is already past zero and no write fails.
  int fallar_en = -1;

  corla_store::error::Resultado<std::vector<std::pair<Texto, Hash>>> listar_ramas() const override {
    return mem.listar_ramas();
  }
  corla_store::error::Resultado<std::optional<Texto>> cabeza() const override { return mem.cabeza(); }
  corla_store::error::Resultado<void> fijar_rama(const Texto& n, const Hash& h) override {
    // Checked before recording, so a failed call neither appears in llamadas nor reaches mem.
    if (fallo()) return std::unexpected(StoreError::objeto("ramas corruptas"));
    llamadas.push_back("fijar_rama " + n.str());
    return mem.fijar_rama(n, h);
  }
  corla_store::error::Resultado<void> borrar_rama(const Texto& n) override {
    if (fallo()) return std::unexpected(StoreError::objeto("ramas corruptas"));
    llamadas.push_back("borrar_rama " + n.str());
    return mem.borrar_rama(n);
  }
  corla_store::error::Resultado<void> fijar_cabeza(const Texto& n) override {
    if (fallo()) return std::unexpected(StoreError::objeto("HEAD corrupto"));
    llamadas.push_back("fijar_cabeza " + n.str());
    return mem.fijar_cabeza(n);
  }

 private:
  // Compares and then decrements. Starting from 1, the first write sees 1 and passes, the second
  // sees 0 and fails, and later ones see negative values and pass.
  bool fallo() { return fallar_en-- == 0; }
};

TEST(Vistas, VistaActualSinCabezaNoInventaPrincipal) {
  MemReferencias r;
  ASSERT_TRUE(r.fijar_rama(t("b"), hash_de(2)));
  ASSERT_TRUE(r.fijar_rama(t("a"), hash_de(1)));
  auto v = vista_actual(r);
  ASSERT_TRUE(v);
  // With no head set, the view says so and does not fall back to a default branch name.
  EXPECT_EQ(v->cabeza, std::nullopt);
  EXPECT_EQ(v->ramas, (std::map<Texto, Hash>{{t("a"), hash_de(1)}, {t("b"), hash_de(2)}}));
}

TEST(Vistas, RestaurarLaVistaPresenteNoEscribe) {
  MemReferencias r;
  ASSERT_TRUE(r.fijar_rama(t("principal"), hash_de(1)));
  ASSERT_TRUE(r.fijar_rama(t("tema"), hash_de(2)));
  ASSERT_TRUE(r.fijar_cabeza(t("tema")));
  auto antes = r.cambios();
  // restaurar_vista compares with the present state first, so an equal view causes no write, not
  // even of the head.
  ASSERT_TRUE(restaurar_vista(r, *vista_actual(r)));
  EXPECT_EQ(r.cambios(), antes);
}

TEST(Vistas, RestaurarVistaVaciaBorraTodoYDejaLaCabeza) {
  MemReferencias r;
  ASSERT_TRUE(r.fijar_rama(t("a"), hash_de(1)));
  ASSERT_TRUE(r.fijar_rama(t("b"), hash_de(2)));
  ASSERT_TRUE(r.fijar_cabeza(t("a")));
  // Branches that are not in the view are deleted, but a view without a head is not an order to
  // clear it: the head goes on naming "a" although that branch is gone.
  ASSERT_TRUE(restaurar_vista(r, Vista{}));
  EXPECT_TRUE(r.listar_ramas()->empty());
  EXPECT_EQ(*r.cabeza(), t("a"));
}

TEST(Vistas, OrdenDeLasEscriturasYRegresoAUnaVistaAnterior) {
  RefsGrabadas r;
  ASSERT_TRUE(r.mem.fijar_rama(t("a"), hash_de(1)));
  ASSERT_TRUE(r.mem.fijar_rama(t("c"), hash_de(3)));
  ASSERT_TRUE(r.mem.fijar_rama(t("d"), hash_de(4)));
  ASSERT_TRUE(r.mem.fijar_cabeza(t("a")));
  Vista v;
  // Against the present a=1, c=3, d=4 with head a: a is equal and skipped, b is new, c changes
  // from 3 to 9, and d is not wanted. Sets come first in name order, then deletions, and the head
  // last, when the branch it names already exists.
  v.ramas = {{t("a"), hash_de(1)}, {t("b"), hash_de(2)}, {t("c"), hash_de(9)}};
  v.cabeza = t("b");
  ASSERT_TRUE(restaurar_vista(r, v));
  EXPECT_EQ(r.llamadas,
            (std::vector<std::string>{"fijar_rama b", "fijar_rama c", "borrar_rama d", "fijar_cabeza b"}));
  EXPECT_EQ(*vista_actual(r), v);

  // A view taken from the log brings an earlier state back.
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoOpLogStore log(arbol);
  auto id = log.registrar(t("commit"), *vista_actual(r), 100);
  ASSERT_TRUE(id);
  ASSERT_TRUE(r.mem.fijar_rama(t("z"), hash_de(7)));
  ASSERT_TRUE(r.mem.borrar_rama(t("a")));
  // Undoes both edits made since the view was recorded: z is deleted and a is set again.
  ASSERT_TRUE(restaurar_vista(r, (*log.obtener(*id))->vista));
  EXPECT_EQ(*vista_actual(r), v);
}

TEST(Vistas, ElPrimerErrorCortaYLoHechoQueda) {
  RefsGrabadas r;
  ASSERT_TRUE(r.mem.fijar_rama(t("x"), hash_de(1)));
  Vista v;
  v.ramas = {{t("a"), hash_de(1)}, {t("b"), hash_de(2)}};
  v.cabeza = t("a");
  // Setting a is write 0 and passes; setting b is write 1 and fails. The deletion of x and the
  // head change are then not attempted, and nothing rolls a back.
  r.fallar_en = 1;
  auto s = restaurar_vista(r, v);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), StoreError::objeto("ramas corruptas"));
  EXPECT_EQ(r.llamadas, (std::vector<std::string>{"fijar_rama a"}));
  EXPECT_EQ(r.mem.listar_ramas()->size(), 2u);  // x and a
}

}  // namespace
