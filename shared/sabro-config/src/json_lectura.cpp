// Reading the record from a JSON value.
//
// Each section is described once, as its members in declaration order (key plus a
// reader for the member's type); one routine then reads a section from an object (by
// key) or from an array (by position). Member readers are overloads of leer_valor.
//
// Sections: member readers, section tables, desde_json instantiations.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sabro_config/json.hpp"

namespace sabro_config {

using nlohmann::json;

namespace {

// Where a read failed: the path from the value read down to the member that failed, one
// segment per level, innermost first as the failure unwinds (".clave" for a record's
// member, "[3]" for a position, ["nombre"] for a free map's entry), and what was
// expected there. Texts are fixed but for a free map's names.
struct Rastro {
  std::vector<std::string> camino;
  std::string motivo;

  bool fallar(std::string m) {
    motivo = std::move(m);
    return false;
  }
  // "ai.llm.api_key: invalid type: expected a string" (the motive alone at the top).
  std::string texto() const {
    std::string ruta;
    for (auto it = camino.rbegin(); it != camino.rend(); ++it) ruta += *it;
    if (ruta.starts_with('.')) ruta.erase(0, 1);
    return ruta.empty() ? motivo : ruta + ": " + motivo;
  }
};

// ---- member readers ---------------------------------------------------------------

bool leer_valor(const json& j, std::string& out, Rastro& r) {
  if (!j.is_string()) return r.fallar("invalid type: expected a string");
  out = j.get_ref<const std::string&>();
  return true;
}

bool leer_valor(const json& j, bool& out, Rastro& r) {
  if (!j.is_boolean()) return r.fallar("invalid type: expected a boolean");
  out = j.get<bool>();
  return true;
}

// The eight agent permissions: null reads as absent.
bool leer_valor(const json& j, std::optional<bool>& out, Rastro& r) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  if (!j.is_boolean()) return r.fallar("invalid type: expected a boolean or null");
  out = j.get<bool>();
  return true;
}

// Non-negative integers only: a float (fraction, exponent or an integer too large for
// 64 bits) or a negative number never reads as a member integer.
bool leer_entero(const json& j, std::uint64_t maximo, std::uint64_t& out) {
  std::uint64_t v = 0;
  if (j.is_number_unsigned()) {
    v = j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    std::int64_t s = j.get<std::int64_t>();
    if (s < 0) return false;
    v = static_cast<std::uint64_t>(s);
  } else {
    return false;
  }
  if (v > maximo) return false;
  out = v;
  return true;
}

template <class U>
bool leer_sin_signo(const json& j, U& out, Rastro& r) {
  static_assert(sizeof(U) == 1 || sizeof(U) == 4 || sizeof(U) == 8);
  std::uint64_t v = 0;
  if (!leer_entero(j, std::numeric_limits<U>::max(), v)) {
    // An integer out of range (a negative one included) is a wrong value, as the layer
    // file's reader says; anything else (a fraction, an exponent) the wrong type.
    const bool entero = j.is_number_unsigned() || j.is_number_integer();
    if constexpr (sizeof(U) == 1) return r.fallar(entero ? "invalid value: expected u8" : "invalid type: expected u8");
    if constexpr (sizeof(U) == 4) return r.fallar(entero ? "invalid value: expected u32" : "invalid type: expected u32");
    if constexpr (sizeof(U) == 8) return r.fallar(entero ? "invalid value: expected u64" : "invalid type: expected u64");
  }
  out = static_cast<U>(v);
  return true;
}

bool leer_valor(const json& j, std::uint8_t& out, Rastro& r) { return leer_sin_signo(j, out, r); }
bool leer_valor(const json& j, std::uint32_t& out, Rastro& r) { return leer_sin_signo(j, out, r); }
bool leer_valor(const json& j, std::uint64_t& out, Rastro& r) { return leer_sin_signo(j, out, r); }

// A free map's name as a path segment: quoted as JSON writes it, so any name reads back.
std::string segmento_de_nombre(const std::string& nombre) {
  return "[" + json(nombre).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
}

template <class V>
bool leer_valor(const json& j, std::map<std::string, V>& out, Rastro& r) {
  if (!j.is_object()) return r.fallar("invalid type: expected a map");
  std::map<std::string, V> m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    V v{};
    if (!leer_valor(it.value(), v, r)) {
      r.camino.push_back(segmento_de_nombre(it.key()));
      return false;
    }
    m.emplace(it.key(), std::move(v));
  }
  out = std::move(m);  // a present map replaces the default whole
  return true;
}

bool leer_valor(const json& j, NamedLlm& out, Rastro& r);
bool leer_valor(const json& j, LlmSettings& out, Rastro& r);
bool leer_valor(const json& j, SemanticSettings& out, Rastro& r);
bool leer_valor(const json& j, VozSettings& out, Rastro& r);
bool leer_valor(const json& j, AiConfig& out, Rastro& r);
bool leer_valor(const json& j, CuotaSettings& out, Rastro& r);
bool leer_valor(const json& j, EntradaConfig& out, Rastro& r);
bool leer_valor(const json& j, OrvelSettings& out, Rastro& r);
bool leer_valor(const json& j, AgenteSettings& out, Rastro& r);
bool leer_valor(const json& j, SabroConfig& out, Rastro& r);

template <class V>
bool leer_valor(const json& j, std::vector<V>& out, Rastro& r) {
  if (!j.is_array()) return r.fallar("invalid type: expected a sequence");
  std::vector<V> lista;
  lista.reserve(j.size());
  for (const json& e : j) {
    V v{};
    if (!leer_valor(e, v, r)) {
      r.camino.push_back("[" + std::to_string(lista.size()) + "]");
      return false;
    }
    lista.push_back(std::move(v));
  }
  out = std::move(lista);
  return true;
}

// ---- section tables ---------------------------------------------------------------

template <class C>
struct Miembro {
  std::string_view clave;
  bool (*leer)(const json&, C&, Rastro&);
};

template <class C, class M>
C clase_de(M C::*);

template <auto P>
using ClaseDe = decltype(clase_de(P));

template <auto P>
constexpr Miembro<ClaseDe<P>> miembro(std::string_view clave) {
  return {clave, [](const json& j, ClaseDe<P>& c, Rastro& r) { return leer_valor(j, c.*P, r); }};
}

// Object: by exact key, unknown keys skipped unseen. Array: by position. Else: fails.
// `seccion` ("struct X") is what a value of the wrong type or with too many values fails.
template <class C, std::size_t N>
bool leer_seccion(const json& j, C& out, const std::array<Miembro<C>, N>& miembros, Rastro& r,
                  std::string_view seccion) {
  C c{};
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      for (const Miembro<C>& m : miembros) {
        if (m.clave == it.key()) {
          if (!m.leer(it.value(), c, r)) {
            r.camino.push_back("." + std::string(m.clave));
            return false;
          }
          break;
        }
      }
    }
  } else if (j.is_array()) {
    if (j.size() > N) return r.fallar("invalid length: expected " + std::string(seccion));
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!miembros[i].leer(j[i], c, r)) {
        r.camino.push_back("[" + std::to_string(i) + "]");
        return false;
      }
    }
  } else {
    return r.fallar("invalid type: expected " + std::string(seccion));
  }
  out = std::move(c);
  return true;
}

// The back-end keys of an LlmSettings, also read flat inside every NamedLlm.
constexpr std::array<Miembro<LlmSettings>, 5> kLlm{
    miembro<&LlmSettings::backend>("backend"),   miembro<&LlmSettings::model>("model"),
    miembro<&LlmSettings::api_key>("api_key"),   miembro<&LlmSettings::endpoint>("endpoint"),
    miembro<&LlmSettings::alcance>("alcance"),
};

bool leer_valor(const json& j, LlmSettings& out, Rastro& r) {
  return leer_seccion(j, out, kLlm, r, "struct LlmSettings");
}

// Objects only; `nombre` and the back-end keys at the same level, others ignored.
bool leer_valor(const json& j, NamedLlm& out, Rastro& r) {
  if (!j.is_object()) return r.fallar("invalid type: expected struct NamedLlm");
  NamedLlm n;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "nombre") {
      if (!leer_valor(it.value(), n.nombre, r)) {
        r.camino.push_back(".nombre");
        return false;
      }
      continue;
    }
    for (const Miembro<LlmSettings>& m : kLlm) {
      if (m.clave == it.key()) {
        if (!m.leer(it.value(), n.llm, r)) {
          r.camino.push_back("." + std::string(m.clave));
          return false;
        }
        break;
      }
    }
  }
  out = std::move(n);
  return true;
}

bool leer_valor(const json& j, SemanticSettings& out, Rastro& r) {
  static constexpr std::array<Miembro<SemanticSettings>, 3> kM{
      miembro<&SemanticSettings::enabled>("enabled"),
      miembro<&SemanticSettings::socket>("socket"),
      miembro<&SemanticSettings::dim>("dim"),
  };
  return leer_seccion(j, out, kM, r, "struct SemanticSettings");
}

bool leer_valor(const json& j, VozSettings& out, Rastro& r) {
  static constexpr std::array<Miembro<VozSettings>, 5> kM{
      miembro<&VozSettings::stt>("stt"),
      miembro<&VozSettings::tts>("tts"),
      miembro<&VozSettings::llamado>("llamado"),
      miembro<&VozSettings::wake>("wake"),
      miembro<&VozSettings::manos_libres>("manos_libres"),
  };
  return leer_seccion(j, out, kM, r, "struct VozSettings");
}

bool leer_valor(const json& j, AiConfig& out, Rastro& r) {
  static constexpr std::array<Miembro<AiConfig>, 7> kM{
      miembro<&AiConfig::llm>("llm"),
      miembro<&AiConfig::principal_nombre>("principal_nombre"),
      miembro<&AiConfig::ias>("ias"),
      miembro<&AiConfig::por_rol>("por_rol"),
      miembro<&AiConfig::por_app>("por_app"),
      miembro<&AiConfig::semantic>("semantic"),
      miembro<&AiConfig::voz>("voz"),
  };
  return leer_seccion(j, out, kM, r, "struct AiConfig");
}

bool leer_valor(const json& j, CuotaSettings& out, Rastro& r) {
  static constexpr std::array<Miembro<CuotaSettings>, 2> kM{
      miembro<&CuotaSettings::certificador_bin>("certificador_bin"),
      miembro<&CuotaSettings::historias>("historias"),
  };
  return leer_seccion(j, out, kM, r, "struct CuotaSettings");
}

bool leer_valor(const json& j, EntradaConfig& out, Rastro& r) {
  static constexpr std::array<Miembro<EntradaConfig>, 2> kM{
      miembro<&EntradaConfig::rueda_raton>("rueda_raton"),
      miembro<&EntradaConfig::rueda_touchpad>("rueda_touchpad"),
  };
  return leer_seccion(j, out, kM, r, "struct EntradaConfig");
}

bool leer_valor(const json& j, OrvelSettings& out, Rastro& r) {
  static constexpr std::array<Miembro<OrvelSettings>, 2> kM{
      miembro<&OrvelSettings::reactiva>("reactiva"),
      miembro<&OrvelSettings::titila_idle>("titila_idle"),
  };
  return leer_seccion(j, out, kM, r, "struct OrvelSettings");
}

bool leer_valor(const json& j, AgenteSettings& out, Rastro& r) {
  using A = AgenteSettings;
  static constexpr std::array<Miembro<A>, 21> kM{
      miembro<&A::perfil>("perfil"),
      miembro<&A::observe>("observe"),
      miembro<&A::compositor>("compositor"),
      miembro<&A::control_plane>("control_plane"),
      miembro<&A::deploy>("deploy"),
      miembro<&A::unit_restart>("unit_restart"),
      miembro<&A::identity_bus>("identity_bus"),
      miembro<&A::network>("network"),
      miembro<&A::root>("root"),
      miembro<&A::vencimiento>("vencimiento"),
      miembro<&A::sesion>("sesion"),
      miembro<&A::concedido_en>("concedido_en"),
      miembro<&A::revocado>("revocado"),
      miembro<&A::exigir_firma>("exigir_firma"),
      miembro<&A::autoridades>("autoridades"),
      miembro<&A::concesion_path>("concesion_path"),
      miembro<&A::escritorios>("escritorios"),
      miembro<&A::unidades>("unidades"),
      miembro<&A::deploy_origenes>("deploy_origenes"),
      miembro<&A::deploy_destinos>("deploy_destinos"),
      miembro<&A::equipos>("equipos"),
  };
  return leer_seccion(j, out, kM, r, "struct AgenteSettings");
}

bool leer_valor(const json& j, SabroConfig& out, Rastro& r) {
  using S = SabroConfig;
  static const std::array<Miembro<S>, 19> kM{
      miembro<&S::theme_variant>("theme_variant"),
      miembro<&S::accent>("accent"),
      miembro<&S::lang>("lang"),
      miembro<&S::timefmt_24h>("timefmt_24h"),
      miembro<&S::confirmar_destructivas>("confirmar_destructivas"),
      miembro<&S::modules>("modules"),
      miembro<&S::dientes_outside>("dientes_outside"),
      miembro<&S::sidebar_docked>("sidebar_docked"),
      miembro<&S::dervol_opacidad>("dervol_opacidad"),
      miembro<&S::wallpaper_provider>("wallpaper_provider"),
      miembro<&S::wallpaper_interval_hours>("wallpaper_interval_hours"),
      miembro<&S::wallpaper_kind>("wallpaper_kind"),
      miembro<&S::wallpaper_anim_path>("wallpaper_anim_path"),
      miembro<&S::wallpaper_procedural>("wallpaper_procedural"),
      miembro<&S::ai>("ai"),
      miembro<&S::cuota>("cuota"),
      miembro<&S::entrada>("entrada"),
      miembro<&S::orvel>("orvel"),
      miembro<&S::agente>("agente"),
  };
  return leer_seccion(j, out, kM, r, "struct SabroConfig");
}

// ---- desde_json ---------------------------------------------------------------------

}  // namespace

template <class T>
std::expected<T, ConfigError> desde_json(json valor) {
  T out{};
  Rastro r;
  if (!leer_valor(valor, out, r)) return std::unexpected(ConfigError(ConfigError::Json, 0, {}, r.texto()));
  return out;
}

template std::expected<LlmSettings, ConfigError> desde_json<LlmSettings>(json);
template std::expected<NamedLlm, ConfigError> desde_json<NamedLlm>(json);
template std::expected<SemanticSettings, ConfigError> desde_json<SemanticSettings>(json);
template std::expected<VozSettings, ConfigError> desde_json<VozSettings>(json);
template std::expected<AiConfig, ConfigError> desde_json<AiConfig>(json);
template std::expected<CuotaSettings, ConfigError> desde_json<CuotaSettings>(json);
template std::expected<EntradaConfig, ConfigError> desde_json<EntradaConfig>(json);
template std::expected<OrvelSettings, ConfigError> desde_json<OrvelSettings>(json);
template std::expected<AgenteSettings, ConfigError> desde_json<AgenteSettings>(json);
template std::expected<SabroConfig, ConfigError> desde_json<SabroConfig>(json);

}  // namespace sabro_config
