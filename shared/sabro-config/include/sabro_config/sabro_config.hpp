#pragma once
// The family settings record: one plain value shared by every program of the family.
// Every member has a built-in default; a value-initialised record (`SabroConfig{}`) is
// the default record. Reading and writing the record as JSON lives in
// <sabro_config/json.hpp>, layered loading in <sabro_config/capas.hpp>, so this header
// stays free of the JSON library.
//
// Sections, in declaration order (the order of positional reading):
//   LlmSettings, NamedLlm, SemanticSettings, VozSettings, AiConfig, CuotaSettings,
//   EntradaConfig, OrvelSettings, AgenteSettings, SabroConfig.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sabro_config {

// One assistant back end. `api_key` is a credential: debug and text forms mask it.
struct LlmSettings {
  std::string backend;
  std::string model;
  std::string api_key;
  std::string endpoint;
  std::string alcance;
  bool operator==(const LlmSettings&) const = default;
};

// A named back end; in JSON one flat object with `nombre` and the five LlmSettings keys.
struct NamedLlm {
  std::string nombre;
  LlmSettings llm;
  bool operator==(const NamedLlm&) const = default;
};

struct SemanticSettings {
  bool enabled = false;
  std::string socket;
  std::uint64_t dim = 0;
  bool operator==(const SemanticSettings&) const = default;
};

struct VozSettings {
  std::string stt;
  std::string tts;
  std::string llamado;
  bool wake = false;
  bool manos_libres = false;
  bool operator==(const VozSettings&) const = default;
};

struct AiConfig {
  LlmSettings llm;
  std::string principal_nombre;
  std::vector<NamedLlm> ias;                       // left out of JSON when empty
  std::map<std::string, std::string> por_rol;      // left out of JSON when empty
  std::map<std::string, std::string> por_app;      // left out of JSON when empty
  SemanticSettings semantic;
  VozSettings voz;
  bool operator==(const AiConfig&) const = default;
};

struct CuotaSettings {
  std::string certificador_bin;
  std::uint64_t historias = 0;
  bool operator==(const CuotaSettings&) const = default;
};

// Wheel and touchpad scroll direction; only "natural" has a meaning.
struct EntradaConfig {
  std::string rueda_raton;
  std::string rueda_touchpad;

  // True exactly when the member, trimmed of Unicode white space at both ends, is
  // "natural" (case-sensitive).
  bool raton_natural() const;
  bool touchpad_natural() const;
  bool operator==(const EntradaConfig&) const = default;
};

struct OrvelSettings {
  bool reactiva = true;
  bool titila_idle = true;
  bool operator==(const OrvelSettings&) const = default;
};

// Agent grants. The eight permissions are absent unless set; absent ones are left out
// of JSON, as are the five lists after `concesion_path` when empty.
struct AgenteSettings {
  std::string perfil;
  std::optional<bool> observe;
  std::optional<bool> compositor;
  std::optional<bool> control_plane;
  std::optional<bool> deploy;
  std::optional<bool> unit_restart;
  std::optional<bool> identity_bus;
  std::optional<bool> network;
  std::optional<bool> root;
  std::string vencimiento;
  std::string sesion;
  std::uint64_t concedido_en = 0;
  bool revocado = false;
  bool exigir_firma = false;
  std::vector<std::string> autoridades;  // always written, `[]` when empty
  std::string concesion_path;
  std::vector<std::uint64_t> escritorios;
  std::vector<std::string> unidades;
  std::vector<std::string> deploy_origenes;
  std::vector<std::string> deploy_destinos;
  std::vector<std::string> equipos;
  bool operator==(const AgenteSettings&) const = default;
};

// Built-in defaults of the top-level members that are not plain zero values.
std::string default_theme_variant();                 // "aurora"
std::string default_accent();                        // "bolir"
std::string default_lang();                          // "es-PE"
std::map<std::string, bool> default_modules();       // six modules, all true

struct SabroConfig {
  std::string theme_variant = default_theme_variant();
  std::string accent = default_accent();
  std::string lang = default_lang();
  bool timefmt_24h = true;
  bool confirmar_destructivas = true;
  std::map<std::string, bool> modules = default_modules();
  bool dientes_outside = false;
  bool sidebar_docked = true;
  std::uint8_t dervol_opacidad = 92;
  std::string wallpaper_provider;
  std::uint32_t wallpaper_interval_hours = 6;
  std::string wallpaper_kind;
  std::string wallpaper_anim_path;
  std::string wallpaper_procedural;
  AiConfig ai;
  CuotaSettings cuota;
  EntradaConfig entrada;
  OrvelSettings orvel;
  AgenteSettings agente;

  // The effective record of every settings layer over the defaults; the default record
  // when the merged value does not read as a record. Never fails, reports nothing
  // itself (unreadable layer files log a warning). Stateless: any thread may call it.
  static SabroConfig load();

  bool operator==(const SabroConfig&) const = default;
};

// Debug text forms (Rust-like `Nombre { clave: valor, .. }`). Secret members (api keys,
// tokens, passwords, passphrases, secrets) show as <oculto> when set. The stream
// operators print the same text, so test failures never print a credential.
std::string texto_depuracion(const LlmSettings& v);
std::string texto_depuracion(const NamedLlm& v);
std::string texto_depuracion(const SemanticSettings& v);
std::string texto_depuracion(const VozSettings& v);
std::string texto_depuracion(const AiConfig& v);
std::string texto_depuracion(const CuotaSettings& v);
std::string texto_depuracion(const EntradaConfig& v);
std::string texto_depuracion(const OrvelSettings& v);
std::string texto_depuracion(const AgenteSettings& v);
std::string texto_depuracion(const SabroConfig& v);
std::ostream& operator<<(std::ostream& os, const LlmSettings& v);
std::ostream& operator<<(std::ostream& os, const NamedLlm& v);
std::ostream& operator<<(std::ostream& os, const SemanticSettings& v);
std::ostream& operator<<(std::ostream& os, const VozSettings& v);
std::ostream& operator<<(std::ostream& os, const AiConfig& v);
std::ostream& operator<<(std::ostream& os, const CuotaSettings& v);
std::ostream& operator<<(std::ostream& os, const EntradaConfig& v);
std::ostream& operator<<(std::ostream& os, const OrvelSettings& v);
std::ostream& operator<<(std::ostream& os, const AgenteSettings& v);
std::ostream& operator<<(std::ostream& os, const SabroConfig& v);

// True when a member with this key holds a secret and must be masked in debug output.
bool es_clave_secreta(std::string_view clave);

}  // namespace sabro_config
