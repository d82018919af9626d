// simbra-icon: writes the icon of a file or folder name as SVG, or prints a stored
// canvas document as text.
//
//   simbra-icon NAME --out F.svg [--carpeta] [--derivado] [--emblema E] [--px N]
//   simbra-icon --lienzo OBJECT_FILE
//
// Icons use the generative theme on the palette of the "Dark" window theme; --derivado
// gives the icon derived from the name's hash instead; --emblema adds eslabon, marca,
// estrellado or rama. OBJECT_FILE holds one encoded object whose data is a canvas
// document. Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bercal_core/lienzo.hpp"
#include "format/archivo.hpp"
#include "simbra_iconos/generativo.hpp"

namespace {

constexpr const char* kUso =
    "usage: simbra-icon NAME --out F.svg [--carpeta] [--derivado] [--emblema E] [--px N]\n"
    "       simbra-icon --lienzo OBJECT_FILE\n";

int uso() {
  std::fputs(kUso, stderr);
  return 2;
}

// Background, neutral and accent of the "Dark" window theme; the palette reads no other.
simbra_iconos::ColoresTema tema_oscuro() {
  auto c = [](float r, float g, float b) { return std::array<float, 4>{r / 255, g / 255, b / 255, 1}; };
  simbra_iconos::ColoresTema t{};
  t[0] = c(14, 16, 22);
  t[10] = c(140, 152, 170);
  t[15] = c(110, 140, 220);
  return t;
}

std::string hex(const std::uint8_t* b, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

int volcar_lienzo(const char* ruta) {
  // A regular file only, read up to the size it has: a device or a FIFO named by mistake
  // would never end or never start.
  std::string leido;
  int err = 0;
  if (format::archivo::leer_todo(ruta, leido, err) != format::archivo::Lectura::Ok) {
    std::fprintf(stderr, "simbra-icon: cannot read %s: %s\n", ruta,
                 format::archivo::texto_de_lectura(err).c_str());
    return 1;
  }
  codec::Bytes bytes(leido.begin(), leido.end());
  auto objeto = format::tipos::Objeto::deserializar(bytes);
  if (!objeto) {
    std::fprintf(stderr, "simbra-icon: not an object: %s\n", std::string(format::texto(objeto.error())).c_str());
    return 1;
  }
  auto lienzo = bercal_core::lienzo::lienzo_desde_objeto(*objeto);
  if (!lienzo) {
    std::fprintf(stderr, "simbra-icon: %s\n", lienzo.error().texto().c_str());
    return 1;
  }
  auto huella = lienzo->huella();
  std::printf("lienzo %s valor_a=%u valor_b=%u capas=%zu enlaces=%zu\n", hex(huella.data(), 32).c_str(),
              lienzo->valor_a, lienzo->valor_b, lienzo->capas.size(), objeto->enlaces.size());
  for (std::size_t i = 0; i < lienzo->capas.size(); ++i) {
    const auto& c = lienzo->capas[i];
    static const char* kClases[] = {"raster", "grupo", "ajuste", "texto", "vector"};
    static const char* kOrigenes[] = {"propia", "derivada", "compuesta"};
    const auto* fr = c.origen.frescura();
    std::printf("%zu %s %s %s%s opacidad=%g hash=%s", i, hex(c.id.data(), 16).c_str(), kClases[c.clase.v.index()],
                kOrigenes[c.origen.v.index()],
                fr == nullptr ? "" : (*fr == bercal_core::capa::Frescura::Fresca ? " fresca" : " stale"),
                static_cast<double>(c.opacidad), hex(c.hash.data(), 32).c_str());
    if (c.padre) std::printf(" padre=%s", hex(c.padre->data(), 16).c_str());
    std::string nombre;
    for (char ch : c.nombre) nombre += (static_cast<unsigned char>(ch) < 0x20) ? '?' : ch;
    std::printf(" nombre=\"%s\"\n", nombre.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--lienzo") return volcar_lienzo(argv[2]);
  std::string nombre, salida, emblema;
  bool es_carpeta = false, derivado = false, con_nombre = false;
  unsigned px = 96;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      salida = args[++i];
    } else if (args[i] == "--emblema" && i + 1 < args.size()) {
      emblema = args[++i];
    } else if (args[i] == "--px" && i + 1 < args.size()) {
      // The whole argument is the number: "12abc" or one past the type's range is no size.
      std::string_view v = args[++i];
      auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), px);
      if (ec != std::errc() || fin != v.data() + v.size() || px == 0 || px > 4096) return uso();
    } else if (args[i] == "--carpeta") {
      es_carpeta = true;
    } else if (args[i] == "--derivado") {
      derivado = true;
    } else if (!con_nombre && !args[i].starts_with("--")) {
      nombre = args[i];
      con_nombre = true;
    } else {
      return uso();
    }
  }
  if (!con_nombre || salida.empty()) return uso();

  bercal_icon_core::IconSpec spec;
  if (derivado) {
    spec = bercal_icon_core::derivar_spec(nombre);
  } else {
    auto g = simbra_iconos::Generativo::from_theme(tema_oscuro());
    spec = g.spec(simbra_iconos::tipo_por_nombre(nombre, es_carpeta), nombre);
  }
  if (!emblema.empty()) {
    using simbra_iconos::Emblema;
    Emblema e;
    if (emblema == "eslabon") {
      e = Emblema::Eslabon;
    } else if (emblema == "marca") {
      e = Emblema::Marca;
    } else if (emblema == "estrellado") {
      e = Emblema::Estrellado;
    } else if (emblema == "rama") {
      e = Emblema::Rama;
    } else {
      return uso();
    }
    for (auto& c : simbra_iconos::emblema_capas(e)) spec.capas.push_back(std::move(c));
  }
  std::ofstream out(salida, std::ios::binary | std::ios::trunc);
  out << bercal_icon_core::a_svg(spec, px);
  out.close();
  if (!out) {
    std::fprintf(stderr, "simbra-icon: cannot write %s\n", salida.c_str());
    return 1;
  }
  return 0;
}
