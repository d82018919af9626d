/*
 * Exercises the semantic index through its life on disk: open or create, change its fields
 * directly, save, and open again to compare. Metadata and vectors live in separate files of one
 * directory, and the vectors carry a dirty flag that a successful save clears. Metadata that is
 * missing, damaged or unreadable opens as empty, whereas a failed save is reported as an error.
 * Each test works in its own temporary directory.
 */
#include "corla_index/semantico.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Supplies only an identity, since no test here computes an embedding. The 4 agrees with the
// four-component vector stored in the round-trip test.
struct Modelo : parlo_verbo_core::ModeloEmbeddings {
  parlo_verbo_core::ModelId model_id() const override { return {"mini", 4, std::nullopt}; }
};

class Semantico : public ::testing::Test {
 protected:
  // Process id plus test name keeps parallel runs apart, and the removal clears what an earlier
  // process with the same id may have left. The directory is not created here: some tests need it
  // absent.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corla-sem-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  Modelo modelo_;
};

// A 32-byte key with every byte equal to `b`, so k(1) sorts before k(2) and is easy to spell out
// in an expected file.
std::array<std::uint8_t, 32> k(std::uint8_t b) {
  std::array<std::uint8_t, 32> a{};
  a.fill(b);
  return a;
}

TEST_F(Semantico, NewInMemorySavesNothing) {
  auto ix = corla_index::IndiceSemantico::nuevo(modelo_);
  EXPECT_FALSE(ix.directorio);
  EXPECT_TRUE(ix.guardar());
  EXPECT_EQ(ix.vectores.index.modelo.nombre, "mini");
}

// The metadata file is replaced, not rewritten in place: another name for the old file
// keeps its bytes.
TEST_F(Semantico, MetadataIsReplacedNotRewritten) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "meta.velonado", std::ios::binary) << "viejo"; }
  // Both names now share one file, so writing in place would show through "otro-nombre"; putting a
  // new file under the old name does not.
  fs::create_hard_link(dir_ / "meta.velonado", dir_ / "otro-nombre");
  auto ix = corla_index::IndiceSemantico::abrir(dir_, modelo_);
  ix.meta[k(1)] = {"a", ""};
  ASSERT_TRUE(ix.guardar());
  EXPECT_EQ(parlo_verbo_index::leer_archivo(dir_ / "otro-nombre"), (std::vector<std::uint8_t>{'v', 'i', 'e', 'j', 'o'}));
  auto otra = corla_index::IndiceSemantico::abrir(dir_, modelo_);
  EXPECT_EQ(otra.meta, ix.meta);
}

TEST_F(Semantico, MetadataRoundTripAndLayout) {
  auto ix = corla_index::IndiceSemantico::abrir(dir_, modelo_);
  EXPECT_TRUE(ix.meta.empty());
  // Inserted in descending order on purpose: the expected bytes below have k(1) first, so the file
  // must be ordered by key.
  ix.meta[k(2)] = {"b", "2"};
  ix.meta[k(1)] = {"a", ""};
  ix.vectores.index.vectores[k(5)] = {1, 2, 3, 4};
  // The line above writes straight into the container, which does not touch the flag, so it is set
  // by hand.
  ix.vectores.sucio = true;
  ASSERT_TRUE(ix.guardar());
  EXPECT_FALSE(ix.vectores.sucio);
  EXPECT_TRUE(fs::exists(dir_ / "vectors.idx"));

  std::ifstream in(dir_ / "meta.velonado", std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Entry count, then per entry the 32 raw key bytes and two texts, each after its length. Here
  // that is 1 + (32+1+1+1+0) + (32+1+1+1+1) = 72 bytes. Counts and lengths this small take one
  // byte each.
  std::vector<std::uint8_t> esperado{2};
  for (auto [b, s1, s2] : {std::tuple{1, "a", ""}, std::tuple{2, "b", "2"}}) {
    for (int i = 0; i < 32; ++i) esperado.push_back(static_cast<std::uint8_t>(b));
    esperado.push_back(static_cast<std::uint8_t>(std::string_view(s1).size()));
    for (char c : std::string_view(s1)) esperado.push_back(static_cast<std::uint8_t>(c));
    esperado.push_back(static_cast<std::uint8_t>(std::string_view(s2).size()));
    for (char c : std::string_view(s2)) esperado.push_back(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(bytes, esperado);

  auto otra = corla_index::IndiceSemantico::abrir(dir_, modelo_);
  EXPECT_EQ(otra.meta, ix.meta);
  EXPECT_EQ(otra.vectores.index.vectores.size(), 1u);
}

TEST_F(Semantico, DamagedOrEmptyMetadataOpensEmpty) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "meta.velonado", std::ios::binary); }
  EXPECT_TRUE(corla_index::IndiceSemantico::abrir(dir_, modelo_).meta.empty());
  {
    std::ofstream out(dir_ / "meta.velonado", std::ios::binary);
    // Announces five entries, but the five bytes that follow cannot fill even the first 32-byte
    // key.
    out << '\x05' << "short";
  }
  EXPECT_TRUE(corla_index::IndiceSemantico::abrir(dir_, modelo_).meta.empty());
  // A repeated key keeps its last value; bytes after the list are ignored.
  codec::Writer w;
  // The count covers just the two entries written below, both under k(1); the 0xAA after them lies
  // outside the list.
  w.varint(2);
  for (auto v : {"x", "y"}) {
    w.raw(k(1));
    w.text(v);
    w.text("");
  }
  w.u8(0xAA);
  {
    std::ofstream out(dir_ / "meta.velonado", std::ios::binary);
    out.write(reinterpret_cast<const char*>(w.buffer().data()), static_cast<std::streamsize>(w.buffer().size()));
  }
  auto ix = corla_index::IndiceSemantico::abrir(dir_, modelo_);
  ASSERT_EQ(ix.meta.size(), 1u);
  EXPECT_EQ(ix.meta.at(k(1)).first, "y");
}

TEST_F(Semantico, UnreadableMetadataOpensEmpty) {
  fs::create_directories(dir_ / "meta.velonado");  // a directory where the file should be
  EXPECT_TRUE(corla_index::IndiceSemantico::abrir(dir_, modelo_).meta.empty());
}

TEST_F(Semantico, DirectoryCreationFailureWritesNothing) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "file") << "x"; }
  // "file" is a regular file, so no directory can be made beneath it, whatever the user's
  // permissions. Opening still succeeds; only saving reports the problem.
  auto ix = corla_index::IndiceSemantico::abrir(dir_ / "file" / "sub", modelo_);
  ix.vectores.sucio = true;
  auto r = ix.guardar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, parlo_verbo_index::IndexError::Tipo::Io);
  // The flag survives the failure, so the unsaved vectors still count as pending.
  EXPECT_TRUE(ix.vectores.sucio);
}

}  // namespace
