#include "parlo_verbo_index/index.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using parlo_verbo_core::ModelId;
using parlo_verbo_index::Clave;
using parlo_verbo_index::IndexError;
using parlo_verbo_index::VectorIndex;
using parlo_verbo_index::store::SemanticStore;

class Dir : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = fs::temp_directory_path() /
            ("parlo-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);
  }
  void TearDown() override { fs::remove_all(raiz_); }
  fs::path raiz_;
};

ModelId m3() { return {"m", 3, std::nullopt}; }
Clave clave(std::uint8_t b) {
  Clave k{};
  k.fill(b);
  return k;
}
std::vector<std::uint8_t> leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void escribir(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(Cosine, RawAgainstNaive) {
  std::vector<float> a{1, 2, 3}, b{4, -5, 6, 100};
  float na = parlo_verbo_index::norm(a);
  // The shorter length counts for the dot product, the whole of b for its norm.
  float esperado = (4 - 10 + 18) / (na * std::sqrt(16.0f + 25 + 36 + 10000));
  EXPECT_NEAR(parlo_verbo_index::cosine_raw(a, na, b), esperado, 1e-6f);
  EXPECT_EQ(parlo_verbo_index::cosine_raw(a, na, {}), 0.0f);
  EXPECT_EQ(parlo_verbo_index::cosine_raw(a, 0.0f, b), 0.0f);
  EXPECT_EQ(parlo_verbo_index::norm({}), 0.0f);
}

TEST_F(Dir, FileLayoutByteForByte) {
  VectorIndex v = VectorIndex::nuevo(m3());
  v.vectores[clave(7)] = {1.0f, -2.0f};
  auto ruta = raiz_ / "idx.bin";
  ASSERT_TRUE(v.save(ruta));
  std::vector<std::uint8_t> esperado{1, 'm', 3, 0, 1};
  for (int i = 0; i < 32; ++i) esperado.push_back(7);
  esperado.push_back(2);
  for (std::uint8_t b : {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0}) esperado.push_back(b);
  EXPECT_EQ(leer(ruta), esperado);
  EXPECT_FALSE(fs::exists(raiz_ / "idx.tmp"));
}

TEST_F(Dir, SaveLoadAndLeniency) {
  VectorIndex v = VectorIndex::nuevo(m3());
  v.vectores[clave(1)] = {1, 2, 3};
  v.vectores[clave(2)] = {4, 5};  // component counts are not checked against the dimension
  auto ruta = raiz_ / "a" / "b" / "idx";  // missing parents are created; no extension
  ASSERT_TRUE(v.save(ruta));
  EXPECT_EQ(parlo_verbo_index::ruta_temporal(ruta).filename(), "idx.tmp");
  EXPECT_EQ(parlo_verbo_index::ruta_temporal(raiz_ / "idx.bin").filename(), "idx.tmp");
  auto l = VectorIndex::load(ruta, m3());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->vectores, v.vectores);

  // Another model: empty index of the requested one.
  auto otro = VectorIndex::load(ruta, ModelId{"m", 4, std::nullopt});
  ASSERT_TRUE(otro);
  EXPECT_TRUE(otro->vectores.empty());
  EXPECT_EQ(otro->modelo.dimension, 4u);

  // Missing file or directory: empty.
  auto nada = VectorIndex::load(raiz_ / "no" / "such" / "idx", m3());
  ASSERT_TRUE(nada);
  EXPECT_TRUE(nada->vectores.empty());

  // Trailing bytes are ignored; a truncated file is a codec error.
  auto bytes = leer(ruta);
  auto mas = bytes;
  mas.push_back(0xEE);
  escribir(raiz_ / "mas", mas);
  EXPECT_TRUE(VectorIndex::load(raiz_ / "mas", m3()));
  bytes.resize(bytes.size() - 3);
  escribir(raiz_ / "corto", bytes);
  auto corto = VectorIndex::load(raiz_ / "corto", m3());
  ASSERT_FALSE(corto);
  EXPECT_EQ(corto.error().tipo, IndexError::Tipo::Codec);

  // A file where a directory should be is not "missing": an I/O error.
  auto no_dir = VectorIndex::load(raiz_ / "mas" / "idx", m3());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().tipo, IndexError::Tipo::Io);

  // A directory where the file should be: an I/O error, not an empty index.
  fs::create_directories(raiz_ / "dir.idx");
  auto dir = VectorIndex::load(raiz_ / "dir.idx", m3());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().tipo, IndexError::Tipo::Io);
}

// A save replaces the file (a new inode), never rewrites it in place: another name for
// the old file keeps the old bytes, also for a target whose own extension is "tmp".
TEST_F(Dir, SaveReplacesAndNeverWritesInPlace) {
  for (const char* nombre : {"idx.bin", "idx.tmp"}) {
    SCOPED_TRACE(nombre);
    auto ruta = raiz_ / nombre;
    escribir(ruta, {9, 9, 9});
    fs::create_hard_link(ruta, raiz_ / "viejo");
    VectorIndex v = VectorIndex::nuevo(m3());
    v.vectores[clave(1)] = {1};
    ASSERT_TRUE(v.save(ruta));
    EXPECT_EQ(leer(raiz_ / "viejo"), (std::vector<std::uint8_t>{9, 9, 9}));
    auto l = VectorIndex::load(ruta, m3());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->vectores, v.vectores);
    EXPECT_FALSE(fs::exists(parlo_verbo_index::ruta_temporal(ruta)));
    fs::remove(raiz_ / "viejo");
  }
  EXPECT_EQ(parlo_verbo_index::ruta_temporal(raiz_ / "idx.tmp").filename(), "idx.tmp.tmp");
}

std::vector<std::string> listado(const fs::path& dir) {
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(dir)) nombres.push_back(e.path().filename().string());
  std::sort(nombres.begin(), nombres.end());
  return nombres;
}

// A save that dies while writing (here stopped by the file size limit's signal, as a crash
// or a kill would stop it) leaves the folder as it was: the old index byte for byte and
// no temporary for ever. The next save goes through and leaves the index alone.
TEST_F(Dir, SaveThatDiesWhileWritingLeavesNothingBehind) {
  for (const char* nombre : {"idx.bin", "idx.tmp", "idx"}) {
    for (const bool habia : {false, true}) {
      SCOPED_TRACE(std::string(nombre) + (habia ? " sobre uno viejo" : " nuevo"));
      fs::remove_all(raiz_);
      fs::create_directories(raiz_);
      const fs::path ruta = raiz_ / nombre;
      const std::vector<std::uint8_t> viejo{9, 9, 9};
      if (habia) escribir(ruta, viejo);
      const auto antes = listado(raiz_);
      VectorIndex v = VectorIndex::nuevo(m3());
      for (int i = 0; i < 200; ++i) v.vectores[clave(static_cast<std::uint8_t>(i))] = std::vector<float>(64, 0.5f);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Past 16 KB a write ends the process (SIGXFSZ, default action): the save dies
        // in the middle of its bytes.
        const rlimit limite{16384, 16384}, sin_core{0, 0};
        ::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &sin_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &limite) != 0) ::_exit(125);
        (void)v.save(ruta);
        ::_exit(0);
      }
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(st)) << st;
      EXPECT_EQ(WTERMSIG(st), SIGXFSZ);
      EXPECT_EQ(listado(raiz_), antes);
      if (habia) {
        EXPECT_EQ(leer(ruta), viejo);
      }
      ASSERT_TRUE(v.save(ruta));
      EXPECT_EQ(listado(raiz_), std::vector<std::string>{nombre});
      auto l = VectorIndex::load(ruta, m3());
      ASSERT_TRUE(l);
      EXPECT_EQ(l->vectores, v.vectores);
    }
  }
}

TEST_F(Dir, RepeatedKeyKeepsLastVector) {
  codec::Writer w;
  parlo_verbo_core::encode(w, m3());
  w.varint(2);
  for (float x : {1.0f, 2.0f}) {
    w.raw(clave(9));
    w.varint(1);
    w.f32(x);
  }
  escribir(raiz_ / "rep", w.buffer());
  auto l = VectorIndex::load(raiz_ / "rep", m3());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->vectores.size(), 1u);
  EXPECT_EQ(l->vectores.at(clave(9)), std::vector<float>{2.0f});
}

TEST_F(Dir, StoreSavesOnlyWhenDirty) {
  auto ruta = raiz_ / "s.idx";
  auto s = SemanticStore::open(ruta, m3());
  EXPECT_FALSE(s.sucio);
  ASSERT_TRUE(s.save());
  EXPECT_FALSE(fs::exists(ruta));  // nothing to save right after open
  s.index.vectores[clave(3)] = {1, 1, 1};
  s.sucio = true;
  ASSERT_TRUE(s.save());
  EXPECT_FALSE(s.sucio);
  EXPECT_EQ(SemanticStore::open(ruta, m3()).index.vectores.size(), 1u);

  escribir(raiz_ / "basura.idx", {0xFF, 0xFF});
  EXPECT_TRUE(SemanticStore::open(raiz_ / "basura.idx", m3()).index.vectores.empty());

  // A failed save keeps the mark: the parent is a file.
  escribir(raiz_ / "archivo", {1});
  auto mal = SemanticStore::open(raiz_ / "archivo" / "x.idx", m3());
  mal.sucio = true;
  auto r = mal.save();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, IndexError::Tipo::Io);
  EXPECT_TRUE(mal.sucio);
  EXPECT_TRUE(SemanticStore::en_memoria(m3()).save());
}

TEST(IndexError, Texts) {
  IndexError e;
  e.tipo = IndexError::Tipo::ModeloDistinto;
  e.indice = m3();
  e.vector = ModelId{"n", 2, std::nullopt};
  EXPECT_EQ(e.texto(), "modelo del índice (m(3d)) \xE2\x89\xA0 modelo del vector (n(2d))");
  e.tipo = IndexError::Tipo::Codec;
  e.mensaje = "x";
  EXPECT_EQ(e.texto().substr(e.texto().size() - 3), ": x");
}

}  // namespace
