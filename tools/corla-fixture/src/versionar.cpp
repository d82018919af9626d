/*
 * Commits the working directory and turns the outcome into text and an exit code, and makes
 * signatures on a second thread. `versionar` calls the library; a failure goes through
 * `informar_versionado`, which words a full disk plainly, and a success through
 * `contar_versionado` and then the warnings on names that are not UTF-8. `FirmaAparte` passes one
 * id to its thread and one signature back under a single mutex and condition, so each `firmar`
 * must be followed by an `esperar` before the next.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/error.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

// Tells whether `dir` holds entries other than the excluded ones. A missing folder counts as
// empty; `symlink_status` does not follow links, so a link leading nowhere does exist here and
// ends in the error below.
std::expected<bool, std::string> tiene_ajenos(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return false;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (!corla_vista::base::excluir(it->path().filename().string())) return true;
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
  return false;
}

namespace {

// `bytes` as printable text: valid UTF-8 as it is, every other byte as \xNN (after
// `campo`, whose own escapes double a backslash, so the two never read alike).
std::string con_escapes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Length promised by the first byte, 0 for a continuation byte. The whole sequence is then
    // checked: C3 A9 is copied, while E9 followed by "a" gives "\xe9" and moves one byte on, so
    // the "a" is still read as itself.
    const std::size_t largo = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (largo && i + largo <= bytes.size() && codec::utf8_valido(bytes.substr(i, largo))) {
      out.append(bytes.substr(i, largo));
      i += largo;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
    ++i;
  }
  return out;
}

}  // namespace

std::string avisos_no_utf8(std::string_view donde, const std::vector<std::string>& nombres,
                           const std::vector<std::string>& destinos) {
  std::string t;
  for (const auto& r : nombres)
    t += "aviso: " + std::string(donde) + "el nombre " + con_escapes(campo(r)) +
         " no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos\n";
  for (const auto& r : destinos)
    t += "aviso: " + std::string(donde) + "el destino del enlace " + con_escapes(campo(r)) +
         " no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos\n";
  return t;
}

std::string texto_claro(std::string_view texto) {
  // The engine's words for its own I/O failure, then the OS error code in either form the
  // engine shows it: "(os error N)" as such, "Os { code: N," once copied (at any depth).
  constexpr std::string_view kMotor = "kardo: IO error: ";
  const std::size_t motor = texto.find(kMotor);
  // Without the engine's marker the text goes back unchanged, so an OS code quoted elsewhere is
  // not taken for a full disk.
  if (motor == std::string_view::npos) return std::string(texto);
  const std::string_view resto = texto.substr(motor + kMotor.size());
  for (const int codigo : {ENOSPC, EDQUOT}) {
    const std::string n = std::to_string(codigo);
    if (resto.find("(os error " + n + ")") == std::string_view::npos &&
        resto.find("Os { code: " + n + ",") == std::string_view::npos)
      continue;
    // What stood before the marker is kept as context; the engine's own words are replaced.
    return std::string(texto.substr(0, motor)) + "no hay lugar en el disco para escribir la base de datos del "
           "repositorio (" + std::strerror(codigo) + "); liberá espacio y volvé a intentar";
  }
  return std::string(texto);
}

// Exit code 1 is kept for unresolved conflicts; other failures give 3.
int informar_versionado(Contexto& cx, const corla_vista::error::VistaError& e) {
  cx.err << texto_claro(e.texto()) << "\n";
  return e.tipo() == corla_vista::error::VistaError::Tipo::ConflictosSinResolver ? 1 : 3;
}

// With `sin_asentar` the commit line is appended there for the caller and not printed; the
// warnings go to `err` either way.
void contar_versionado(Contexto& cx, const corla_vista::commit::Versionado& v, std::string* sin_asentar) {
  using corla_vista::base::hex32;
  for (const auto& r : v.repositorios_omitidos)
    cx.err << "aviso: " << campo(r) << " es otro repositorio (con su archivo de clave): no se versiona\n";
  std::string linea = "commit " + hex32(v.id) + " " + campo(v.rama) + " " + hex32(v.arbol) + " " +
                      std::to_string(v.padres) + "\n";
  if (sin_asentar) sin_asentar->append(linea);
  else cx.out << linea;
}

int versionar(Contexto& cx, std::string_view mensaje, std::uint64_t t, bool asentar,
              const corla_vista::commit::Incremental* incremental, format::cable::Hash* id) {
  // A missing key pair is a mistake of the calling code, not of the user, so it aborts instead of
  // returning a code.
  if (!cx.kp) {
    std::fprintf(stderr, "corla-fixture: versionar: sin par de claves\n");
    std::abort();
  }
  auto v = corla_vista::commit::versionar(cx.repo, *cx.kp, cx.trabajo, mensaje, [t] { return t; }, asentar,
                                          incremental);
  if (!v) return informar_versionado(cx, v.error());
  if (id) *id = v->id;
  contar_versionado(cx, *v);
  // Sorted so the warnings come out in the same order from run to run.
  std::ranges::sort(v->nombres_no_utf8);
  std::ranges::sort(v->destinos_no_utf8);
  cx.err << avisos_no_utf8("", v->nombres_no_utf8, v->destinos_no_utf8);
  return 0;
}

// ---- signing aside ----

FirmaAparte::FirmaAparte(const corla_core::identity::Keypair& kp)
    : kp_(kp), hilo_([this](std::stop_token parar) { bucle(parar); }) {}

// The stop wakes the waiting thread, and the join keeps the members alive until a signature under
// way is finished.
FirmaAparte::~FirmaAparte() {
  hilo_.request_stop();
  hilo_.join();
}

// `en_curso_` stays set until `esperar` takes the result, so a second request before that aborts
// instead of overwriting the first.
void FirmaAparte::firmar(const format::cable::Hash& id) {
  {
    std::lock_guard l(m_);
    if (en_curso_) {
      std::fprintf(stderr, "corla-fixture: FirmaAparte::firmar: la firma anterior sin tomar\n");
      std::abort();
    }
    en_curso_ = true;
    pedido_ = id;
  }
  cambio_.notify_all();
}

corla_core::identity::Signature FirmaAparte::esperar() {
  std::unique_lock l(m_);
  if (!en_curso_) {
    std::fprintf(stderr, "corla-fixture: FirmaAparte::esperar: ninguna firma pedida\n");
    std::abort();
  }
  cambio_.wait(l, [&] { return hecha_.has_value(); });
  // Copied out and cleared under the lock, so the next request starts with no old result that
  // could end its wait early.
  const auto firma = *hecha_;
  hecha_.reset();
  en_curso_ = false;
  return firma;
}

void FirmaAparte::bucle(std::stop_token parar) {
  std::unique_lock l(m_);
  // A stop ends the thread only between signatures: one asked for is always made.
  while (cambio_.wait(l, parar, [&] { return pedido_.has_value(); })) {
    // The request is taken and cleared before signing, so it is not signed twice; the lock is
    // released meanwhile, so `esperar` can begin its wait.
    const format::cable::Hash id = *pedido_;
    pedido_.reset();
    l.unlock();
    const auto firma = kp_.sign(id);
    l.lock();
    hecha_ = firma;
    cambio_.notify_all();
  }
}

}  // namespace corla_fixture::interno
