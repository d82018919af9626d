// Appending: round trips, refusals that write nothing, and the rollback of a failed append.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "apoyo.hpp"
#include "fasco_store/historial.hpp"

namespace {

namespace fs = std::filesystem;
using fasco_core::Tanda;
using fasco_store::Entrada;
using fasco_store::Historial;
using prueba::anexar;
using prueba::registro;

// Builds a batch from the generator alone, so a fixed seed repeats the same data. The pieces are
// whole UTF-8 characters, some of them multi-byte, so any concatenation stays valid text; max
// counts pieces, not bytes. Label and message can come out empty, the author cannot because of its
// "x".
Tanda aleatoria(std::mt19937_64& rng) {
  auto texto = [&](std::size_t max) {
    static const char* piezas[] = {"a", "ñ", "z", " ", "\n", "::", "é", "日", "0"};
    std::string s;
    for (std::size_t n = rng() % (max + 1); n > 0; --n) s += piezas[rng() % 9];
    return s;
  };
  Tanda t;
  t.etiqueta = texto(4);
  t.autor = "x" + texto(6);
  t.ts = rng() % (fasco_core::TS_MAXIMO + 1);  // any time the calendar shows
  t.mensaje = texto(200);
  // Elements of a braced list are evaluated left to right, so the order of the three draws from
  // rng is fixed.
  for (std::size_t k = rng() % 6; k > 0; --k) t.tocados.push_back({texto(8), texto(4), texto(3)});
  for (std::size_t k = rng() % 3; k > 0; --k) t.textos_a.push_back(texto(5));
  for (std::size_t k = rng() % 3; k > 0; --k) t.textos_b.push_back(texto(5));
  return t;
}

// Opening a path whose directories do not exist succeeds with an empty history; it is the first
// append that has to create them.
TEST(Escritura, FirstAppendCreatesDirectoriesAndFile) {
  prueba::DirTemporal t;
  const fs::path ruta = t / "a/b/.fasco/tandas.log";
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bytes_en_disco(), 0u);
  ASSERT_TRUE(h->agregar("primera", prueba::tanda(0))) << ruta;
  ASSERT_EQ(h->entradas.size(), 1u);
  const Entrada esperada{"primera", 0, prueba::tanda(0)};
  EXPECT_EQ(h->entradas[0], esperada);
  // The expected bytes come from registro, so this pins the layout on disk and not just that the
  // reader understands the writer.
  EXPECT_EQ(prueba::leer(ruta), registro(esperada));
  EXPECT_EQ(h->bytes_en_disco(), registro(esperada).size());
}

TEST(Escritura, RoundTripOfManyBatches) {
  prueba::DirTemporal t;
  std::mt19937_64 rng(11);
  const fs::path ruta = t / "tandas.log";
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h);
  codec::Bytes esperado;
  std::vector<Entrada> entradas;
  for (int i = 0; i < 60; ++i) {
    Tanda tanda = aleatoria(rng);
    // Indexes 3, 13, 23, 33, 43 and 53 share one id, so equal ids must survive as separate
    // entries.
    std::string id = i % 10 == 3 ? "repetido" : "id" + std::to_string(i);  // repeats are allowed
    ASSERT_TRUE(h->agregar(id, tanda));
    entradas.push_back({id, static_cast<std::uint64_t>(i), tanda});
    anexar(esperado, registro(entradas.back()));
    // True at i = 19, 39 and 59, when the file holds 20, 40 and 60 records.
    if (i % 20 == 19) {
      // A reader opened in between sees exactly what was appended so far.
      auto otro = Historial::abrir(ruta);
      ASSERT_TRUE(otro);
      EXPECT_EQ(otro->entradas, entradas);
    }
  }
  EXPECT_EQ(h->entradas, entradas);
  EXPECT_EQ(prueba::leer(ruta), esperado);
  auto r = Historial::abrir(ruta);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entradas, entradas);
  EXPECT_EQ(r->recortados, 0u);
  EXPECT_TRUE(r->contiene("repetido"));
  EXPECT_TRUE(r->contiene("id59"));
  EXPECT_FALSE(r->contiene("id3"));  // that one was "repetido"
  // Ids are matched with case: "id59" is there, "ID59" is not.
  EXPECT_FALSE(r->contiene("ID59"));
  // An append after reopening continues the count.
  ASSERT_TRUE(r->agregar("mas", prueba::tanda(1)));
  // The sixty entries read back hold numbers 0 to 59, so the next one is 60.
  EXPECT_EQ(r->entradas.back().numero, 60u);
}

// A batch of appends writes exactly the bytes the same appends write one by one, numbers
// the entries on from the history's count, and reads back the same.
TEST(Escritura, LoteIgualQueUnoPorUno) {
  prueba::DirTemporal t;
  std::mt19937_64 rng(23);
  std::vector<std::pair<std::string, Tanda>> lote;
  for (int i = 0; i < 40; ++i) lote.emplace_back("id" + std::to_string(i), aleatoria(rng));
  auto uno = Historial::abrir(t / "uno/tandas.log");
  auto todos = Historial::abrir(t / "lote/tandas.log");
  ASSERT_TRUE(uno && todos);
  // One record goes in before the lot in both files, so the lot has to start at number 1 and its
  // forty entries end at 40. A lot that numbered from zero would show up here.
  ASSERT_TRUE(uno->agregar("antes", prueba::tanda(0)));
  ASSERT_TRUE(todos->agregar("antes", prueba::tanda(0)));
  for (const auto& [id, tanda] : lote) ASSERT_TRUE(uno->agregar(id, tanda));
  ASSERT_TRUE(todos->agregar_lote(lote));
  EXPECT_EQ(todos->entradas, uno->entradas);
  EXPECT_EQ(todos->entradas.back().numero, 40u);
  EXPECT_EQ(prueba::leer(t / "lote/tandas.log"), prueba::leer(t / "uno/tandas.log"));
  auto r = Historial::abrir(t / "lote/tandas.log");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entradas, uno->entradas);
  // An empty lot is a success that adds no byte, which the comparison below confirms.
  EXPECT_TRUE(todos->agregar_lote({}));
  EXPECT_EQ(prueba::leer(t / "lote/tandas.log"), prueba::leer(t / "uno/tandas.log"));
}

TEST(Escritura, AppendAfterACutTailIsReadBack) {
  prueba::DirTemporal t;
  const fs::path ruta = t / "tandas.log";
  codec::Bytes f = registro(prueba::entrada(0, 0));
  // A length of 9 followed by a single body byte looks like an append that was interrupted.
  // Historial::abrir cuts the 4 length bytes and the 1 body byte, hence the 5 below, and the next
  // append then lands directly behind the first record.
  anexar(f, {9, 0, 0, 0, 1});
  prueba::escribir(ruta, f);
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->recortados, 5u);
  ASSERT_TRUE(h->agregar("id-1", prueba::tanda(1)));
  auto r = Historial::abrir(ruta);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entradas, (std::vector<Entrada>{prueba::entrada(0, 0), prueba::entrada(1, 1)}));
}

// Runs each bad batch twice against a history that already holds one good record, once alone and
// once inside a lot. In both cases the message, the entries in memory and the file's bytes are
// checked.
TEST(Escritura, RefusalsWriteNothing) {
  struct Caso {
    std::string nombre;
    std::string id;
    std::function<void(Tanda&)> cambiar;
    std::string error;  // after "fasco-store: "
  };
  // The byte strings are invalid UTF-8 of different kinds: a byte that never occurs, an overlong
  // form, a surrogate and a character cut short. In the first case the bad byte is in the id
  // itself, so the message shows U+FFFD (EF BF BD) in its place. The index in tocados[1] is 1
  // because prueba::tanda(1) already fills slot 0, and textos_b[1] follows a valid empty string.
  // The last two cases are times beyond TS_MAXIMO, one of them by a single second.
  const std::vector<Caso> casos = {
      {"id", "x\xFFy", [](Tanda&) {}, "no pude serializar x\xEF\xBF\xBDy: el texto de id no es UTF-8 válido"},
      {"autor", "b", [](Tanda& t) { t.autor = "\xC0\x80"; }, "no pude serializar b: el texto de autor no es UTF-8 válido"},
      {"surrogate", "c", [](Tanda& t) { t.mensaje = "\xED\xA0\x80"; },
       "no pude serializar c: el texto de mensaje no es UTF-8 válido"},
      {"tocado", "d", [](Tanda& t) { t.tocados.push_back({"ok", "ok", "\xE2\x82"}); },
       "no pude serializar d: el texto de tocados[1].accion no es UTF-8 válido"},
      {"textos_b", "e", [](Tanda& t) { t.textos_b = {"", "\x80"}; },
       "no pude serializar e: el texto de textos_b[1] no es UTF-8 válido"},
      {"hora máxima de u64", "f", [](Tanda& t) { t.ts = UINT64_MAX; },
       "la tanda f tiene la hora 18446744073709551615, posterior a 9999-12-31 23:59:59 UTC (253402300799), que el "
       "calendario no muestra"},
      {"un segundo tarde", "g", [](Tanda& t) { t.ts = fasco_core::TS_MAXIMO + 1; },
       "la tanda g tiene la hora 253402300800, posterior a 9999-12-31 23:59:59 UTC (253402300799), que el calendario "
       "no muestra"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal t;
    const fs::path ruta = t / "h/tandas.log";
    auto h = Historial::abrir(ruta);
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->agregar("antes", prueba::tanda(0)));
    const codec::Bytes antes = prueba::leer(ruta);
    Tanda tanda = prueba::tanda(1);
    // The change is applied to an otherwise valid batch, so the refusal can only come from the
    // field under test or from the id.
    c.cambiar(tanda);
    auto r = h->agregar(c.id, tanda);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fasco-store: " + c.error);
    EXPECT_EQ(h->entradas.size(), 1u);
    EXPECT_EQ(prueba::leer(ruta), antes);
    // Within a lot, between two good batches, it refuses the whole lot.
    auto l = h->agregar_lote({{"a", prueba::tanda(2)}, {c.id, tanda}, {"z", prueba::tanda(3)}});
    // The good batch "a" stands before the bad one, so a lot written record by record would leave
    // it behind in the file.
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "fasco-store: " + c.error);
    EXPECT_EQ(h->entradas.size(), 1u);
    EXPECT_EQ(prueba::leer(ruta), antes);
  }
}

// The other side of the "un segundo tarde" case above: TS_MAXIMO itself is accepted and comes back
// unchanged, so the limit is inclusive.
TEST(Escritura, TheLastSecondTheCalendarShowsIsAccepted) {
  prueba::DirTemporal t;
  auto h = Historial::abrir(t / "tandas.log");
  ASSERT_TRUE(h);
  Tanda tanda = prueba::tanda(1);
  tanda.ts = fasco_core::TS_MAXIMO;
  ASSERT_TRUE(h->agregar("ultimo", tanda));
  auto otra = Historial::abrir(t / "tandas.log");
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->entradas.at(0).tanda.ts, 253402300799u);
}

TEST(Escritura, NoAppendBehindDamage) {
  prueba::DirTemporal t;
  const fs::path ruta = t / "tandas.log";
  codec::Bytes f = registro(prueba::entrada(0, 0));
  // A zero length is out of range, and the intact record after it is not zero fill, so
  // Historial::abrir reports damage instead of cutting a tail. The damage starts where the first
  // record ends, which is the offset computed for the message below.
  anexar(f, prueba::le32(0));
  anexar(f, registro(prueba::entrada(1, 1)));
  prueba::escribir(ruta, f);
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->averia);
  auto r = h->agregar("nueva", prueba::tanda(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fasco-store: " + ruta.string() +
                           " tiene un registro dañado en el byte " + std::to_string(f.size() - 4 -
                           registro(prueba::entrada(1, 1)).size()) + "; no agrego la tanda nueva detrás");
  EXPECT_EQ(prueba::leer(ruta), f);
  EXPECT_EQ(h->entradas.size(), 1u);
}

TEST(Escritura, OpenAndCreateFailures) {
  prueba::DirTemporal t;
  prueba::escribir(t / "archivo", {1});
  // The value is made directly because Historial::abrir would already refuse both of these paths;
  // this way the failure is met inside agregar.
  Historial h;
  // "archivo" is a regular file, so no directory can be created beneath it.
  h.ruta = t / "archivo/sub/tandas.log";
  auto r = h.agregar("x", prueba::tanda(0));
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix: the text the system gives for the error is left
  // open.
  EXPECT_EQ(r.error().rfind("fasco-store: no pude crear " + (t / "archivo/sub").string() + ": ", 0), 0u) << r.error();

  fs::create_directories(t / "dir.log");
  h.ruta = t / "dir.log";
  r = h.agregar("x", prueba::tanda(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fasco-store: no pude abrir " + (t / "dir.log").string() + ": Is a directory");
  EXPECT_TRUE(h.entradas.empty());
}

// Checks the index by "path::symbol". There is one element per touch and not per entry, so entry
// A, which touches a.rs::f twice, appears twice there, followed by B. A touch without a symbol is
// kept under "a.rs::".
TEST(Escritura, PorSimbolo) {
  Historial h;
  EXPECT_TRUE(h.por_simbolo().empty());
  Tanda a = prueba::tanda(0);
  a.tocados = {{"a.rs", "f", "nace"}, {"a.rs", "", "dentro"}, {"a.rs", "f", "dentro"}};
  Tanda b = prueba::tanda(1);
  b.tocados = {{"b.rs", "g::h", "MUERE"}, {"a.rs", "f", "dentro"}};
  h.entradas = {{"A", 0, a}, {"B", 1, b}};
  auto m = h.por_simbolo();
  std::vector<std::string> claves;
  for (const auto& [k, v] : m) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"a.rs::", "a.rs::f", "b.rs::g::h"}));
  ASSERT_EQ(m["a.rs::f"].size(), 3u);
  EXPECT_EQ(m["a.rs::f"][0]->id, "A");
  EXPECT_EQ(m["a.rs::f"][1]->id, "A");
  EXPECT_EQ(m["a.rs::f"][2]->id, "B");
  // Compares addresses: the index points into h.entradas, so it must not be used after that vector
  // has reallocated or gone away.
  EXPECT_EQ(m["a.rs::"][0], &h.entradas[0]);
}

// A size limit makes the append fail part-way; the file must come back to its size
// before the append, so the next append is not hidden behind torn bytes.
TEST(Escritura, FailedAppendIsRolledBack) {
  const Entrada nueva{"nueva", 1, prueba::tanda(7)};
  const std::size_t largo = registro(nueva).size();
  // The number of bytes of the new record that still fit. With 0 nothing is written, 1 and 3 stop
  // inside the length, 4 stops right after it, 5 lets one body byte through, and largo - 1 lacks
  // just the last byte.
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                            largo / 2, largo - 1}) {
    SCOPED_TRACE(extra);
    prueba::DirTemporal t;
    const fs::path ruta = t / "tandas.log";
    const codec::Bytes antes = registro(prueba::entrada(0, 0));
    prueba::escribir(ruta, antes);

    // The size limit and the ignored signal belong to a whole process, so they are set in a child
    // and the parent can go on writing normally.
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing us
      // RLIMIT_FSIZE bounds the file's size, not the bytes added. The old content is therefore
      // counted in, leaving room for exactly extra new bytes.
      rlimit rl{antes.size() + extra, antes.size() + extra};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(20);
      auto h = Historial::abrir(ruta);
      // The child reports by exit status, since a failed assertion there would not reach the
      // parent's results. Each check has its own code, 20 to 24, which tells where it stopped.
      if (!h || h->entradas.size() != 1) ::_exit(21);
      auto r = h->agregar(nueva.id, nueva.tanda);
      if (r) ::_exit(22);
      if (r.error() != "fasco-store: no pude escribir " + ruta.string() + ": File too large") ::_exit(23);
      // The entry must not stay in memory either, or the value would number later records past
      // what the file holds.
      if (h->entradas.size() != 1) ::_exit(24);
      ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado));
    ASSERT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(prueba::leer(ruta), antes);

    auto h = Historial::abrir(ruta);
    ASSERT_TRUE(h);
    // Zero here shows that the failed append restored the file itself; torn bytes left behind
    // would have been cut by this opening and counted.
    EXPECT_EQ(h->recortados, 0u);
    ASSERT_TRUE(h->agregar(nueva.id, nueva.tanda));
    auto r = Historial::abrir(ruta);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entradas, (std::vector<Entrada>{prueba::entrada(0, 0), nueva}));
  }
}

// Two history values on one file, as two tools of one project would hold them: each
// append numbers its record by the records really in the file and takes in what the
// other appended; the one that never appended still sees only what it read.
TEST(Escritura, TwoHandlesOnOneFileNumberByTheFile) {
  prueba::DirTemporal t;
  const fs::path ruta = t / ".fasco/tandas.log";
  // All three are opened before the file exists, so each starts out empty and can learn of the
  // others' records only while appending.
  auto a = Historial::abrir(ruta);
  auto b = Historial::abrir(ruta);
  auto c = Historial::abrir(ruta);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->agregar("a0", prueba::tanda(0)));
  ASSERT_TRUE(b->agregar("b1", prueba::tanda(1)));
  ASSERT_TRUE(b->agregar("b2", prueba::tanda(2)));
  // Here a knows only a0. It must take in b1 and b2 from the file before it can number its own
  // record 3.
  ASSERT_TRUE(a->agregar("a3", prueba::tanda(3)));
  const std::vector<Entrada> esperadas{{"a0", 0, prueba::tanda(0)},
                                       {"b1", 1, prueba::tanda(1)},
                                       {"b2", 2, prueba::tanda(2)},
                                       {"a3", 3, prueba::tanda(3)}};
  codec::Bytes bytes;
  for (const Entrada& e : esperadas) anexar(bytes, registro(e));
  EXPECT_EQ(prueba::leer(ruta), bytes);
  EXPECT_EQ(a->entradas, esperadas);
  // b holds the first three, as it has not appended since a3 was written.
  EXPECT_EQ(b->entradas, (std::vector<Entrada>(esperadas.begin(), esperadas.begin() + 3)));
  EXPECT_TRUE(c->entradas.empty());
  // c has read nothing so far, so this one append brings in four entries and adds its own as
  // number 4.
  ASSERT_TRUE(c->agregar("c4", prueba::tanda(4)));
  ASSERT_EQ(c->entradas.size(), 5u);
  EXPECT_EQ(c->entradas[4], (Entrada{"c4", 4, prueba::tanda(4)}));
  auto r = Historial::abrir(ruta);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entradas, c->entradas);
}

// A record named after its number gets the number it really takes in the file, also when
// another value appended after this one read the file: two writers that read the same
// file never make the same name.
TEST(Escritura, NameMadeFromTheNumberTakesTheNumberInTheFile) {
  prueba::DirTemporal t;
  const fs::path ruta = t / ".fasco/tandas.log";
  auto a = Historial::abrir(ruta);
  auto b = Historial::abrir(ruta);
  ASSERT_TRUE(a && b);
  // Runs once the entry has its number, and may set the label as well as the id. Both are made
  // from numero, so a number taken from a stale count would be visible in each.
  const auto poner = [](Entrada& e) {
    e.id = "tanda-" + std::to_string(e.numero);
    e.tanda.etiqueta = "etiqueta-" + std::to_string(e.numero);
  };
  ASSERT_TRUE(a->agregar_por_numero(poner, prueba::tanda(0)));
  // b read an empty file, yet has to name its record tanda-1, since a has already taken number 0.
  ASSERT_TRUE(b->agregar_por_numero(poner, prueba::tanda(1)));
  ASSERT_TRUE(b->agregar("propio", prueba::tanda(2)));
  ASSERT_TRUE(a->agregar_por_numero(poner, prueba::tanda(3)));
  std::vector<Entrada> esperadas;
  for (int n = 0; n < 4; ++n) {
    Tanda tn = prueba::tanda(n);
    // Entry 2 was appended with a plain id, so it keeps the label prueba::tanda gave it.
    if (n != 2) tn.etiqueta = "etiqueta-" + std::to_string(n);
    esperadas.push_back({n == 2 ? "propio" : "tanda-" + std::to_string(n), static_cast<std::uint64_t>(n), tn});
  }
  EXPECT_EQ(a->entradas, esperadas);
  auto r = Historial::abrir(ruta);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entradas, esperadas);
  // A refusal names the record as it would have been named.
  r->averia = fasco_store::Averia{7, 1, "x"};
  // The damage is set by hand on a value with four entries. The append is refused, but the message
  // must already carry the name built from number 4.
  auto no = r->agregar_por_numero(poner, prueba::tanda(4));
  ASSERT_FALSE(no);
  EXPECT_NE(no.error().find("no agrego la tanda tanda-4 detrás"), std::string::npos) << no.error();
}

// Asked to, an append refuses an id the file already holds, also one that another value
// appended after this one read the file (seen only under the lock); the refusal writes
// nothing and leaves the value as it was. Unasked, repeats stay allowed.
TEST(Escritura, ARepeatedIdIsRefusedWhenAsked) {
  using fasco_store::IdRepetido;
  prueba::DirTemporal t;
  const fs::path ruta = t / ".fasco/tandas.log";
  auto a = Historial::abrir(ruta);
  auto b = Historial::abrir(ruta);
  ASSERT_TRUE(a && b);
  const auto llamar = [](std::string id) { return [id](Entrada& e) { e.id = id; }; };
  const std::string no = "fasco-store: " + ruta.string() + " ya tiene la tanda ";
  struct Paso {
    Historial* h;
    std::string id;
    IdRepetido repetido;
    std::string error;  // empty: appended
  };
  // The steps share one file and run in order, each depending on those before it. Steps 1 and 4
  // are the telling ones for a: first it repeats its own id, then one that b wrote in between. The
  // last step repeats "x" with admitir and has to succeed, which is why "x" appears twice in the
  // final list.
  const Paso pasos[] = {
      {&*a, "x", IdRepetido::rechazar, ""},
      {&*a, "x", IdRepetido::rechazar, no + "x; no agrego otra con el mismo id"},
      {&*b, "x", IdRepetido::rechazar, no + "x; no agrego otra con el mismo id"},  // b never saw it
      {&*b, "y", IdRepetido::rechazar, ""},
      {&*a, "y", IdRepetido::rechazar, no + "y; no agrego otra con el mismo id"},
      {&*a, "x", IdRepetido::admitir, ""},
  };
  for (std::size_t i = 0; i < std::size(pasos); ++i) {
    const Paso& p = pasos[i];
    // Before the first step there is no file to read, and prueba::leer would record a failure.
    const codec::Bytes antes = fs::exists(ruta) ? prueba::leer(ruta) : codec::Bytes{};
    const std::vector<Entrada> vistas = p.h->entradas;
    auto r = p.h->agregar_por_numero(llamar(p.id), prueba::tanda(static_cast<int>(i)), p.repetido);
    if (p.error.empty()) {
      ASSERT_TRUE(r) << "paso " << i << ": " << r.error();
      EXPECT_EQ(p.h->entradas.back().id, p.id);
      continue;
    }
    ASSERT_FALSE(r) << "paso " << i;
    EXPECT_EQ(r.error(), p.error);
    EXPECT_EQ(prueba::leer(ruta), antes) << "paso " << i;
    // For b's refused "x", vistas is empty: the record that caused the refusal must not be taken
    // into the value either.
    EXPECT_EQ(p.h->entradas, vistas) << "paso " << i;
  }
  auto r = Historial::abrir(ruta);
  ASSERT_TRUE(r);
  std::vector<std::string> ids;
  for (const Entrada& e : r->entradas) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "y", "x"}));
}

// When the file is no longer what the value read (shorter, or followed by bytes that are
// not whole records), nothing is appended and the value is unchanged.
TEST(Escritura, AFileChangedBehindTheHandleIsRefused) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&, const codec::Bytes&)> cambiar;
    std::string motivo;
  };
  // The bytes of two whole records. Each case starts from these, while the value under test has
  // read only the first record.
  const codec::Bytes dos = [] {
    codec::Bytes b = registro(prueba::entrada(0, 0));
    anexar(b, registro(prueba::entrada(1, 1)));
    return b;
  }();
  const std::size_t uno = registro(prueba::entrada(0, 0)).size();
  const Caso casos[] = {
      {"shorter",
       [&](const fs::path& p, const codec::Bytes& b) { prueba::escribir(p, codec::Bytes(b.begin(), b.begin() + 3)); },
       "tenía " + std::to_string(uno) + " bytes, ahora 3"},
      {"torn record behind",
       [&](const fs::path& p, const codec::Bytes& b) {
         // The second record is intact and only what follows it is broken, so the message gives
         // the offset dos.size(), past the good record, and not the end of what the value had
         // read.
         codec::Bytes m = b;
         anexar(m, codec::Bytes{9, 0, 0, 0, 1});
         prueba::escribir(p, m);
       },
       "registro con longitud 9 en el byte " + std::to_string(dos.size())},
      {"zero length behind",
       [&](const fs::path& p, const codec::Bytes& b) {
         codec::Bytes m = b;
         anexar(m, codec::Bytes{0, 0, 0, 0});
         prueba::escribir(p, m);
       },
       "registro con longitud 0 en el byte " + std::to_string(dos.size())},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    prueba::DirTemporal t;
    const fs::path ruta = t / "tandas.log";
    prueba::escribir(ruta, registro(prueba::entrada(0, 0)));
    auto h = Historial::abrir(ruta);
    ASSERT_TRUE(h);
    caso.cambiar(ruta, dos);
    // Taken after the change, because a refusal has to leave the altered file alone and not bring
    // back the earlier content.
    const codec::Bytes antes = prueba::leer(ruta);
    auto r = h->agregar("x", prueba::tanda(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fasco-store: " + ruta.string() + " cambió desde que lo leí: " + caso.motivo +
                             "; no agrego la tanda x");
    EXPECT_EQ(prueba::leer(ruta), antes);
    // Still one entry: in the last two cases the intact second record was there to be read, but a
    // refused append does not keep it.
    EXPECT_EQ(h->entradas.size(), 1u);
  }
}

}  // namespace
