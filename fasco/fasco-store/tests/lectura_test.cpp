// Reading: what is kept, what is cut, and what is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>

#include "apoyo.hpp"
#include "fasco_store/historial.hpp"

namespace {

namespace fs = std::filesystem;
using fasco_store::Entrada;
using fasco_store::Historial;
using prueba::anexar;
using prueba::le32;
using prueba::registro;

// Three good records and the offsets where each one starts.
struct Tres {
  codec::Bytes bytes;
  std::vector<std::size_t> inicio;
  std::vector<Entrada> entradas;
};
// The files of `dir` whose names start with "tandas.log.recorte-".
std::vector<fs::path> copias_de_recorte(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("tandas.log.recorte-")) out.push_back(e.path());
  return out;
}

Tres tres_buenos() {
  Tres t;
  for (int i = 0; i < 3; ++i) {
    t.entradas.push_back(prueba::entrada(i, static_cast<std::uint64_t>(i)));
    t.inicio.push_back(t.bytes.size());
    anexar(t.bytes, registro(t.entradas.back()));
  }
  return t;
}

TEST(Lectura, MissingFileIsAnEmptyHistoryAndNothingIsCreated) {
  prueba::DirTemporal t;
  auto h = Historial::abrir(t / "no/hay/tandas.log");
  ASSERT_TRUE(h) << h.error();
  EXPECT_TRUE(h->entradas.empty());
  EXPECT_EQ(h->recortados, 0u);
  EXPECT_FALSE(h->averia);
  EXPECT_EQ(h->ruta, t / "no/hay/tandas.log");
  EXPECT_FALSE(fs::exists(t / "no"));
  EXPECT_EQ(fasco_store::nota_de_lectura(*h), "");
}

TEST(Lectura, EmptyFileAndGoodFilesAreReadWhole) {
  prueba::DirTemporal t;
  prueba::escribir(t / "v", {});
  auto v = Historial::abrir(t / "v");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->entradas.empty());
  EXPECT_EQ(v->recortados, 0u);

  Tres b = tres_buenos();
  prueba::escribir(t / "b", b.bytes);
  auto h = Historial::abrir(t / "b");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->entradas, b.entradas);
  EXPECT_EQ(h->recortados, 0u);
  EXPECT_EQ(prueba::leer(t / "b"), b.bytes);
}

TEST(Lectura, NumerosAreNotVerifiedAndExtraBodyBytesStay) {
  prueba::DirTemporal t;
  codec::Bytes f;
  const std::uint64_t numeros[] = {0, 0, 5};
  for (int i = 0; i < 3; ++i) anexar(f, registro(prueba::entrada(i, numeros[i])));
  // A body with two bytes after the entry: accepted, the bytes stay on disk.
  codec::Bytes cuerpo = codec::codificar(prueba::entrada(9, 3));
  cuerpo.push_back(0xAB);
  cuerpo.push_back(0xCD);
  anexar(f, le32(static_cast<std::uint32_t>(cuerpo.size())));
  anexar(f, cuerpo);
  prueba::escribir(t / "f", f);
  auto h = Historial::abrir(t / "f");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->entradas.size(), 4u);
  EXPECT_EQ(h->entradas[2].numero, 5u);
  EXPECT_EQ(h->entradas[3], prueba::entrada(9, 3));
  EXPECT_EQ(prueba::leer(t / "f"), f);
}

// Torn tails: the file is cut back to the end of the last good record.
TEST(Lectura, TornTailsAreCutAndReported) {
  Tres b = tres_buenos();
  const codec::Bytes ultimo = registro(prueba::entrada(3, 3));
  struct Caso {
    std::string nombre;
    codec::Bytes cola;
  };
  std::vector<Caso> casos;
  for (std::size_t n : {1, 2, 3})  // inside the length
    casos.push_back({"largo " + std::to_string(n), codec::Bytes(ultimo.begin(), ultimo.begin() + n)});
  for (std::size_t n : {std::size_t{4}, std::size_t{5}, std::size_t{10}, ultimo.size() / 2, ultimo.size() - 1})  // inside the body
    casos.push_back({"cuerpo " + std::to_string(n), codec::Bytes(ultimo.begin(), ultimo.begin() + n)});
  casos.push_back({"05 00 00", {5, 0, 0}});
  for (std::size_t n : {1, 4, 9, 100, 9000})  // zero fill where a record should start
    casos.push_back({"ceros " + std::to_string(n), codec::Bytes(n, 0)});
  {
    // The length landed, the body is partly data and then zero fill up to the file end.
    codec::Bytes c(ultimo.begin(), ultimo.begin() + 12);
    c.resize(ultimo.size() - 3, 0);
    casos.push_back({"cuerpo y ceros", c});
  }
  {
    // A whole length and body that decode badly, then only zeros.
    codec::Bytes c = le32(3);
    anexar(c, {0x01, 0xFF, 0x00});
    c.resize(c.size() + 50, 0);
    casos.push_back({"malo y ceros", c});
  }
  casos.push_back({"largo 0 al final", le32(0)});
  casos.push_back({"largo enorme al final", le32(0xFFFFFFFF)});

  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal t;
    codec::Bytes f = b.bytes;
    anexar(f, c.cola);
    prueba::escribir(t / "tandas.log", f);
    auto h = Historial::abrir(t / "tandas.log");
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->entradas, b.entradas);
    EXPECT_EQ(h->recortados, c.cola.size());
    EXPECT_FALSE(h->averia);
    EXPECT_EQ(prueba::leer(t / "tandas.log"), b.bytes);
    // The cut bytes were kept beside the file, and the note names the copy.
    auto copias = copias_de_recorte(t.ruta());
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_TRUE(std::regex_match(copias[0].filename().string(), std::regex("tandas\\.log\\.recorte-[0-9]+")));
    EXPECT_EQ(prueba::leer(copias[0]), c.cola);
    EXPECT_EQ(h->copia_recorte, copias[0]);
    EXPECT_EQ(fasco_store::nota_de_lectura(*h), " — " + std::to_string(c.cola.size()) +
                                                     " bytes de una escritura cortada, ya recortados (copia en " +
                                                     copias[0].string() + ")");
    // A caller may write the copy's path its own way (the viewer isolates it).
    EXPECT_EQ(fasco_store::nota_de_lectura(*h, [](const std::filesystem::path& p) { return "<" + p.string() + ">"; }),
              " — " + std::to_string(c.cola.size()) + " bytes de una escritura cortada, ya recortados (copia en <" +
                  copias[0].string() + ">)");
    // A second open finds nothing more to do.
    auto otra = Historial::abrir(t / "tandas.log");
    ASSERT_TRUE(otra);
    EXPECT_EQ(otra->recortados, 0u);
  }
}

// Damage followed by other data: the records before it are read, the file is untouched.
TEST(Lectura, MidFileDamageIsLeftInPlace) {
  Tres b = tres_buenos();
  const std::size_t seg = b.inicio[1];  // the second record
  struct Caso {
    std::string nombre;
    std::function<void(codec::Bytes&)> danar;
    std::size_t buenos;  // entries read before the damage
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"largo 0", [&](codec::Bytes& f) { std::fill_n(f.begin() + seg, 4, 0); }, 1, "longitud 0 fuera de 1..67108864"},
      {"largo sobre el tope",
       [&](codec::Bytes& f) {
         auto l = le32(0x4000001);
         std::copy(l.begin(), l.end(), f.begin() + seg);
       },
       1, "longitud 67108865 fuera de 1..67108864"},
      {"largo que pasa del final",
       [&](codec::Bytes& f) { f[seg + 2] = 0x01; },  // +65536: beyond the end of the file
       1, ""},
      {"cuerpo con UTF-8 roto",
       [&](codec::Bytes& f) { f[seg + 5] = 0xFF; },  // first byte of the id's text
       1, "el cuerpo no decodifica: Tried to parse invalid utf-8"},
      {"cuerpo corto por un largo menor",
       [&](codec::Bytes& f) { f[seg] = 2; },
       1, "el cuerpo no decodifica: Hit the end of buffer, expected more data"},
      {"primer registro", [&](codec::Bytes& f) { f[0] = 0; f[1] = 0; }, 0, ""},
      {"damage then zeros then a record",
       [&](codec::Bytes& f) {
         codec::Bytes z(seg, 0);
         std::copy(z.begin(), z.end(), f.begin());
       },
       0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal t;
    codec::Bytes f = b.bytes;
    c.danar(f);
    prueba::escribir(t / "tandas.log", f);
    auto h = Historial::abrir(t / "tandas.log");
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->entradas, std::vector<Entrada>(b.entradas.begin(), b.entradas.begin() + c.buenos));
    EXPECT_EQ(h->recortados, 0u);
    ASSERT_TRUE(h->averia);
    EXPECT_EQ(h->averia->posicion, b.inicio[c.buenos]);
    EXPECT_EQ(h->averia->bytes, f.size() - b.inicio[c.buenos]);
    if (!c.motivo.empty()) {
      EXPECT_EQ(h->averia->motivo, c.motivo);
    }
    EXPECT_EQ(prueba::leer(t / "tandas.log"), f);  // byte-identical
    EXPECT_EQ(fasco_store::nota_de_lectura(*h),
              " — registro dañado en el byte " + std::to_string(h->averia->posicion) + " (" + h->averia->motivo +
                  "): " + std::to_string(h->averia->bytes) + " bytes sin leer, el archivo queda intacto");
  }
}

// One flipped bit in any length field never makes the reader cut an intact record: the
// records behind it still chain to the end of the file, so it is damage, not a tear.
TEST(Lectura, AFlippedLengthBitNeverCutsIntactRecords) {
  codec::Bytes limpio;
  std::vector<std::size_t> inicio;
  std::vector<Entrada> entradas;
  for (int i = 0; i < 5; ++i) {
    entradas.push_back(prueba::entrada(i, static_cast<std::uint64_t>(i)));
    inicio.push_back(limpio.size());
    anexar(limpio, registro(entradas.back()));
  }
  int cortes = 0;
  for (std::size_t r = 0; r < inicio.size(); ++r) {
    for (int bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE("registro " + std::to_string(r) + ", bit " + std::to_string(bit));
      prueba::DirTemporal t;
      codec::Bytes f = limpio;
      f[inicio[r] + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      prueba::escribir(t / "tandas.log", f);
      auto h = Historial::abrir(t / "tandas.log");
      ASSERT_TRUE(h) << h.error();
      if (h->recortados != 0) ++cortes;
      EXPECT_EQ(h->recortados, 0u);
      EXPECT_EQ(prueba::leer(t / "tandas.log"), f);
      ASSERT_GE(h->entradas.size(), r);
      EXPECT_EQ(std::vector<Entrada>(h->entradas.begin(), h->entradas.begin() + static_cast<std::ptrdiff_t>(r)),
                std::vector<Entrada>(entradas.begin(), entradas.begin() + static_cast<std::ptrdiff_t>(r)));
    }
  }
  EXPECT_EQ(cortes, 0);
}

TEST(Lectura, ReadErrorsFailAndCutNothing) {
  prueba::DirTemporal t;
  // A directory opens for reading but every read fails.
  fs::create_directories(t / "dir.log");
  auto h = Historial::abrir(t / "dir.log");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "fasco-store: no pude leer " + (t / "dir.log").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(t / "dir.log"));
}

TEST(Lectura, OpenFailureThroughAFile) {
  prueba::DirTemporal t;
  prueba::escribir(t / "archivo", {1});
  auto h = Historial::abrir(t / "archivo/tandas.log");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "fasco-store: no pude abrir " + (t / "archivo/tandas.log").string() + ": Not a directory");
}

TEST(Lectura, OpenFailureOtherThanAbsence) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads anything";
  prueba::DirTemporal t;
  prueba::escribir(t / "tandas.log", registro(prueba::entrada(0, 0)));
  fs::permissions(t / "tandas.log", fs::perms::none);
  auto h = Historial::abrir(t / "tandas.log");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "fasco-store: no pude abrir " + (t / "tandas.log").string() + ": Permission denied");
}

// A torn tail that cannot be cut (here: the file refuses to shrink, as a read-only one
// would) leaves the file as it was; the good records are still read, the note says so,
// and nothing may be appended behind the tail.
TEST(Lectura, AnUncuttableTornTailKeepsTheEntriesAndTheFile) {
  prueba::DirTemporal t;
  codec::Bytes f = registro(prueba::entrada(0, 0));
  const std::uint64_t bueno = f.size();
  anexar(f, {7, 0});
  int m = ::memfd_create("tandas", MFD_ALLOW_SEALING);
  ASSERT_GE(m, 0);
  ASSERT_EQ(::write(m, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  ASSERT_EQ(::fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const fs::path real = "/proc/self/fd/" + std::to_string(m);
  fs::create_symlink(real, t / "tandas.log");
  auto h = Historial::abrir(t / "tandas.log");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->entradas, std::vector<Entrada>{prueba::entrada(0, 0)});
  EXPECT_EQ(h->recortados, 0u);
  ASSERT_TRUE(h->sin_cortar);
  EXPECT_EQ(h->sin_cortar->posicion, bueno);
  EXPECT_EQ(h->sin_cortar->bytes, 2u);
  EXPECT_EQ(h->sin_cortar->motivo, "no pude truncarlo: Operation not permitted");
  EXPECT_EQ(prueba::leer(real), f);
  EXPECT_TRUE(copias_de_recorte(t.ruta()).empty());  // no copy of a cut that did not happen
  EXPECT_EQ(fasco_store::nota_de_lectura(*h),
            " — 2 bytes de una escritura cortada en el byte " + std::to_string(bueno) +
                " que no pude recortar (no pude truncarlo: Operation not permitted); el archivo queda intacto");
  auto a = h->agregar("x", prueba::tanda(1));
  ASSERT_FALSE(a);
  EXPECT_EQ(prueba::leer(real), f);
  ::close(m);
}

// Another process keeping the file locked delays the reading by a bounded time only;
// the tail is cut only once the lock can be had.
TEST(Lectura, ALockHeldElsewhereDoesNotHangTheReader) {
  prueba::DirTemporal t;
  codec::Bytes f = registro(prueba::entrada(0, 0));
  anexar(f, {7, 0});
  prueba::escribir(t / "tandas.log", f);
  int otro = ::open((t / "tandas.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(otro, 0);
  ASSERT_EQ(::flock(otro, LOCK_EX), 0);
  auto lectura = std::async(std::launch::async, [&] { return Historial::abrir(t / "tandas.log"); });
  const bool a_tiempo = lectura.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(otro);  // releases the lock, so a blocked reader ends too
  ASSERT_TRUE(a_tiempo);
  auto h = lectura.get();
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->entradas, std::vector<Entrada>{prueba::entrada(0, 0)});
  EXPECT_EQ(h->recortados, 0u);
  ASSERT_TRUE(h->sin_cortar);
  EXPECT_EQ(h->sin_cortar->motivo, "otro proceso lo tiene bloqueado");
  EXPECT_EQ(prueba::leer(t / "tandas.log"), f);
  // Released: the next reading cuts.
  auto otra = Historial::abrir(t / "tandas.log");
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->recortados, 2u);
  EXPECT_FALSE(otra->sin_cortar);
}

// A FIFO or a device in the file's place is refused at once, never read.
TEST(Lectura, NonRegularFilesAreRefused) {
  prueba::DirTemporal t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", t / "cero");
  for (const char* nombre : {"fifo", "cero"}) {
    SCOPED_TRACE(nombre);
    auto lectura = std::async(std::launch::async, [&] { return Historial::abrir(t / nombre); });
    if (lectura.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Unblock a reader stuck on the FIFO before failing.
      int w = ::open((t / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      FAIL() << "the reader did not return";
    }
    auto h = lectura.get();
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), "fasco-store: no pude leer " + (t / nombre).string() + ": no es un archivo regular");
  }
}

TEST(Lectura, TruncarNeverCreates) {
  prueba::DirTemporal t;
  auto r = fasco_store::truncar(t / "x", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fasco-store: no pude truncar " + (t / "x").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(t / "x"));
  prueba::escribir(t / "y", {1, 2, 3});
  ASSERT_TRUE(fasco_store::truncar(t / "y", 1));
  EXPECT_EQ(prueba::leer(t / "y"), codec::Bytes{1});
}

TEST(Lectura, DecodificarEntradaIgnoresTrailingBytes) {
  auto e = prueba::entrada(4, 2);
  codec::Bytes cuerpo = codec::codificar(e);
  // id, numero, then the batch's canonical bytes.
  codec::Bytes esperado = codec::codificar(e.id);
  anexar(esperado, {2});
  anexar(esperado, e.tanda.canonizar());
  EXPECT_EQ(cuerpo, esperado);
  cuerpo.push_back(9);
  EXPECT_EQ(fasco_store::decodificar_entrada(cuerpo).value(), e);
  cuerpo.resize(cuerpo.size() - 3);
  EXPECT_EQ(fasco_store::decodificar_entrada(cuerpo).error(), codec::Error::UnexpectedEnd);
}

}  // namespace
