#include "ovido_core/ruta.hpp"

#include "ruta_clave.hpp"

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

// The shape of a normalised path: what every link of its chain is made of.
struct Forma {
  std::string_view t;                  // the normalised path (file key)
  std::vector<std::string_view> s;     // its non-empty segments
  std::string_view cuadrante;
  std::string_view dominio;
  std::size_t L = 0;                   // first segment below the domain
  bool con_crate = false;              // a crate marker below the domain
  std::size_t marca = 0;               // index of that marker
};

// False when the path has no segment.
bool analizar(std::string_view ruta, Forma& f) {
  // Leading "./" and "/" are stripped in any interleaving, so that every path made only
  // of them (".//./" as well as "./") is empty; then trailing "/".
  std::string_view t = ruta;
  for (;;) {
    if (t.starts_with("./")) t.remove_prefix(2);
    else if (t.starts_with('/')) t.remove_prefix(1);
    else break;
  }
  while (t.ends_with('/')) t.remove_suffix(1);
  f.t = t;
  f.s.clear();
  for (std::size_t i = 0; i <= t.size();) {
    std::size_t j = t.find('/', i);
    if (j == std::string_view::npos) j = t.size();
    if (j > i) f.s.push_back(t.substr(i, j - i));
    i = j + 1;
  }
  const std::size_t n = f.s.size();
  if (n == 0) return false;
  if (es_de(f.s[0], kCuadrantes)) {
    f.cuadrante = f.s[0];
    f.dominio = n >= 2 ? f.s[1] : kSueltos;
    f.L = n >= 2 ? 2 : 1;
  } else {
    f.cuadrante = kRaiz;
    f.dominio = n >= 2 ? f.s[0] : kSueltos;
    f.L = n >= 2 ? 1 : 0;
  }
  // Only the first marker counts; one at or above the domain segment means no crate.
  f.con_crate = false;
  const std::size_t tope = f.L >= 1 ? f.L - 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (es_de(f.s[i], kMarcas)) {
      f.con_crate = i > tope;
      f.marca = i;
      break;
    }
  }
  return true;
}

std::string clave_dominio(const Forma& f) { return concat(f.cuadrante, "/", f.dominio); }

std::string clave_crate(const Forma& f) {
  if (f.con_crate) return unir(f.s, 0, f.marca);
  return concat(clave_dominio(f), "/", kSinCrate);
}
}  // namespace

std::vector<Eslabon> cadena(std::string_view ruta, std::string_view simbolo) {
  Forma f;
  if (!analizar(ruta, f)) return {};
  const std::size_t n = f.s.size();
  std::vector<Eslabon> out;
  out.reserve(simbolo.empty() ? 4 : 5);
  out.push_back({std::string(f.cuadrante), std::string(f.cuadrante), nivel::Nivel::Cuadrante});
  out.push_back({clave_dominio(f), std::string(f.dominio), nivel::Nivel::Dominio});
  if (f.con_crate) {
    out.push_back({clave_crate(f), std::string(f.s[f.marca - 1]), nivel::Nivel::Crate});
    out.push_back({std::string(f.t), unir(f.s, f.marca, n), nivel::Nivel::Archivo});
  } else {
    out.push_back({clave_crate(f), std::string(kSinCrate), nivel::Nivel::Crate});
    out.push_back({std::string(f.t), unir(f.s, std::min(n - 1, f.L), n), nivel::Nivel::Archivo});
  }
  if (!simbolo.empty()) {
    out.push_back({concat(f.t, "::", simbolo), std::string(simbolo), nivel::Nivel::Simbolo});
  }
  return out;
}

void claves_de(std::string_view ruta, std::string_view simbolo, Claves& out) {
  if (!out.analizada_ || ruta != out.ruta_) {
    thread_local Forma f;
    out.analizada_ = false;
    out.ruta_.assign(ruta);
    out.n_ruta_ = 0;
    // Analysed from the copy, so that the names may be views into it.
    if (analizar(out.ruta_, f)) {
      const std::size_t n = f.s.size();
      out.k[0].assign(f.cuadrante);
      out.nombre[0] = f.cuadrante;
      out.k[1].assign(f.cuadrante).append("/").append(f.dominio);
      out.nombre[1] = f.dominio;
      std::size_t desde = 0;  // first segment of the file link's name
      if (f.con_crate) {
        out.k[2].clear();
        for (std::size_t i = 0; i < f.marca; ++i) {
          if (i > 0) out.k[2] += '/';
          out.k[2] += f.s[i];
        }
        out.nombre[2] = f.s[f.marca - 1];
        desde = f.marca;
      } else {
        out.k[2].assign(out.k[1]).append("/").append(kSinCrate);
        out.nombre[2] = kSinCrate;
        desde = std::min(n - 1, f.L);
      }
      out.k[3].assign(f.t);
      // The segments from `desde` on joined by single slashes: a slice of the path unless
      // it holds a doubled slash.
      const char* ini = f.s[desde].data();
      const char* fin = f.s[n - 1].data() + f.s[n - 1].size();
      const std::string_view tramo(ini, static_cast<std::size_t>(fin - ini));
      if (tramo.size() == [&] {
            std::size_t largo = n - desde - 1;
            for (std::size_t i = desde; i < n; ++i) largo += f.s[i].size();
            return largo;
          }()) {
        out.nombre[3] = tramo;
      } else {
        out.nombre_archivo_ = unir(f.s, desde, n);
        out.nombre[3] = out.nombre_archivo_;
      }
      out.n_ruta_ = 4;
    }
    out.analizada_ = true;
  }
  out.n = out.n_ruta_;
  if (out.n == 4 && !simbolo.empty()) {
    out.k[4].assign(out.k[3]).append("::").append(simbolo);
    out.nombre[4] = simbolo;
    out.n = 5;
  }
}

std::optional<std::string> clave_en(std::string_view ruta, std::string_view simbolo, nivel::Nivel n) {
  thread_local Forma f;  // keeps the segment buffer between calls
  if (!analizar(ruta, f)) return std::nullopt;
  switch (n) {
    case nivel::Nivel::Cuadrante: return std::string(f.cuadrante);
    case nivel::Nivel::Dominio: return clave_dominio(f);
    case nivel::Nivel::Crate: return clave_crate(f);
    case nivel::Nivel::Archivo: return std::string(f.t);
    case nivel::Nivel::Simbolo:
      if (simbolo.empty()) return std::nullopt;
      return concat(f.t, "::", simbolo);
  }
  return std::nullopt;
}

}  // namespace ovido_core::ruta
