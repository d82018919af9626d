// Creating and versioning a repository on one open database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "prueba/dir_temporal.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/estado.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_store/merge_arbol.hpp"
#include "corla_merge/texto.hpp"
#include "format/blake3.hpp"
#include "format/grafo.hpp"

namespace {

namespace fs = std::filesystem;
using corla_vista::base::Hash;
using corla_vista::error::VistaError;
using format::Texto;

using prueba::escribir;

// A temporary directory for one test.
class Dir : public prueba::DirTemporal {
 public:
  Dir() : prueba::DirTemporal("corla-vista") {}
};

// The seed is a fixed byte pattern, so no randomness enters the tests and the expected DID can be
// derived again from the same key.
corla_core::identity::Keypair clave() {
  corla_core::identity::Seed s{};
  s.fill(0x42);
  return corla_core::identity::Keypair::from_seed(s);
}

// Views the string's storage as bytes without copying, so the text behind the view must outlive
// the span.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Fixture with an initialised repository and one source file. Members are built in declaration
// order, so d must stay ahead of the paths taken from it. Destruction runs in reverse, which
// releases repo before the directory object that hosts it.
struct Versionar : ::testing::Test {
  Dir d;
  // The repository lies inside the working copy, so a snapshot of trabajo has to leave .corla out
  // or it would store its own database.
  fs::path repo_dir = d.ruta() / "w" / ".corla";
  fs::path trabajo = d.ruta() / "w";
  corla_core::identity::Keypair kp = clave();
  std::optional<corla_store::repo::PersistentRepo> repo;
  std::uint64_t ahora = 1'700'000'000;
  // The lambda reads ahora on each call, so a test changes the time by assigning to the member,
  // even after the clock has been handed over.
  corla_vista::base::Reloj reloj = [this] { return ahora; };

  // The order matters: the directory must be prepared while it is still empty, then the database
  // opened under it, then the init operation recorded. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(repo_dir));
    repo.emplace(*corla_store::repo::PersistentRepo::open(repo_dir / "repo"));
    ASSERT_TRUE(corla_vista::commit::iniciar_repo(*repo, kp.did(), reloj));
    escribir(trabajo / "src" / "a.rs", "fn a() { 1 }\n");
  }
};

TEST_F(Versionar, IniciarEscribeReplicaYLaOperacionInit) {
  EXPECT_EQ(*repo->refs.replica(), corla_vista::commit::replica_de(kp.did()));
  std::uint64_t esperado = 0;
  // Reads the first eight DID bytes as a little-endian number. Byte 7 goes in first and is shifted
  // up, byte 0 ends lowest: bytes 01 02 followed by six zeros give 0x0201.
  for (int i = 7; i >= 0; --i) esperado = (esperado << 8) | kp.did().bytes[static_cast<std::size_t>(i)];
  EXPECT_EQ(*repo->refs.replica(), esperado);
  EXPECT_EQ(*repo->refs.lamport(), 0u);
  auto ops = *repo->oplog.cadena();
  ASSERT_EQ(ops.size(), 1u);
  // The exact encoding is pinned because the operation's id is the BLAKE3 hash of these bytes. A
  // change of layout would give the same operation a different id.
  const std::vector<std::uint8_t> init = {0x00, 0x04, 'i', 'n', 'i', 't', 0x00, 0x00, 0x80, 0xE2, 0xCF, 0xAA, 0x06};
  EXPECT_EQ(codec::codificar(ops[0].second), init);
  EXPECT_EQ(ops[0].first, format::blake3::hash(init));
  EXPECT_EQ(*repo->oplog.cabeza(), ops[0].first);
  // Initialising creates no branch; one appears with the first commit.
  EXPECT_TRUE(repo->refs.listar_ramas()->empty());
}

// SetUp has already put a database in repo_dir, so preparing it again must fail. The second path
// lacks both of its levels, which shows that missing parents are created, and the repeated call
// finds the directory present.
TEST_F(Versionar, PreparaDirectorioRechazaUnoConContenido) {
  auto r = corla_vista::commit::preparar_directorio(repo_dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "el directorio del repo ya existe: " + repo_dir.string());
  EXPECT_TRUE(corla_vista::commit::preparar_directorio(d.ruta() / "nuevo" / "hondo"));
  EXPECT_TRUE(corla_vista::commit::preparar_directorio(d.ruta() / "nuevo" / "hondo"));  // empty is fine
}

// Makes two versions of an unchanged working copy and checks what each leaves in the commits, the
// refs and the operation log.
TEST_F(Versionar, PrimeroYSegundo) {
  auto v1 = corla_vista::commit::versionar(*repo, kp, trabajo, "Arreglo\nlinea dos\nlinea tres", reloj);
  ASSERT_TRUE(v1) << v1.error().texto();
  EXPECT_EQ(v1->rama, "principal");
  EXPECT_EQ(v1->padres, 0u);
  EXPECT_EQ(v1->autor, kp.did().bytes);
  EXPECT_EQ(*repo->refs.cabeza(), Texto::de_confianza("principal"));
  EXPECT_EQ(*repo->refs.rama(Texto::de_confianza("principal")), v1->id);
  auto c = **repo->commits.get(v1->id);
  EXPECT_EQ(c.commit.mensaje.str(), "Arreglo\nlinea dos\nlinea tres");
  EXPECT_EQ(c.commit.marca_tiempo, ahora);
  // The chain runs from newest to oldest: ops[0] is the commit just made and ops[1] is the init
  // operation.
  auto ops = *repo->oplog.cadena();
  ASSERT_EQ(ops.size(), 2u);
  // The operation's description takes just the first line of the message, while the commit keeps
  // all three.
  EXPECT_EQ(ops[0].second.descripcion.str(), "commit en principal: Arreglo");
  // Each operation can be tied to the tree of the working copy at that moment. The commit's
  // operation has one, init has none.
  EXPECT_EQ(*repo->oplog.working_copy(ops[0].first), v1->arbol);
  EXPECT_EQ(*repo->oplog.working_copy(ops[1].first), std::nullopt);
  EXPECT_EQ(ops[0].second.vista.ramas.at(Texto::de_confianza("principal")), v1->id);

  // No file changes between the two versions, so the tree hash stays equal. Parent, message and
  // time differ, so the id does too; an unchanged tree is no reason for versionar to refuse.
  ahora += 10;
  auto v2 = corla_vista::commit::versionar(*repo, kp, trabajo, "otra", reloj);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->padres, 1u);
  EXPECT_EQ(v2->arbol, v1->arbol);
  EXPECT_NE(v2->id, v1->id);
  EXPECT_EQ((**repo->commits.get(v2->id)).commit.padres, std::vector<Hash>{v1->id});
}

// A FIFO in the working copy is skipped, not opened (opening it would block).
TEST_F(Versionar, UnFifoNoBloquea) {
  // The pipe sits beside a.rs, so the walk must enter src and drop one entry while keeping the
  // other. Since nothing writes to the pipe, a regression would hang the test instead of failing
  // it.
  ASSERT_EQ(::mkfifo((trabajo / "src" / "tubo").c_str(), 0600), 0);
  auto v = corla_vista::commit::versionar(*repo, kp, trabajo, "con fifo", reloj);
  ASSERT_TRUE(v) << v.error().texto();
  auto a = corla_object::leer_arbol(repo->objetos, v->arbol);
  // Both layers are checked before the double dereference: that the read succeeded, and that it
  // yielded a tree.
  ASSERT_TRUE(a && *a);
  ASSERT_EQ((*a)->entradas.size(), 1u);  // src only; .corla skipped
  auto src = **corla_object::leer_arbol(repo->objetos, (*a)->entradas[0].hash);
  ASSERT_EQ(src.entradas.size(), 1u);
  EXPECT_EQ(src.entradas[0].nombre.str(), "a.rs");
}

// After merging a peer whose branch carries a far newer stamp, versioning still moves
// the branch to the new commit.
TEST_F(Versionar, TrasFusionarUnParMasNuevoLaRamaAvanza) {
  auto v1 = *corla_vista::commit::versionar(*repo, kp, trabajo, "uno", reloj);
  corla_store::refs_store::RefsSnapshot par;
  Hash ajeno{};
  ajeno.fill(0x77);
  // The last two arguments form the stamp that competes with the local one. The second is the
  // largest 64-bit value, so no local value can exceed it.
  par.ramas.set(Texto::de_confianza("principal"), ajeno, 1000, 0xFFFF'FFFF'FFFF'FFFF);
  ASSERT_TRUE(repo->refs.fusionar_snapshot(codec::codificar(par)));
  // The merge replaces v1 as the tip although no commit with this hash was ever stored here. The
  // next versionar must therefore cope with a tip it cannot load.
  EXPECT_EQ(*repo->refs.rama(Texto::de_confianza("principal")), ajeno);
  escribir(trabajo / "b.rs", "fn b() {}\n");
  auto v2 = corla_vista::commit::versionar(*repo, kp, trabajo, "dos", reloj);
  ASSERT_TRUE(v2) << v2.error().texto();
  // A write stamped below the peer's 1000 would lose to it and leave the branch on ajeno, so
  // versionar has to stamp its own move higher than what it merged.
  EXPECT_EQ(*repo->refs.rama(Texto::de_confianza("principal")), v2->id);
  EXPECT_NE(v2->id, v1.id);
}

// A tip whose tree records a conflict blocks versioning while the file keeps markers.
TEST_F(Versionar, ConflictosSinResolverBloquean) {
  auto blob = *repo->objetos.insertar_archivo(bytes("x"));
  auto arbol = *repo->objetos.put_objeto(format::grafo::objeto_arbol(
      {{Texto::de_confianza("c.rs"), format::grafo::ModoEntrada::Conflicto, blob}}));
  // The commit is built and sealed by hand because versionar would snapshot the files on disk, and
  // this test needs a tip whose tree has a Conflicto entry.
  auto c = corla_commit::commit::Commit::nuevo(arbol, {}, kp.did().bytes, Texto::de_confianza("merge"), 1);
  auto id = *repo->commits.put(corla_commit::commit::CommitFirmado::sellar(std::move(c), kp));
  ASSERT_TRUE(repo->refs.fijar_rama(Texto::de_confianza("principal"), id));
  escribir(trabajo / "c.rs", "<<<<<<< nuestro\nfn a() {}\n=======\nfn b() {}\n>>>>>>> suyo\n");
  // The count taken before the attempt shows afterwards that the refusal stored no commit.
  auto n = repo->commits.len().value();
  auto v = corla_vista::commit::versionar(*repo, kp, trabajo, "intento", reloj);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().tipo(), VistaError::Tipo::ConflictosSinResolver);
  EXPECT_EQ(v.error().texto(),
            "quedan conflictos sin resolver en 1: c.rs — borrá el bloque que no va y volvé a intentar");
  EXPECT_EQ(repo->commits.len().value(), n);
  fs::remove(trabajo / "c.rs");  // a deleted conflicted file does not block
  auto v2 = corla_vista::commit::versionar(*repo, kp, trabajo, "resuelto", reloj);
  ASSERT_TRUE(v2) << v2.error().texto();
  EXPECT_EQ(v2->padres, 1u);
}

// A merge whose conflicts are a text file no dialect parses and a binary file, checked
// out: both hold markers, so versioning refuses them until the files are settled, and
// the text file shows both sides' lines.
TEST_F(Versionar, ConflictosSinDialectoOBinariosBloqueanTrasMaterializar) {
  auto archivo = [&](std::string_view contenido) { return *repo->objetos.insertar_archivo(bytes(contenido)); };
  // Builds a two-file tree from the given contents, so base, left and right differ in content but
  // share names and modes.
  auto arbol = [&](std::string_view notas, std::string_view imagen) {
    return *repo->objetos.put_objeto(format::grafo::objeto_arbol(
        {{Texto::de_confianza("imagen.bin"), format::grafo::ModoEntrada::Archivo, archivo(imagen)},
         {Texto::de_confianza("notas.txt"), format::grafo::ModoEntrada::Archivo, archivo(notas)}}));
  };
  // The lengths are given because the data holds a zero byte; without them each string would stop
  // after PNG and the three versions would be equal.
  const std::string bin_base("\x89PNG\0base", 9), bin_izq("\x89PNG\0izq", 8), bin_der("\x89PNG\0der", 8);
  // Three-way merge with the base first, then left and right. Both sides change the second line of
  // notas.txt, to DOS and to 2, so neither can win.
  auto m = corla_store::merge_arbol::merge_arboles_con(repo->objetos, arbol("uno\ndos\n", bin_base),
                                                       arbol("uno\nDOS\n", bin_izq), arbol("uno\n2\n", bin_der),
                                                       corla_merge::Rotulos{}, true);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->rutas_en_conflicto(), (std::vector<std::string>{"imagen.bin", "notas.txt"}));
  ASSERT_TRUE(corla_store::arbol_fs::materializar_arbol(repo->objetos, m->arbol, trabajo));
  // The line uno is the same on both sides and stays outside the markers. The block shows left,
  // base and right in that order, under the default labels.
  EXPECT_EQ(corla_vista::base::leer_regular(trabajo / "notas.txt"),
            "uno\n<<<<<<< izquierda\nDOS\n||||||| base\ndos\n=======\n2\n>>>>>>> derecha\n");
  auto c = corla_commit::commit::Commit::nuevo(m->arbol, {}, kp.did().bytes, Texto::de_confianza("merge"), 1);
  auto id = *repo->commits.put(corla_commit::commit::CommitFirmado::sellar(std::move(c), kp));
  ASSERT_TRUE(repo->refs.fijar_rama(Texto::de_confianza("principal"), id));
  EXPECT_EQ(*corla_vista::commit::conflictos_sin_resolver(*repo, id, trabajo),
            (std::vector<std::string>{"imagen.bin", "notas.txt"}));
  auto v = corla_vista::commit::versionar(*repo, kp, trabajo, "intento", reloj);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().tipo(), VistaError::Tipo::ConflictosSinResolver);
  // Only the files change from here on; the tip still points at the conflicted tree. The empty
  // list that follows therefore comes from what is on disk: text without markers, and the right
  // side's bytes for the image.
  escribir(trabajo / "notas.txt", "uno\nDOS\n");
  escribir(trabajo / "imagen.bin", bin_der);
  EXPECT_TRUE(corla_vista::commit::conflictos_sin_resolver(*repo, id, trabajo)->empty());
  auto v2 = corla_vista::commit::versionar(*repo, kp, trabajo, "resuelto", reloj);
  ASSERT_TRUE(v2) << v2.error().texto();
}

TEST_F(Versionar, ResolverCommit) {
  // With no argument the current branch's tip is meant, so a repository without commits gives an
  // error that names the branch.
  auto sin = corla_vista::base::resolver_commit(*repo, std::nullopt);
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().texto(), "la rama actual «principal» no tiene commits todavía — haz `corla commit` primero");
  auto v = *corla_vista::commit::versionar(*repo, kp, trabajo, "uno", reloj);
  std::string hex = corla_vista::base::hex32(v.id);
  // Three digits are enough because the repository holds a single commit. They are upper-cased to
  // show that the prefix is matched without regard to case.
  std::string mayus = hex.substr(0, 3);
  for (char& ch : mayus) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(*corla_vista::base::resolver_commit(*repo, mayus), v.id);
  EXPECT_EQ(*corla_vista::base::resolver_commit(*repo, std::nullopt), v.id);
  // One digit longer than a whole hash, so it can be no commit's prefix. It must be refused, not
  // cut down to the hash it begins with.
  auto largo = corla_vista::base::resolver_commit(*repo, hex + "0");
  ASSERT_FALSE(largo);
  EXPECT_EQ(largo.error().texto(), "io: ningún commit empieza con «" + hex + "0»");
}

// A clock the calendar cannot show is refused before anything is written; its last
// second is accepted.
TEST_F(Versionar, HoraFueraDelCalendarioSeRechaza) {
  escribir(trabajo / "a.txt", "a\n");
  const auto commits = repo->commits.len().value();
  ahora = UINT64_MAX;
  auto v = corla_vista::commit::versionar(*repo, kp, trabajo, "tarde", reloj);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().texto(),
            "io: la hora 18446744073709551615 es posterior a 9999-12-31 23:59:59 UTC, que el calendario no muestra");
  EXPECT_EQ(repo->commits.len().value(), commits);
  // The limit is inclusive: kMarcaMaxima equals 253402300799, which is 9999-12-31 23:59:59 UTC,
  // and the commit must carry it unchanged.
  ahora = corla_vista::base::kMarcaMaxima;
  auto ok = corla_vista::commit::versionar(*repo, kp, trabajo, "justo", reloj);
  ASSERT_TRUE(ok) << ok.error().texto();
  EXPECT_EQ((*repo->commits.get(ok->id))->commit.marca_tiempo, 253402300799u);
}

// Uses the overloads that take a path and a passphrase and open the repository themselves. The
// text keeps one prefix per layer crossed, "keypair file: " and then "crypto: ", while the kind
// stays Keypair.
TEST(VistaError, PassphraseIncorrectaAtraviesaLasCapas) {
  Dir d;
  auto did = corla_vista::commit::iniciar(d.ruta() / ".corla", bytes("buena"));
  ASSERT_TRUE(did) << did.error().texto();
  auto v = corla_vista::commit::versionar(d.ruta() / ".corla", bytes("mala"), d.ruta(), "m");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().tipo(), VistaError::Tipo::Keypair);
  EXPECT_EQ(v.error().texto(), "keypair file: crypto: passphrase incorrecta o cifrado manipulado");
}

// The owner's key from the key file alone; the wrong passphrase is a Keypair error.
TEST(Estado, DidDelArchivoDeClave) {
  Dir d;
  auto creado = corla_vista::commit::iniciar(d.ruta() / ".corla", bytes("buena"));
  ASSERT_TRUE(creado) << creado.error().texto();
  auto did = corla_vista::estado::did(d.ruta() / ".corla", bytes("buena"));
  ASSERT_TRUE(did) << did.error().texto();
  EXPECT_EQ(*did, *creado);
  auto mala = corla_vista::estado::did(d.ruta() / ".corla", bytes("mala"));
  ASSERT_FALSE(mala);
  EXPECT_EQ(mala.error().tipo(), VistaError::Tipo::Keypair);
  // Nothing was created at this path. A missing key file has the same kind as a wrong passphrase,
  // so callers cannot tell the two apart by tipo().
  auto sin = corla_vista::estado::did(d.ruta() / "nada", bytes("buena"));
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().tipo(), VistaError::Tipo::Keypair);
}

TEST(Estado, TipCorto) {
  corla_vista::estado::Resumen r;
  EXPECT_EQ(r.tip_corto(), "sin versiones");
  Hash h{};
  // Gives each byte its own value, so the result shows which were used: the first six, A0 to A5,
  // become twelve digits.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(0xA0 + i);
  r.tip = h;
  EXPECT_EQ(r.tip_corto(), "a0a1a2a3a4a5");
}

}  // namespace
