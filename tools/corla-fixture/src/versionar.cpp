#include <cstdio>
#include <cstdlib>

#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

std::expected<bool, std::string> tiene_ajenos(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return false;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (!corla_vista::base::excluir(it->path().filename().string())) return true;
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
  return false;
}

int versionar(Contexto& cx, std::string_view mensaje, std::uint64_t t, bool asentar,
              const corla_vista::commit::Incremental* incremental, format::cable::Hash* id) {
  if (!cx.kp) {
    std::fprintf(stderr, "corla-fixture: versionar: sin par de claves\n");
    std::abort();
  }
  auto v = corla_vista::commit::versionar(cx.repo, *cx.kp, cx.trabajo, mensaje, [t] { return t; }, asentar,
                                          incremental);
  if (!v) {
    cx.err << v.error().texto() << "\n";
    return v.error().tipo() == corla_vista::error::VistaError::Tipo::ConflictosSinResolver ? 1 : 3;
  }
  if (id) *id = v->id;
  using corla_vista::base::hex32;
  for (const auto& r : v->repositorios_omitidos)
    cx.err << "aviso: " << campo(r) << " es otro repositorio (con su archivo de clave): no se versiona\n";
  cx.out << "commit " << hex32(v->id) << " " << campo(v->rama) << " " << hex32(v->arbol) << " " << v->padres << "\n";
  return 0;
}

}  // namespace corla_fixture::interno
