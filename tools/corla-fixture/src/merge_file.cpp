// merge-file: the structural three-way merge of one source file, printed with labelled
// conflict blocks.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "corla_merge/texto.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace {

std::optional<corla_core::parse::Dialect> dialecto_de(std::string_view nombre) {
  std::string n(nombre);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto d : corla_core::parse::kDialectos) {
    std::string propio(corla_core::parse::nombre(d));
    for (char& c : propio)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (n == propio) return d;
  }
  return corla_core::parse::detect_by_extension(n);
}

// A side's bytes. A pipe (as `<(git show :2:f)` gives) is read to its end; anything else
// only up to the size it reports, as git's merge-file reads: /dev/null and /dev/zero are
// empty sides, never a read without end. A folder holds no text.
std::optional<std::string> leer_archivo(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) {
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return std::move(s).str();
  }
  std::string s(static_cast<std::size_t>(st.st_size), '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  if (f.bad()) return std::nullopt;
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

}  // namespace

int merge_file(std::span<const std::string> archivos, const std::optional<std::string>& dialecto,
               const std::optional<std::string>& rotulos, std::ostream& out, std::ostream& err) {
  const char* uso = "uso: merge-file --dialect LANG BASE LEFT RIGHT [--labels izquierda,base,derecha]\n";
  if (archivos.size() != 3 || !dialecto) {
    err << uso;
    return 2;
  }
  auto d = dialecto_de(*dialecto);
  if (!d) {
    err << "uso: dialecto desconocido: " << *dialecto << "\n";
    return 2;
  }
  corla_merge::Rotulos r;
  if (rotulos) {
    std::vector<std::string> partes(1);
    for (char c : *rotulos) {
      if (c == ',') partes.emplace_back();
      else partes.back().push_back(c);
    }
    if (partes.size() != 3) {
      err << "uso: --labels necesita tres rótulos separados por comas\n";
      return 2;
    }
    r = {partes[0], partes[1], partes[2]};
  }
  std::string textos[3];
  for (int i = 0; i < 3; ++i) {
    auto t = leer_archivo(archivos[static_cast<std::size_t>(i)]);
    if (!t) {
      err << "io: no se pudo leer " << archivos[static_cast<std::size_t>(i)] << "\n";
      return 3;
    }
    textos[i] = std::move(*t);
  }
  auto res = corla_merge::merge_texto_con_rotulos(*d, textos[0], textos[1], textos[2], r);
  if (!res) {
    err << corla_core::parse::texto(res.error()) << "\n";
    return 3;
  }
  out << res->texto_con_marcas;
  if (res->sintaxis_rota) err << "merge-file: la fusión limpia no se analiza; se informa como conflicto\n";
  return res->conflictos.empty() ? 0 : 1;
}

}  // namespace corla_fixture::interno
