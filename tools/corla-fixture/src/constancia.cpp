// The record import-git keeps of what it left in a working folder, so that a later
// import into the same folder knows those files as its own. The record is the folder's
// listing (every entry but the names versioning skips, at any depth: kind, path and the
// BLAKE3 of a file's bytes or a link's target), taken when the import ended; a folder is
// the import's own only while its listing is that record byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "corla_vista/base.hpp"
#include "format/archivo.hpp"
#include "format/blake3.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace fs = std::filesystem;

namespace {

// A record larger than this is not one import-git wrote.
constexpr std::uint64_t kTopeConstancia = std::uint64_t{1} << 30;

constexpr std::string_view kCabecera = "corla-fixture import-git 1\n";

// The BLAKE3 of the regular file `p`'s bytes, read without following a link.
std::expected<std::string, std::string> digesto_de_archivo(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected("io: " + std::string(std::strerror(errno)) + ": " + p.string());
  format::blake3::Hasher h;
  char b[65536];
  for (;;) {
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected("io: " + std::string(std::strerror(e)) + ": " + p.string());
    }
    if (n == 0) break;
    h.update(std::string_view(b, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return format::blake3::hex(h.finalize());
}

}  // namespace

std::expected<std::string, std::string> listado_de_trabajo(const fs::path& dir) {
  std::string out(kCabecera);
  out += "trabajo\t" + campo(dir.string()) + "\n";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  // Sorted by path so that equal folders list equally whatever order the directory gives.
  std::map<std::string, std::string> lineas;
  auto it = fs::recursive_directory_iterator(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (corla_vista::base::excluir(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    const auto st = it->symlink_status(ec);
    if (ec) break;
    std::string linea;
    if (fs::is_symlink(st)) {
      const fs::path destino = fs::read_symlink(it->path(), ec);
      if (ec) break;
      linea = "enlace\t" + campo(rel) + "\t" + campo(destino.string());
    } else if (fs::is_directory(st)) {
      linea = "dir\t" + campo(rel);
    } else if (fs::is_regular_file(st)) {
      auto d = digesto_de_archivo(it->path());
      if (!d) return std::unexpected(d.error());
      linea = "archivo\t" + campo(rel) + "\t" + *d;
    } else {
      linea = "otro\t" + campo(rel);
    }
    lineas.emplace(rel, std::move(linea));
  }
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
  for (const auto& [rel, l] : lineas) out += l + "\n";
  return out;
}

fs::path ruta_constancia(const fs::path& repo_dir, const fs::path& trabajo) {
  return repo_dir / "import-git" / format::blake3::hex(format::blake3::hash(trabajo.string())).substr(0, 32);
}

std::expected<bool, std::string> es_de_import(const fs::path& constancia, const fs::path& trabajo) {
  std::string guardada;
  int err = 0;
  // Absent, unreadable or not a file: no record, so nothing there is known as ours.
  if (format::archivo::leer_todo(constancia, guardada, err, {kTopeConstancia, true}) != format::archivo::Lectura::Ok)
    return false;
  auto actual = listado_de_trabajo(trabajo);
  if (!actual) return std::unexpected(actual.error());
  return guardada == *actual;
}

std::expected<void, std::string> olvidar_constancia(const fs::path& constancia) {
  if (auto b = format::archivo::borrar_si_existe(constancia); !b)
    return std::unexpected("io: " + format::archivo::texto_de_lectura(b.error()) + ": " + constancia.string());
  return {};
}

std::expected<void, std::string> guardar_constancia(const fs::path& constancia, const fs::path& trabajo) {
  auto l = listado_de_trabajo(trabajo);
  if (!l) return std::unexpected(l.error());
  std::error_code ec;
  fs::create_directories(constancia.parent_path(), ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + constancia.parent_path().string());
  fs::path tmp = constancia;
  tmp += ".tmp";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(l->data()), l->size());
  if (auto r = format::archivo::reemplazar_atomico(constancia, tmp, bytes, 0644); !r)
    return std::unexpected("io: " + format::archivo::texto_de_lectura(r.error()) + ": " + constancia.string());
  return {};
}

}  // namespace corla_fixture::interno
