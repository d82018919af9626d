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
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sabro_config/capa.hpp"
#include "sabro_config/error.hpp"

namespace sabro_config {

// One assistant back end. `api_key` is a credential: debug and text forms mask it.
struct LlmSettings {
  std::string backend;
  std::string model;
  std::string api_key;
  std::string endpoint;
  std::string alcance;

  // True when `backend`, trimmed of Unicode white space, is not empty.
  bool is_set() const;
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

  // The wake word: `llamado` trimmed of Unicode white space, or "dervol" when empty.
  std::string effective_llamado() const;
  bool operator==(const VozSettings&) const = default;
};

// The assistant section: one principal back end (`llm`) and further named ones
// (`ias`), with roles and applications assigned to back ends by name.
//
// Naming: the principal is addressed by its label (`principal_nombre` trimmed of
// Unicode white space, or "principal" when empty), an entry of `ias` by its `nombre`
// exactly (byte for byte, no trimming; the first matching entry wins). A name is taken
// when it is the label or matches an entry. The operations below change the section
// in place and never fail; they reach disk only through a save of the record.
struct AiConfig {
  LlmSettings llm;
  std::string principal_nombre;
  std::vector<NamedLlm> ias;                       // left out of JSON when empty
  std::map<std::string, std::string> por_rol;      // left out of JSON when empty
  std::map<std::string, std::string> por_app;      // left out of JSON when empty
  SemanticSettings semantic;
  VozSettings voz;

  std::string principal_label() const;
  // The label first, then every entry's name in list order.
  std::vector<std::string> nombres() const;
  // The settings a name addresses, or null. The pointer lives until `ias` or the
  // section changes.
  const LlmSettings* por_nombre(std::string_view nombre) const;
  LlmSettings* por_nombre(std::string_view nombre);
  // `base` trimmed ("IA" when blank) if free, else the first free "base N", N = 2, 3, ...
  std::string nombre_ia_unico(std::string_view base) const;
  // Appends an empty back end named nombre_ia_unico("IA"); returns its name.
  std::string agregar_ia();
  // Appends a copy of the settings `nombre` addresses, named nombre_ia_unico(nombre +
  // " copia"); returns that name, or none (and no change) when `nombre` addresses none.
  std::optional<std::string> duplicar_ia(std::string_view nombre);
  // Removes the first entry matching `nombre` and every role or application assigned to
  // that name. False (no change) for the principal's label or a name matching no entry.
  bool eliminar_ia(std::string_view nombre);
  // Renames the principal (sets `principal_nombre`) or the first entry matching
  // `anterior` to `nuevo` trimmed, and moves assignments along. False (no change) when
  // the new name is blank, taken by another back end, or `anterior` addresses none.
  bool renombrar_ia(std::string_view anterior, std::string_view nuevo);
  // Sets "backend", "model", "api_key" or "endpoint" (exact keys) of the back end
  // `nombre` addresses to `valor` as given. False (no change) for any other key,
  // `alcance` included, or when the name addresses none.
  bool set_ia_campo(std::string_view nombre, std::string_view campo, std::string_view valor);
  // Swaps the entry matching `nombre` with the principal: the entry becomes `llm` and
  // `principal_nombre`, the old principal takes the entry's place under its old label.
  // Assignments are untouched, so each keeps its settings. False for the label itself
  // or a name matching no entry.
  bool hacer_principal(std::string_view nombre);
  // The back end serving an application or a role: the application's assignment first,
  // else the role's, else the principal; an assignment that is blank, the label, or
  // names no entry gives the principal. The reference lives as por_nombre's pointer.
  const LlmSettings& resolve(std::optional<std::string_view> rol,
                             std::optional<std::string_view> app) const;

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

  // ---- layer files and saving (the functions read the environment for the directory,
  // like the loading side: no thread may change XDG_CONFIG_HOME or HOME meanwhile) ----

  // config.json in the configuration directory, or none without a directory.
  static std::optional<std::filesystem::path> path();
  // config.json for Usuario, context.json for Contexto; none for the other two
  // identifiers and without a directory.
  static std::optional<std::filesystem::path> path_for(Capa capa);
  // The record of one layer file alone, missing members at their defaults (not merged
  // with other layers). The user layer includes the secrets its save keeps in
  // credenciales.json (merged over config.json; a record read without them would drop
  // them on its next save); it is none only when both files are missing, and an
  // unreadable or malformed credentials file is skipped with its warning.
  // None for Sistema/Credenciales, without a directory, and for a
  // missing (silently), unreadable or malformed file (a warning "sabro-config: read
  // failed" / "sabro-config: parse failed" with the path, a fixed error kind and byte
  // position, and for a member that does not read its path and the type it should have,
  // "ai.llm.api_key: invalid type: expected a string in struct LlmSettings at byte 25";
  // never a value of the file, a free map's entries named by their names); a file larger than kTopeArchivo (capas.hpp) is a
  // read failure, refused before it is read. Strict: one JSON value with only JSON white
  // space around it, a record or section key given twice in one object is an error (a
  // name repeated in `modules`, `por_rol`, `por_app` keeps the last), at most 127 levels
  // of nesting, refused before any recursive walk.
  static std::optional<SabroConfig> load_layer(Capa capa);

  // Saves this record as `capa`'s file: only what differs from the layers below it
  // (sparse). A user-layer save moves every secret member ("api_key", "token",
  // "password", "passphrase", "secret", outside arrays) into credenciales.json, or
  // removes that file when there is none; secrets inside array elements (the `api_key`
  // of `ias` entries) stay in config.json, where peers read them. Each file goes
  // through "<name>.json.tmp": created afresh with mode 0600 (never through a link),
  // written, synced, renamed over the target, then the directory is synced; a failed
  // save removes its temporary file. Directories it creates get mode 0700.
  // A file it would replace or remove (the layer file; for a user save also
  // credenciales.json) that is not blank, null or a settings record was left out of every
  // load, so the save refuses to drop what it holds: Json with that file's path and, in
  // `detalle`, where it fails (the byte that does not parse, or the member's path and the
  // type it should have: "lang: invalid type: expected a string"; Io with the path when
  // it cannot be read), and nothing is written. Such a file that is a symbolic
  // link (to anything, or dangling) is refused the same way, Io with ELOOP and its path:
  // the rename would silently put a plain file in place of the user's link, and the save
  // never writes through a link.
  // A layer file this save does not replace that makes the merged layers unreadable as a
  // record (a member of the wrong type: every load then gives the defaults, and saving
  // such a record would write them over the user's choices) is refused the same way:
  // Json with the path of the first such file in the loading order and the member that
  // no longer reads once it is laid over the files before it, nothing written.
  // Returns the layer file's path. Errors: NoConfigDir for Sistema/Credenciales or
  // without a directory, Io, Json (a text that is not UTF-8, or the file above). The
  // record is unchanged; no retry; files already replaced stay. Saves from any number of
  // threads and processes are serialised by a lock file in the folder (".guardar.lock"):
  // each save's files stand together; a save that waits more than 10 s for another
  // fails with Io, EBUSY and the lock file's path. Readers never wait for it.
  std::expected<std::filesystem::path, ConfigError> save_to(Capa capa) const;
  // save_to(Capa::Usuario).
  std::expected<std::filesystem::path, ConfigError> save() const;

  // ---- module flags ----
  // The flag stored for exactly this name, or true when none is stored.
  bool module_enabled(std::string_view nombre) const;
  // Inverts what module_enabled returns for the name (inserts false when absent).
  void toggle_module(std::string_view nombre);

  bool operator==(const SabroConfig&) const = default;
};

// The canonical name of one of the five colour themes ("Aurora", "Sunset", "Light",
// "Dark", "Marel") for a name equal to it up to ASCII letter case, else none. No
// trimming.
std::optional<std::string_view> canonical_theme_name(std::string_view nombre);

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
