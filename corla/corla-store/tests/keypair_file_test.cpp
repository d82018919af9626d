// The key file: round trip, the file's shape and mode, atomic replacement, damaged
// files, and an independent opening (argon2 command + OpenSSL AES-256-GCM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "corla_store/keypair_file.hpp"
#include "prueba.hpp"

namespace {

using corla_core::identity::Keypair;
using corla_core::identity::KeypairCryptoError;
using corla_store::keypair_file::KeypairFileError;
namespace kf = corla_store::keypair_file;

// Shared by the tests, so that a failed load comes from what the test changed and not from the
// passphrase.
const std::vector<std::uint8_t> kPass = prueba::bytes("correcto caballo bateria grapa");

// A file that cannot be opened reads as an empty vector, so a test that expects content has to
// check the size or the bytes.
std::vector<std::uint8_t> leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Truncates first, so a short image leaves no tail of the longer one before it.
void escribir_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Keypair semilla(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  return Keypair::from_seed(s);
}

TEST(KeypairFile, GuardarYCargar) {
  prueba::DirTemporal d;
  auto ruta = d.ruta() / "keypair";
  Keypair kp = semilla(7);
  ASSERT_TRUE(kf::save(kp, ruta, kPass));
  auto back = kf::load(ruta, kPass);
  ASSERT_TRUE(back) << back.error().texto();
  EXPECT_EQ(back->did(), kp.did());

  // 85 bytes, magic + version, mode 0600, nothing left beside it.
  auto b = leer(ruta);
  // 9 bytes of magic and version, 16 of salt, 12 of nonce, 32 of encrypted seed and 16 of tag: 9 +
  // 16 + 12 + 32 + 16 = 85. The fields start at offsets 0, 9, 25, 37 and 69, which the tests below
  // use.
  ASSERT_EQ(b.size(), 85u);
  EXPECT_EQ(prueba::a_hex(b.data(), 9), "434f524c414b455901");
  struct stat st {};
  ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.ruta()), {}), 1);
}

// Creating only where no file is: whatever stands at the name (a key file, anything
// else, a link) stays as it was, and nothing is left beside it.
TEST(KeypairFile, CrearSoloDondeNoHayNada) {
  struct Caso {
    const char* que;
    std::function<void(const std::filesystem::path&)> antes;  // what stands at the name
    bool crea;
  };
  const Caso casos[] = {
      {"nada", [](const std::filesystem::path&) {}, true},
      {"otro archivo de clave", [](const std::filesystem::path& r) { ASSERT_TRUE(kf::save(semilla(9), r, kPass)); },
       false},
      {"un archivo cualquiera", [](const std::filesystem::path& r) { escribir_bytes(r, {1, 2, 3}); }, false},
      {"un enlace a ninguna parte",
       [](const std::filesystem::path& r) { std::filesystem::create_symlink("ninguna", r); }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    prueba::DirTemporal d;
    const auto ruta = d.ruta() / "keypair";
    c.antes(ruta);
    std::error_code ec;
    // symlink_status does not follow the link. A plain exists() would report a link to nowhere as
    // absent, and that is one of the cases here.
    const bool habia = std::filesystem::exists(std::filesystem::symlink_status(ruta, ec));
    // The old content is kept for comparison; a link is left out because its target cannot be
    // read.
    const auto previo = habia && !std::filesystem::is_symlink(ruta) ? leer(ruta) : std::vector<std::uint8_t>{};
    auto r = kf::crear(semilla(7), ruta, kPass);
    if (c.crea) {
      ASSERT_TRUE(r) << r.error().texto();
      auto back = kf::load(ruta, kPass);
      ASSERT_TRUE(back) << back.error().texto();
      EXPECT_EQ(back->did(), semilla(7).did());
    } else {
      ASSERT_FALSE(r);
      // The refusal has to be an io error of kind AlreadyExists, so that a caller can tell it from
      // other failures.
      ASSERT_EQ(r.error().tipo(), KeypairFileError::Tipo::Io);
      EXPECT_EQ(r.error().io_error().kind(), kardo::io::ErrorKind::AlreadyExists);
      if (std::filesystem::is_symlink(ruta))
        EXPECT_EQ(std::filesystem::read_symlink(ruta), "ninguna");
      else
        EXPECT_EQ(leer(ruta), previo);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.ruta()), {}), 1);
  }
}

TEST(KeypairFile, ModoExactoConCualquierUmask) {
  prueba::DirTemporal d;
  // With a umask of 0 nothing is masked away, so 0600 has to come from save() itself. The umask
  // belongs to the whole process and is put back before the first assertion, which could leave the
  // test early.
  mode_t antes = ::umask(0);
  auto r = kf::save(semilla(1), d.ruta() / "k", kPass);
  ::umask(antes);
  ASSERT_TRUE(r);
  struct stat st {};
  ASSERT_EQ(::stat((d.ruta() / "k").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(KeypairFile, PassphraseEquivocada) {
  prueba::DirTemporal d;
  auto ruta = d.ruta() / "keypair";
  ASSERT_TRUE(kf::save(semilla(3), ruta, kPass));
  // A wrong passphrase gives a wrong key and the GCM tag fails. Altered data fails in the same
  // way, so one text covers both.
  auto r = kf::load(ruta, prueba::bytes("otra"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), KeypairFileError::Tipo::Crypto);
  EXPECT_EQ(r.error().texto(), "crypto: passphrase incorrecta o cifrado manipulado");
  // As the query layer shows it.
  EXPECT_EQ("keypair file: " + r.error().texto(), "keypair file: crypto: passphrase incorrecta o cifrado manipulado");
}

TEST(KeypairFile, ArchivosDanados) {
  prueba::DirTemporal d;
  auto ruta = d.ruta() / "keypair";
  ASSERT_TRUE(kf::save(semilla(4), ruta, kPass));
  const auto bueno = leer(ruta);
  const std::string formato = "crypto: format inválido: faltan magic / versión / longitud";
  const std::string clave = "crypto: passphrase incorrecta o cifrado manipulado";
  struct Caso {
    std::string nombre;
    std::vector<std::uint8_t> bytes;
    std::string texto;
  };
  // Works on a copy of the good image, so each case has exactly one changed byte.
  auto con = [&](std::size_t i, std::uint8_t v) {
    auto b = bueno;
    b[i] = v;
    return b;
  };
  // 37 bytes is where the header, salt and nonce end. One byte less is a format error; from 37 on,
  // a missing or short tag reads as a wrong passphrase. Offset 8 is the version, 9 the first salt
  // byte, 40 lies in the encrypted seed and 84 is the last byte of the tag.
  std::vector<Caso> casos = {
      {"vacio", {}, formato},
      {"36 bytes", std::vector<std::uint8_t>(bueno.begin(), bueno.begin() + 36), formato},
      {"37 bytes, sin etiqueta", std::vector<std::uint8_t>(bueno.begin(), bueno.begin() + 37), clave},
      {"52 bytes, etiqueta corta", std::vector<std::uint8_t>(bueno.begin(), bueno.begin() + 52), clave},
      {"version 2", con(8, 2), formato},
      {"magic", con(0, 'X'), formato},
      {"cifrado alterado", con(40, static_cast<std::uint8_t>(bueno[40] ^ 1)), clave},
      {"etiqueta alterada", con(84, static_cast<std::uint8_t>(bueno[84] ^ 0x80)), clave},
      {"sal alterada", con(9, static_cast<std::uint8_t>(bueno[9] ^ 1)), clave},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escribir_bytes(ruta, c.bytes);
    auto r = kf::load(ruta, kPass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.texto);
  }
}

TEST(KeypairFile, ErroresDeEntradaSalida) {
  prueba::DirTemporal d;
  auto r = kf::load(d.ruta() / "no-existe", kPass);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), KeypairFileError::Tipo::Io);
  EXPECT_EQ(r.error().texto(), "io: " + kardo::io::IoError::from_errno(ENOENT).display());
  // A directory, and a FIFO (which must not block the load).
  auto r2 = kf::load(d.ruta(), kPass);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().tipo(), KeypairFileError::Tipo::Io);
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a load that opened
  // it that way would hang the test.
  ASSERT_EQ(::mkfifo((d.ruta() / "fifo").c_str(), 0600), 0);
  auto r3 = kf::load(d.ruta() / "fifo", kPass);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().tipo(), KeypairFileError::Tipo::Io);
  // Saving into a directory that does not exist.
  auto s = kf::save(semilla(1), d.ruta() / "no" / "k", kPass);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().tipo(), KeypairFileError::Tipo::Io);
}

TEST(KeypairFile, ReemplazaSinSeguirEnlaces) {
  prueba::DirTemporal d;
  auto ruta = d.ruta() / "keypair";
  auto victima = d.ruta() / "victima";
  prueba::escribir(victima, "no tocar");
  // Writing through this link would overwrite the target, so save() has to replace the name
  // itself.
  std::filesystem::create_symlink(victima, ruta);
  ASSERT_TRUE(kf::save(semilla(5), ruta, kPass));
  // The link itself was replaced by the key file; its old target is untouched.
  EXPECT_FALSE(std::filesystem::is_symlink(ruta));
  EXPECT_EQ(leer(victima), prueba::bytes("no tocar"));
  EXPECT_EQ(kf::load(ruta, kPass)->did(), semilla(5).did());

  // A second save replaces the first with a new salt, same length, other key pair.
  auto antes = leer(ruta);
  ASSERT_TRUE(kf::save(semilla(5), ruta, kPass));
  auto despues = leer(ruta);
  ASSERT_EQ(despues.size(), antes.size());
  // The same key pair and passphrase are saved twice, and the salt must still change.
  EXPECT_NE(std::vector<std::uint8_t>(antes.begin() + 9, antes.begin() + 25),
            std::vector<std::uint8_t>(despues.begin() + 9, despues.begin() + 25));
  // The nonce must be new as well, since GCM loses its protection when a key and nonce pair is
  // used twice.
  EXPECT_NE(std::vector<std::uint8_t>(antes.begin() + 25, antes.begin() + 37),
            std::vector<std::uint8_t>(despues.begin() + 25, despues.begin() + 37));
  ASSERT_TRUE(kf::save(semilla(6), ruta, kPass));
  EXPECT_EQ(kf::load(ruta, kPass)->did(), semilla(6).did());
  // Two entries: the key file and the link's old target. The saves left nothing else behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.ruta()), {}), 2);
}

// Runs `argv` with `entrada` on standard input and returns its standard output.
std::string ejecutar(std::vector<std::string> argv, const std::vector<std::uint8_t>& entrada) {
  // The first pipe feeds the child's standard input and the second brings back its standard
  // output.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    // execvp wants an array that ends in a null pointer. The pointers lead into argv, which lives
    // until the child is replaced.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The input is written whole before any output is read, which suits short input such as a
  // passphrase. Closing the pipe afterwards is what tells the child that its input has ended.
  if (::write(in[1], entrada.data(), entrada.size()) != static_cast<ssize_t>(entrada.size())) {}
  ::close(in[1]);
  // The reading ends when the child closes its output; that works because the parent closed its
  // own copy of the write end above.
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // Collects the child so that no zombie stays. Its status is not passed on, so a command that
  // failed shows only in its output, which the caller has to check.
  int st = 0;
  ::waitpid(pid, &st, 0);
  return s;
}

TEST(KeypairFile, SeAbreConHerramientasIndependientes) {
  if (!prueba::hay_comando("argon2")) GTEST_SKIP() << "argon2 no instalado";
  prueba::DirTemporal d;
  auto ruta = d.ruta() / "keypair";
  Keypair kp = semilla(0x5A);
  // The salt travels as a command-line argument, so it must hold no zero byte; a fresh
  // random salt has none with probability (255/256)^16, so a few saves always suffice.
  std::vector<std::uint8_t> img;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(kf::save(kp, ruta, kPass));
    img = leer(ruta);
    // find() returns the end of the range, offset 25, when the salt holds no zero byte.
    if (std::find(img.begin() + 9, img.begin() + 25, 0) == img.begin() + 25) break;
  }
  ASSERT_EQ(img.size(), 85u);
  std::string sal(img.begin() + 9, img.begin() + 25);
  ASSERT_EQ(sal.find('\0'), std::string::npos);

  // Argon2id with 2 passes, 19456 KiB of memory, one lane and 32 bytes of output, printed as hex.
  // These must equal the settings that save() uses, or the key differs and the tag check below
  // fails.
  std::string hex = ejecutar({"argon2", sal, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"}, kPass);
  ASSERT_GE(hex.size(), 64u) << hex;
  // 64 hex digits make the 32 bytes of an AES-256 key; what follows them, such as a line end, is
  // cut off.
  std::vector<std::uint8_t> clave = prueba::hex(hex.substr(0, 64));
  ASSERT_EQ(clave.size(), 32u);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  std::array<std::uint8_t, 48> claro{};
  int n = 0, fin = 0;
  // The order is fixed by OpenSSL: choose the cipher, set the nonce length, then give key and
  // nonce, and set the tag before the final call, which succeeds only if the tag matches. No
  // additional data is passed, so the tag vouches for the encrypted seed and not for the header.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, clave.data(), img.data() + 25) == 1 &&
            EVP_DecryptUpdate(ctx, claro.data(), &n, img.data() + 37, 32) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, img.data() + 69) == 1 &&
            EVP_DecryptFinal_ex(ctx, claro.data() + n, &fin) == 1;
  // Freed before the assertion, because a failing ASSERT returns at once.
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_TRUE(ok);
  ASSERT_EQ(n + fin, 32);
  corla_core::identity::Seed s{};
  std::copy(claro.begin(), claro.begin() + 32, s.begin());
  // The decrypted 32 bytes must be the seed itself, since they rebuild the same identity.
  EXPECT_EQ(Keypair::from_seed(s).did(), kp.did());
}

}  // namespace
