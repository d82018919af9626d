#include "ovido_core/ruta.hpp"

#include <algorithm>
#include <array>

namespace ovido_core::ruta {
namespace {
constexpr std::array<std::string_view, 6> kCuadrantes = {"00_tripal", "01_bolir", "02_hacel",
                                                         "03_fondel", "shared",   "web"};
constexpr std::array<std::string_view, 4> kMarcas = {"src", "tests", "benches", "examples"};
constexpr std::string_view kRaiz = "(raíz)";
constexpr std::string_view kSueltos = "(sueltos)";
constexpr std::string_view kSinCrate = "(sin crate)";

bool es_de(std::string_view s, const auto& lista) {
  return std::find(lista.begin(), lista.end(), s) != lista.end();
}

std::string unir(const std::vector<std::string_view>& s, std::size_t a, std::size_t b) {
  std::string out;
  for (std::size_t i = a; i < b; ++i) {
    if (i > a) out += '/';
    out += s[i];
  }
  return out;
}

std::string concat(std::string_view a, std::string_view sep, std::string_view b) {
  std::string out;
  out.reserve(a.size() + sep.size() + b.size());
  out.append(a).append(sep).append(b);
  return out;
}
}  // namespace

std::vector<Eslabon> cadena(std::string_view ruta, std::string_view simbolo) {
  // Leading "./" and "/" are stripped in any interleaving, so that every path made only
  // of them (".//./" as well as "./") is empty; then trailing "/".
  std::string_view t = ruta;
  for (;;) {
    if (t.starts_with("./")) t.remove_prefix(2);
    else if (t.starts_with('/')) t.remove_prefix(1);
    else break;
  }
  while (t.ends_with('/')) t.remove_suffix(1);

  std::vector<std::string_view> s;
  for (std::size_t i = 0; i <= t.size();) {
    std::size_t j = t.find('/', i);
    if (j == std::string_view::npos) j = t.size();
    if (j > i) s.push_back(t.substr(i, j - i));
    i = j + 1;
  }
  const std::size_t n = s.size();
  if (n == 0) return {};

  std::string_view cuadrante;
  std::string_view dominio;
  std::size_t L = 0;
  if (es_de(s[0], kCuadrantes)) {
    cuadrante = s[0];
    dominio = n >= 2 ? s[1] : kSueltos;
    L = n >= 2 ? 2 : 1;
  } else {
    cuadrante = kRaiz;
    dominio = n >= 2 ? s[0] : kSueltos;
    L = n >= 2 ? 1 : 0;
  }

  std::vector<Eslabon> out;
  out.reserve(simbolo.empty() ? 4 : 5);
  out.push_back({std::string(cuadrante), std::string(cuadrante), nivel::Nivel::Cuadrante});
  std::string clave_dominio = concat(cuadrante, "/", dominio);
  out.push_back({clave_dominio, std::string(dominio), nivel::Nivel::Dominio});

  std::size_t marca = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (es_de(s[i], kMarcas)) {
      marca = i;
      break;
    }
  }
  const std::size_t tope = L >= 1 ? L - 1 : 0;
  std::string nombre_archivo;
  if (marca < n && marca > tope) {
    out.push_back({unir(s, 0, marca), std::string(s[marca - 1]), nivel::Nivel::Crate});
    nombre_archivo = unir(s, marca, n);
  } else {
    out.push_back({concat(clave_dominio, "/", kSinCrate), std::string(kSinCrate),
                   nivel::Nivel::Crate});
    nombre_archivo = unir(s, std::min(n - 1, L), n);
  }
  out.push_back({std::string(t), std::move(nombre_archivo), nivel::Nivel::Archivo});
  if (!simbolo.empty()) {
    out.push_back({concat(t, "::", simbolo), std::string(simbolo), nivel::Nivel::Simbolo});
  }
  return out;
}

}  // namespace ovido_core::ruta
