// Reading one layer file as a record (SabroConfig::load_layer): strict JSON text, then
// a walk over the text that checks what the value alone cannot show (a record key
// given twice in one object) together with every member's type, so a failure is
// reported with a byte position; then the record reader.
//
// Sections: schema tables, text walk, load_layer.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivo.hpp"
#include "parse.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/json.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

using nlohmann::json;

namespace {

// ---- schema tables ------------------------------------------------------------------

enum class Tipo : std::uint8_t {
  Texto, Booleano, BoolOpcional, U8, U32, U64, ListaTextos, ListaU64, MapaBool, MapaTexto,
  ListaIas, Seccion,
};

struct Seccion;

struct Campo {
  std::string_view clave;
  Tipo tipo;
  const Seccion* seccion = nullptr;
};

struct Seccion {
  std::string_view nombre;         // "struct X", named in every failure inside it
  std::span<const Campo> campos;   // declaration order (the positional form)
  bool solo_objeto;                // NamedLlm has no positional form
};

constexpr Campo kCamposLlm[] = {
    {"backend", Tipo::Texto}, {"model", Tipo::Texto},   {"api_key", Tipo::Texto},
    {"endpoint", Tipo::Texto}, {"alcance", Tipo::Texto},
};
constexpr Seccion kLlm{"struct LlmSettings", kCamposLlm, false};

constexpr Campo kCamposNamed[] = {
    {"nombre", Tipo::Texto},  {"backend", Tipo::Texto},  {"model", Tipo::Texto},
    {"api_key", Tipo::Texto}, {"endpoint", Tipo::Texto}, {"alcance", Tipo::Texto},
};
constexpr Seccion kNamed{"struct NamedLlm", kCamposNamed, true};

constexpr Campo kCamposSemantic[] = {
    {"enabled", Tipo::Booleano}, {"socket", Tipo::Texto}, {"dim", Tipo::U64}};
constexpr Seccion kSemantic{"struct SemanticSettings",
                            kCamposSemantic, false};

constexpr Campo kCamposVoz[] = {
    {"stt", Tipo::Texto},     {"tts", Tipo::Texto},          {"llamado", Tipo::Texto},
    {"wake", Tipo::Booleano}, {"manos_libres", Tipo::Booleano},
};
constexpr Seccion kVoz{"struct VozSettings", kCamposVoz, false};

constexpr Campo kCamposAi[] = {
    {"llm", Tipo::Seccion, &kLlm},
    {"principal_nombre", Tipo::Texto},
    {"ias", Tipo::ListaIas, &kNamed},
    {"por_rol", Tipo::MapaTexto},
    {"por_app", Tipo::MapaTexto},
    {"semantic", Tipo::Seccion, &kSemantic},
    {"voz", Tipo::Seccion, &kVoz},
};
constexpr Seccion kAi{"struct AiConfig", kCamposAi, false};

constexpr Campo kCamposCuota[] = {{"certificador_bin", Tipo::Texto}, {"historias", Tipo::U64}};
constexpr Seccion kCuota{"struct CuotaSettings", kCamposCuota, false};

constexpr Campo kCamposEntrada[] = {{"rueda_raton", Tipo::Texto}, {"rueda_touchpad", Tipo::Texto}};
constexpr Seccion kEntrada{"struct EntradaConfig", kCamposEntrada,
                           false};

constexpr Campo kCamposOrvel[] = {{"reactiva", Tipo::Booleano}, {"titila_idle", Tipo::Booleano}};
constexpr Seccion kOrvel{"struct OrvelSettings", kCamposOrvel, false};

constexpr Campo kCamposAgente[] = {
    {"perfil", Tipo::Texto},           {"observe", Tipo::BoolOpcional},
    {"compositor", Tipo::BoolOpcional}, {"control_plane", Tipo::BoolOpcional},
    {"deploy", Tipo::BoolOpcional},     {"unit_restart", Tipo::BoolOpcional},
    {"identity_bus", Tipo::BoolOpcional}, {"network", Tipo::BoolOpcional},
    {"root", Tipo::BoolOpcional},       {"vencimiento", Tipo::Texto},
    {"sesion", Tipo::Texto},            {"concedido_en", Tipo::U64},
    {"revocado", Tipo::Booleano},       {"exigir_firma", Tipo::Booleano},
    {"autoridades", Tipo::ListaTextos}, {"concesion_path", Tipo::Texto},
    {"escritorios", Tipo::ListaU64},    {"unidades", Tipo::ListaTextos},
    {"deploy_origenes", Tipo::ListaTextos}, {"deploy_destinos", Tipo::ListaTextos},
    {"equipos", Tipo::ListaTextos},
};
constexpr Seccion kAgente{"struct AgenteSettings", kCamposAgente,
                          false};

constexpr Campo kCamposRaiz[] = {
    {"theme_variant", Tipo::Texto},
    {"accent", Tipo::Texto},
    {"lang", Tipo::Texto},
    {"timefmt_24h", Tipo::Booleano},
    {"confirmar_destructivas", Tipo::Booleano},
    {"modules", Tipo::MapaBool},
    {"dientes_outside", Tipo::Booleano},
    {"sidebar_docked", Tipo::Booleano},
    {"dervol_opacidad", Tipo::U8},
    {"wallpaper_provider", Tipo::Texto},
    {"wallpaper_interval_hours", Tipo::U32},
    {"wallpaper_kind", Tipo::Texto},
    {"wallpaper_anim_path", Tipo::Texto},
    {"wallpaper_procedural", Tipo::Texto},
    {"ai", Tipo::Seccion, &kAi},
    {"cuota", Tipo::Seccion, &kCuota},
    {"entrada", Tipo::Seccion, &kEntrada},
    {"orvel", Tipo::Seccion, &kOrvel},
    {"agente", Tipo::Seccion, &kAgente},
};
constexpr Seccion kRaiz{"struct SabroConfig", kCamposRaiz, false};

// The walk marks the members seen in one 32-bit mask.
static_assert(std::size(kCamposAgente) <= 32 && std::size(kCamposRaiz) <= 32);

// ---- text walk ----------------------------------------------------------------------

struct Fallo {
  std::string_view clase;     // fixed text
  std::string_view seccion;   // "struct X": the record expected, or the one being read
  bool del_miembro;           // a member's value failed, not the record's own shape
  std::size_t byte;           // 1-based
  std::string ruta;           // the member's path, "ai.llm.api_key" (empty: the whole value)
};

// Walks one JSON text that the strict parser has accepted (so it is well formed and at
// most 127 levels deep: the recursion below is bounded by that). Bounds are still
// checked at every step, so a text that were not well formed would end the walk, never
// read past it.
class Recorrido {
 public:
  explicit Recorrido(std::string_view t) : t_(t) {}

  std::optional<Fallo> raiz() {
    espacios();
    if (!seccion(kRaiz)) return fallo_;
    return std::nullopt;
  }

 private:
  char actual() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void espacios() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool fallar(std::string_view clase, std::size_t en) {
    fallo_ = Fallo{clase, seccion_->nombre, true, en + 1, ruta()};
    return false;
  }
  bool fallar_seccion(std::string_view clase, const Seccion& s, std::size_t en) {
    fallo_ = Fallo{clase, s.nombre, false, en + 1, ruta()};
    return false;
  }

  // The path of the value being read: ".clave" per record member, "[3]" per position,
  // ["nombre"] per free map entry (quoted as JSON writes it), the first dot dropped.
  std::string ruta() const {
    std::string r;
    for (const auto& s : camino_) r += s;
    if (r.starts_with('.')) r.erase(0, 1);
    return r;
  }
  // Runs `f` with `segmento` on the path.
  template <class F>
  bool bajo(std::string segmento, F&& f) {
    camino_.push_back(std::move(segmento));
    const bool ok = f();
    camino_.pop_back();
    return ok;
  }

  // The string at i_ (opening quote), decoded; i_ moves past it.
  std::string cadena() {
    std::size_t ini = i_++;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
    std::size_t fin = std::min(i_, t_.size());
    try {
      return json::parse(t_.substr(ini, fin - ini)).get<std::string>();
    } catch (const json::exception&) {
      return {};
    }
  }

  void saltar() {
    char c = actual();
    if (c == '"') {
      ++i_;
      while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
      ++i_;
    } else if (c == '{' || c == '[') {
      char cierre = c == '{' ? '}' : ']';
      ++i_;
      espacios();
      while (i_ < t_.size() && actual() != cierre) {
        saltar();
        espacios();
        if (actual() == ':' || actual() == ',') {
          ++i_;
          espacios();
        }
      }
      ++i_;
    } else {
      // A literal or a number; always at least one byte, so every loop above advances.
      do {
        ++i_;
      } while (i_ < t_.size() && std::string_view("{}[],: \t\r\n\"").find(t_[i_]) == std::string_view::npos);
    }
  }

  // The members or elements up to `cierre`: `cada` is called with i_ at the start of
  // each one and must move past it.
  template <class F>
  bool elementos(char cierre, F&& cada) {
    ++i_;
    espacios();
    while (i_ < t_.size() && actual() != cierre) {
      if (!cada()) return false;
      espacios();
      if (actual() == ',') {
        ++i_;
        espacios();
      }
    }
    ++i_;
    return true;
  }
  // Objects: `cada` gets the decoded key and its position, with i_ at the value.
  template <class F>
  bool objeto(F&& cada) {
    return elementos('}', [&] {
      std::size_t en = i_;
      std::string clave = cadena();
      espacios();
      ++i_;  // ':'
      espacios();
      return cada(clave, en);
    });
  }
  // Arrays: `cada` gets the element's index.
  template <class F>
  bool lista(F&& cada) {
    std::size_t n = 0;
    return elementos(']', [&] { return cada(n++); });
  }

  bool seccion(const Seccion& s) {
    std::size_t en = i_;
    const Seccion* fuera = seccion_;
    seccion_ = &s;
    bool ok = seccion_en(s, en);
    seccion_ = fuera;
    return ok;
  }

  bool seccion_en(const Seccion& s, std::size_t en) {
    if (actual() == '{') {
      std::uint32_t vistos = 0;  // at most 21 members per section
      return objeto([&](const std::string& clave, std::size_t pos) {
        for (std::size_t k = 0; k < s.campos.size(); ++k) {
          if (s.campos[k].clave != clave) continue;
          return bajo("." + clave, [&] {
            if (vistos & (1u << k)) return fallar("duplicate field", pos);
            vistos |= 1u << k;
            return valor(s.campos[k]);
          });
        }
        saltar();
        return true;
      });
    }
    if (actual() == '[' && !s.solo_objeto) {
      return lista([&](std::size_t k) {
        if (k >= s.campos.size()) return fallar_seccion("invalid length: expected", s, i_);
        return bajo("[" + std::to_string(k) + "]", [&] { return valor(s.campos[k]); });
      });
    }
    return fallar_seccion("invalid type: expected", s, en);
  }

  bool entero(std::uint64_t maximo, std::string_view tipo, std::string_view rango) {
    std::size_t en = i_;
    bool negativo = actual() == '-';
    std::size_t ini = negativo ? i_ + 1 : i_;
    std::size_t fin = ini;
    while (fin < t_.size() && t_[fin] >= '0' && t_[fin] <= '9') ++fin;
    saltar();
    if (fin == ini) return fallar(tipo, en);
    if (i_ != fin) return fallar(tipo, en);  // a fraction or an exponent: a float
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(t_.data() + ini, t_.data() + fin, v);
    if (ec != std::errc{}) return fallar(tipo, en);  // beyond 64 bits: read as a float
    if (negativo && v != 0) return fallar(rango, en);
    if (v > maximo) return fallar(rango, en);
    return true;
  }

  bool valor(const Campo& c) {
    std::size_t en = i_;
    char x = actual();
    auto tipo = [&](std::string_view clase) { return fallar(clase, en); };
    switch (c.tipo) {
      case Tipo::Texto:
        if (x != '"') return tipo("invalid type: expected a string");
        saltar();
        return true;
      case Tipo::Booleano:
        if (x != 't' && x != 'f') return tipo("invalid type: expected a boolean");
        saltar();
        return true;
      case Tipo::BoolOpcional:
        if (x != 't' && x != 'f' && x != 'n') return tipo("invalid type: expected a boolean or null");
        saltar();
        return true;
      case Tipo::U8:
        return entero(0xFF, "invalid type: expected u8", "invalid value: expected u8");
      case Tipo::U32:
        return entero(0xFFFFFFFFu, "invalid type: expected u32", "invalid value: expected u32");
      case Tipo::U64:
        return entero(std::numeric_limits<std::uint64_t>::max(), "invalid type: expected u64",
                      "invalid value: expected u64");
      case Tipo::ListaTextos:
      case Tipo::ListaU64:
      case Tipo::ListaIas: {
        if (x != '[') return tipo("invalid type: expected a sequence");
        return lista([&](std::size_t n) {
          return bajo("[" + std::to_string(n) + "]", [&] {
            if (c.tipo == Tipo::ListaIas) return seccion(*c.seccion);
            if (c.tipo == Tipo::ListaU64) {
              return entero(std::numeric_limits<std::uint64_t>::max(),
                            "invalid type: expected u64", "invalid value: expected u64");
            }
            if (actual() != '"') return fallar("invalid type: expected a string", i_);
            saltar();
            return true;
          });
        });
      }
      case Tipo::MapaBool:
      case Tipo::MapaTexto: {
        if (x != '{') return tipo("invalid type: expected a map");
        // Free maps: any name, a repeated one keeps its last value.
        return objeto([&](const std::string& nombre, std::size_t) {
          char v = actual();
          bool ok = c.tipo == Tipo::MapaBool ? (v == 't' || v == 'f') : v == '"';
          if (!ok) {
            return bajo("[" + json(nombre).dump(-1, ' ', false, json::error_handler_t::replace) + "]", [&] {
              return fallar(c.tipo == Tipo::MapaBool ? "invalid type: expected a boolean"
                                                     : "invalid type: expected a string",
                            i_);
            });
          }
          saltar();
          return true;
        });
      }
      case Tipo::Seccion:
        return seccion(*c.seccion);
    }
    return tipo("invalid type");
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<std::string> camino_;  // see `ruta`
  const Seccion* seccion_ = &kRaiz;
  std::optional<Fallo> fallo_;
};

std::string con_posicion(std::string_view clase, std::size_t byte) {
  std::string s(clase);
  if (byte != 0) s += " at byte " + std::to_string(byte);
  return s;
}

// "ai: invalid type: expected struct AiConfig at byte 9", "ai.llm.api_key: duplicate
// field in struct LlmSettings at byte 40": the member's path, then fixed texts and a
// number (a free map's entry is named by its name; no value is ever quoted).
std::string describir(const Fallo& f) {
  std::string s = f.ruta.empty() ? std::string() : f.ruta + ": ";
  s += f.clase;
  s += f.del_miembro ? " in " : " ";
  s += f.seccion;
  return con_posicion(s, f.byte);
}

}  // namespace

// ---- load_layer -----------------------------------------------------------------------

namespace {

enum class Leido : std::uint8_t { Valor, NoExiste, Fallo };

// One file read strictly as a record's text: the validated JSON value, or why not (a
// read or parse failure has been logged).
Leido leer_capa(const std::filesystem::path& ruta, json& valor) {
  std::string bytes;
  int err = 0;
  // The same limit as the layered load: a hostile file must not stall or fill memory.
  switch (format::archivo::leer_todo(ruta, bytes, err, {.tope = kTopeArchivo})) {
    case format::archivo::Lectura::NoExiste:
      return Leido::NoExiste;
    case format::archivo::Lectura::Error:
      detail::avisar("sabro-config: read failed", ruta, format::archivo::texto_de_lectura(err));
      return Leido::Fallo;
    case format::archivo::Lectura::Ok:
      break;
  }
  auto v = detail::parse_estricto(bytes);
  if (!v) {
    detail::avisar("sabro-config: parse failed", ruta, con_posicion(v.error().clase, v.error().byte));
    return Leido::Fallo;
  }
  if (auto fallo = Recorrido(bytes).raiz()) {
    detail::avisar("sabro-config: parse failed", ruta, describir(*fallo));
    return Leido::Fallo;
  }
  valor = std::move(*v);
  return Leido::Valor;
}

}  // namespace

std::optional<SabroConfig> SabroConfig::load_layer(Capa capa) {
  auto ruta = path_for(capa);
  if (!ruta) return std::nullopt;
  json valor;
  Leido leido = leer_capa(*ruta, valor);
  if (leido == Leido::Fallo) return std::nullopt;
  // The user layer is config.json together with the secrets its save moved into
  // credenciales.json: a record read without them and saved again would remove that
  // file and lose every credential. An unreadable or malformed credentials file is
  // skipped with its warning (a save then refuses to replace it).
  if (capa == Capa::Usuario) {
    if (auto cred_ruta = credentials_path()) {
      json secretos;
      if (leer_capa(*cred_ruta, secretos) == Leido::Valor) {
        if (leido == Leido::NoExiste) valor = json::object();
        merge_json(valor, std::move(secretos));
        leido = Leido::Valor;
      }
    }
  }
  if (leido == Leido::NoExiste) return std::nullopt;
  auto record = desde_json<SabroConfig>(std::move(valor));
  if (!record) {
    // The walk accepts exactly what the reader accepts; kept as a guard all the same.
    detail::avisar("sabro-config: parse failed", *ruta, "invalid type: expected struct SabroConfig");
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace sabro_config
