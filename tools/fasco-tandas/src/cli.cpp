#include "cli.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"
#include "format/linea.hpp"

namespace fasco_tandas {
namespace {

constexpr std::string_view USO =
    "uso: fasco-tandas append RAIZ --autor A --ts N [--mensaje M] [--id ID] [--etiqueta E]\n"
    "                    [--tocado RUTA:SIMBOLO:ACCION ...]\n"
    "     fasco-tandas list RAIZ\n";

std::string escapar(std::string_view s) { return format::escapar_campo(s); }

struct Uso {
  std::string problema;
};

// An empty ROOT is a usage error: it would name the current folder, which is never what
// `fasco-tandas list "$X"` with X unset meant.
std::optional<std::string> raiz_vacia(const std::string& raiz) {
  if (raiz.empty()) return "RAIZ vacía";
  return std::nullopt;
}

// The root must be an existing folder: the history belongs to a project there, and a
// missing one (a mistyped path) is neither an empty history nor a place to start one.
std::optional<std::string> raiz_invalida(const std::string& raiz) {
  std::error_code ec;
  const auto estado = std::filesystem::status(raiz, ec);
  if (estado.type() == std::filesystem::file_type::not_found) return fmt::format("no existe la raíz «{}»", raiz);
  if (ec) return fmt::format("no pude ver la raíz «{}»: {}", raiz, ec.message());
  if (!std::filesystem::is_directory(estado)) return fmt::format("la raíz «{}» no es una carpeta", raiz);
  return std::nullopt;
}

std::expected<std::uint64_t, Uso> parse_ts(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    return std::unexpected(Uso{fmt::format("--ts espera segundos Unix, no «{}»", s)});
  return v;
}

int append(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // args[0] = "append", args[1] = RAIZ
  fasco_core::Tanda t;
  std::optional<std::string> id, etiqueta;
  bool con_autor = false, con_ts = false;
  auto uso = [&](const std::string& problema) {
    err << "fasco-tandas: " << problema << "\n" << USO;
    return 2;
  };
  if (auto v = raiz_vacia(args[1])) return uso(*v);
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto valor = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--tocado") {
      const std::string* v = valor();
      if (!v) return uso("--tocado sin valor");
      // One or more values: every following argument up to the next option.
      for (;;) {
        auto s = parse_tocado(*v);
        if (!s) return uso(s.error());
        t.tocados.push_back(std::move(*s));
        if (i + 1 >= args.size() || args[i + 1].starts_with("--")) break;
        v = &args[++i];
      }
      continue;
    }
    const std::string* v = valor();
    if (!v) return uso(a + " sin valor");
    if (a == "--autor") {
      t.autor = *v;
      con_autor = true;
    } else if (a == "--mensaje") {
      t.mensaje = *v;
    } else if (a == "--ts") {
      auto ts = parse_ts(*v);
      if (!ts) return uso(ts.error().problema);
      t.ts = *ts;
      con_ts = true;
    } else if (a == "--id") {
      if (v->empty()) return uso("--id vacío");
      id = *v;
    } else if (a == "--etiqueta") {
      etiqueta = *v;
    } else {
      return uso("opción desconocida " + a);
    }
  }
  if (!con_autor) return uso("falta --autor");
  if (!con_ts) return uso("falta --ts");
  if (auto r = raiz_invalida(args[1])) {
    err << "fasco-tandas: " << *r << "\n";
    return 1;
  }
  if (auto v = t.validar(); !v) {
    err << "fasco-tandas: " << v.error() << "\n";
    return 1;
  }

  auto h = fasco_store::Historial::abrir(fasco_store::ruta_por_defecto(args[1]));
  if (!h) {
    err << "fasco-tandas: " << h.error() << "\n";
    return 1;
  }
  // The default id and label name the record's number, known only under the file's lock
  // (another writer may append between opening and appending).
  auto poner = [&](fasco_store::Entrada& e) {
    e.id = id ? *id : fmt::format("tanda-{}", e.numero);
    e.tanda.etiqueta = etiqueta ? *etiqueta : e.id;
  };
  // The viewer tells batches apart by id (it marks the card whose id is the newest batch's),
  // so an id the history already holds is refused rather than shown twice.
  if (auto r = h->agregar_por_numero(poner, std::move(t), fasco_store::IdRepetido::rechazar); !r) {
    err << "fasco-tandas: " << r.error() << "\n";
    return 1;
  }
  out << h->entradas.back().numero << '\t' << escapar(h->entradas.back().id) << '\n';
  if (h->recortados > 0) out << "# recortados: " << h->recortados << '\n';
  return 0;
}

int list(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "fasco-tandas: list lleva solo la raíz\n" << USO;
    return 2;
  }
  if (auto v = raiz_vacia(args[1])) {
    err << "fasco-tandas: " << *v << "\n" << USO;
    return 2;
  }
  if (auto r = raiz_invalida(args[1])) {
    err << "fasco-tandas: " << *r << "\n";
    return 1;
  }
  auto h = fasco_store::Historial::abrir(fasco_store::ruta_por_defecto(args[1]));
  if (!h) {
    err << "fasco-tandas: " << h.error() << "\n";
    return 1;
  }
  for (const auto& e : h->entradas) out << linea_de_entrada(e.numero, e.id, e.tanda) << '\n';
  out << "# " << h->ruta.string() << fasco_store::nota_de_lectura(*h) << '\n';
  out << "# recortados: " << h->recortados << '\n';
  if (h->averia)
    out << "# averia: byte " << h->averia->posicion << ", " << h->averia->bytes << " bytes sin leer\n";
  return 0;
}

}  // namespace

std::expected<fasco_core::SimboloTocado, std::string> parse_tocado(std::string_view s) {
  auto primero = s.find(':');
  auto ultimo = s.rfind(':');
  if (primero == std::string_view::npos || primero == ultimo)
    return std::unexpected(fmt::format("--tocado espera RUTA:SIMBOLO:ACCION, no «{}»", s));
  fasco_core::SimboloTocado t{std::string(s.substr(0, primero)),
                              std::string(s.substr(primero + 1, ultimo - primero - 1)),
                              std::string(s.substr(ultimo + 1))};
  if (t.ruta.empty() || t.accion.empty())
    return std::unexpected(fmt::format("--tocado necesita ruta y acción: «{}»", s));
  return t;
}

std::string linea_de_entrada(std::uint64_t numero, std::string_view id, const fasco_core::Tanda& t) {
  std::string tocados;
  for (const auto& s : t.tocados) {
    if (!tocados.empty()) tocados.push_back(' ');
    tocados += escapar(s.ruta + ":" + s.simbolo + ":" + s.accion);
  }
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}", numero, escapar(id), t.ts, escapar(t.autor),
                     escapar(t.linea_humana()), tocados);
}

int ejecutar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() >= 2 && args[0] == "append") return append(args, out, err);
  if (args.size() >= 2 && args[0] == "list") return list(args, out, err);
  err << USO;
  return 2;
}

}  // namespace fasco_tandas
