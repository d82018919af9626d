// Several processes on one history file: appends stay whole records, and a reader waits
// for an append in progress instead of cutting it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>


#include "apoyo.hpp"
#include "fasco_store/historial.hpp"

namespace {

namespace fs = std::filesystem;
using fasco_store::Historial;

fasco_core::Tanda grande(int proceso, int i) {
  fasco_core::Tanda t = prueba::tanda(i);
  // Big enough that one record takes several pages of the file.
  t.mensaje = std::string(20000 + static_cast<std::size_t>(i) * 37, static_cast<char>('a' + proceso));
  return t;
}

TEST(Concurrencia, TwoProcessesAppendWholeRecords) {
  prueba::DirTemporal t;
  const fs::path ruta = t / ".fasco/tandas.log";
  constexpr int N = 40;
  pid_t hijos[2];
  for (int p = 0; p < 2; ++p) {
    hijos[p] = ::fork();
    ASSERT_NE(hijos[p], -1);
    if (hijos[p] == 0) {
      auto h = Historial::abrir(ruta);
      if (!h) ::_exit(30);
      for (int i = 0; i < N; ++i)
        if (!h->agregar("p" + std::to_string(p) + "-" + std::to_string(i), grande(p, i))) ::_exit(31);
      ::_exit(0);
    }
  }
  for (pid_t hijo : hijos) {
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
  }
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->recortados, 0u);
  EXPECT_FALSE(h->averia);
  ASSERT_EQ(h->entradas.size(), 2u * N);
  int siguiente[2] = {0, 0};
  std::uint64_t posicion = 0;
  for (const auto& e : h->entradas) {
    int p = e.id[1] - '0';
    ASSERT_TRUE(p == 0 || p == 1) << e.id;
    const int i = siguiente[p]++;
    EXPECT_EQ(e.id, "p" + std::to_string(p) + "-" + std::to_string(i));  // each process in its order
    // Each record is numbered by its position in the file, whichever process wrote it.
    EXPECT_EQ(e.numero, posicion++) << e.id;
    EXPECT_EQ(e.tanda, grande(p, i));
  }
}

TEST(Concurrencia, ReaderWaitsForAnAppendInProgress) {
  prueba::DirTemporal t;
  const fs::path ruta = t / "tandas.log";
  const codec::Bytes primero = prueba::registro(prueba::entrada(0, 0));
  const codec::Bytes segundo = prueba::registro(prueba::entrada(1, 1));
  prueba::escribir(ruta, primero);

  // Play an appender that has written half of its record and holds the lock.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::size_t mitad = segundo.size() / 2;
  ASSERT_EQ(::write(fd, segundo.data(), mitad), static_cast<ssize_t>(mitad));

  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  pid_t hijo = ::fork();
  ASSERT_NE(hijo, -1);
  if (hijo == 0) {
    ::close(fd);  // the lock stays with the parent's descriptor
    auto h = Historial::abrir(ruta);
    unsigned char res[2] = {static_cast<unsigned char>(h ? h->entradas.size() : 99),
                            static_cast<unsigned char>(h ? h->recortados : 99)};
    ::_exit(::write(tubo[1], res, 2) == 2 ? 0 : 40);
  }
  ::close(tubo[1]);
  // The reader waits (a bounded time, far longer than this) for the appender to finish.
  ::usleep(100'000);
  int ya = 0;
  ASSERT_EQ(::waitpid(hijo, &ya, WNOHANG), 0) << "the reader did not wait for the lock";
  ASSERT_EQ(::write(fd, segundo.data() + mitad, segundo.size() - mitad),
            static_cast<ssize_t>(segundo.size() - mitad));
  ::close(fd);  // releases the lock

  unsigned char res[2] = {0, 0};
  ASSERT_EQ(::read(tubo[0], res, 2), 2);
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  EXPECT_EQ(res[0], 2);  // both records, the second whole
  EXPECT_EQ(res[1], 0);  // nothing cut
  codec::Bytes todo = primero;
  prueba::anexar(todo, segundo);
  EXPECT_EQ(prueba::leer(ruta), todo);
}

}  // namespace
