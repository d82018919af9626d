// Saving one settings layer: the sparse difference, the secret split, and the save.
//
// Sections: JSON equality, diff_sparse, extraer_secretos, paths, save_to.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "archivo.hpp"
#include "cerrojo.hpp"
#include "parse.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/guardar.hpp"
#include "sabro_config/json.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

using nlohmann::json;

namespace {

// ---- JSON equality ----------------------------------------------------------------

// Numbers keep their kind: a non-negative integer, a negative one, or a float.
enum class Clase : std::uint8_t { Nulo, Booleano, Natural, Negativo, Real, Texto, Lista, Objeto, Otro };

Clase clase(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return Clase::Nulo;
    case json::value_t::boolean: return Clase::Booleano;
    case json::value_t::number_unsigned: return Clase::Natural;
    case json::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? Clase::Negativo : Clase::Natural;
    case json::value_t::number_float: return Clase::Real;
    case json::value_t::string: return Clase::Texto;
    case json::value_t::array: return Clase::Lista;
    case json::value_t::object: return Clase::Objeto;
    default: return Clase::Otro;
  }
}

// Full equality without numeric conversion between kinds (the library's own operator==
// takes 1 and 1.0 for equal).
bool iguales(const json& a, const json& b) {
  Clase c = clase(a);
  if (c != clase(b)) return false;
  switch (c) {
    case Clase::Nulo: return true;
    case Clase::Booleano: return a.get<bool>() == b.get<bool>();
    case Clase::Natural: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Clase::Negativo: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Clase::Real: return a.get<double>() == b.get<double>();
    case Clase::Texto: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Clase::Lista: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!iguales(a[i], b[i])) return false;
      }
      return true;
    }
    case Clase::Objeto: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !iguales(ia.value(), ib.value())) return false;
      }
      return true;
    }
    case Clase::Otro: return a == b;
  }
  return false;
}

bool es_objeto_vacio(const json& v) { return v.is_object() && v.empty(); }

}  // namespace

// ---- diff_sparse --------------------------------------------------------------------

json diff_sparse(const json& base, const json& valor) {
  if (base.is_object() && valor.is_object()) {
    json out = json::object();
    for (auto it = valor.begin(); it != valor.end(); ++it) {
      auto en_base = base.find(it.key());
      if (en_base == base.end()) {
        out[it.key()] = it.value();
        continue;
      }
      json d = diff_sparse(*en_base, it.value());
      if (!es_objeto_vacio(d)) out[it.key()] = std::move(d);
    }
    return out;
  }
  if (iguales(base, valor) || es_objeto_vacio(valor)) return json::object();
  return valor;
}

// ---- extraer_secretos ---------------------------------------------------------------

bool es_miembro_secreto(std::string_view clave) {
  return clave == "api_key" || clave == "token" || clave == "password" ||
         clave == "passphrase" || clave == "secret";
}

json extraer_secretos(json& valor) {
  json secretos = json::object();
  if (!valor.is_object()) return secretos;
  std::vector<std::string> quitar;
  for (auto it = valor.begin(); it != valor.end(); ++it) {
    if (es_miembro_secreto(it.key())) {
      secretos[it.key()] = std::move(it.value());
      quitar.push_back(it.key());
      continue;
    }
    json internos = extraer_secretos(it.value());
    if (!internos.empty()) secretos[it.key()] = std::move(internos);
    if (es_objeto_vacio(it.value())) quitar.push_back(it.key());
  }
  for (const std::string& k : quitar) valor.erase(k);
  return secretos;
}

// ---- paths ----------------------------------------------------------------------------

std::optional<std::filesystem::path> SabroConfig::path() { return user_config_path(); }

std::optional<std::filesystem::path> SabroConfig::path_for(Capa capa) {
  switch (capa) {
    case Capa::Usuario: return user_config_path();
    case Capa::Contexto: return context_config_path();
    case Capa::Sistema:
    case Capa::Credenciales: break;
  }
  return std::nullopt;
}

// ---- save_to ----------------------------------------------------------------------------

namespace {

// Two-blank indentation, keys in byte order, "{}" when empty, no final newline. A text
// that is not UTF-8 cannot be printed.
std::expected<std::string, ConfigError> imprimir(const json& v) {
  try {
    return v.dump(2);
  } catch (const json::exception&) {
    return std::unexpected(ConfigError::Json);
  }
}

// "<name>.json" -> "<name>.json.tmp", beside the file.
std::filesystem::path temporal_de(const std::filesystem::path& destino) {
  std::filesystem::path t = destino;
  t.replace_extension("json.tmp");
  return t;
}

std::expected<void, ConfigError> escribir(const std::filesystem::path& destino, const json& v) {
  auto bytes = imprimir(v);
  if (!bytes) return std::unexpected(bytes.error());
  std::span<const std::uint8_t> vista(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!format::archivo::reemplazar_atomico(destino, temporal_de(destino), vista, 0600)) {
    return std::unexpected(ConfigError::Io);
  }
  return {};
}

std::expected<void, ConfigError> crear_padre(const std::filesystem::path& archivo) {
  std::filesystem::path dir = archivo.parent_path();
  if (dir.empty()) return {};
  if (!detail::crear_directorios(dir)) return std::unexpected(ConfigError::Io);
  return {};
}

// The user-layer step: secrets into credenciales.json, or no such file at all.
std::expected<void, ConfigError> guardar_credenciales(const json& secretos) {
  auto ruta = credentials_path();
  if (!ruta) return std::unexpected(ConfigError::NoConfigDir);
  if (secretos.empty()) {
    if (!format::archivo::borrar_si_existe(*ruta)) return std::unexpected(ConfigError::Io);
    return {};
  }
  if (auto r = crear_padre(*ruta); !r) return r;
  return escribir(*ruta, secretos);
}

// A file this save would replace or remove must hold nothing the record can lack: a
// regular file that cannot be read, or that is not blank, null or a settings record, was
// left out of every load, so replacing it would silently drop what the user wrote in it
// (for the credentials file, the secrets). Missing files, folders and other non-regular
// entries hold no settings and go on as before.
// A symbolic link in a settings file's place is the user's own arrangement (a file kept
// elsewhere, under version control): the rename would put a plain file in its place and
// the link would be gone without a word, while following it could write wherever a
// planted link points. The save refuses instead: Io, ELOOP, with the path.
std::expected<void, ConfigError> reemplazable(const std::filesystem::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(ConfigError(ConfigError::Io, ELOOP, ruta));
  }
  std::string bytes;
  int err = 0;
  switch (format::archivo::leer_todo(ruta, bytes, err, {.tope = kTopeArchivo})) {
    case format::archivo::Lectura::NoExiste: return {};
    case format::archivo::Lectura::Error:
      if (err == EISDIR || err == format::archivo::kNoRegular) return {};
      return std::unexpected(ConfigError(ConfigError::Io, err, ruta));
    case format::archivo::Lectura::Ok: break;
  }
  if (bytes.find_first_not_of(" \t\n\r") == std::string::npos) return {};
  // The error says where the file fails: the byte that does not parse, or the member that
  // does not read (its path and the type it should have).
  auto valor = detail::parse_estricto(bytes);
  if (!valor) {
    std::string donde(valor.error().clase);
    if (valor.error().byte != 0) donde += " at byte " + std::to_string(valor.error().byte);
    return std::unexpected(ConfigError(ConfigError::Json, 0, ruta, std::move(donde)));
  }
  if (valor->is_null()) return {};
  auto record = desde_json<SabroConfig>(std::move(*valor));
  if (record) return {};
  return std::unexpected(ConfigError(ConfigError::Json, 0, ruta, std::move(record.error().detalle)));
}

// Every load reads the record from all layers merged, and gives the defaults whole when
// that fails: one member of the wrong type in any file (say a number for a text in
// context.json) makes every load give the defaults. A record saved then would put the
// defaults over the saved layer's file, and what the user wrote there would be lost. The
// save names the file instead, Json with its path: the first layer, in the loading order,
// whose merge leaves a value that does not read as a record, among the files this save
// does not replace (`reemplazable` has judged those, and a null there is the user's
// blank file).
std::expected<void, ConfigError> capas_se_leen(Capa guardada) {
  if (desde_json<SabroConfig>(efectiva_hasta(Capa::Credenciales))) return {};
  json acumulado = a_json(SabroConfig{});
  static constexpr Capa kOrden[] = {Capa::Usuario, Capa::Credenciales, Capa::Contexto};
  for (Capa capa : kOrden) {
    std::optional<json> valor = load_layer_value(capa);
    if (!valor) continue;
    merge_json(acumulado, std::move(*valor));
    const bool reemplazada = capa == guardada || (guardada == Capa::Usuario && capa == Capa::Credenciales);
    if (reemplazada) continue;
    auto leido = desde_json<SabroConfig>(acumulado);
    if (leido) continue;
    std::optional<std::filesystem::path> ruta =
        capa == Capa::Credenciales ? credenciales_config_path() : SabroConfig::path_for(capa);
    // Named with the member that no longer reads once this file is laid over the others.
    return std::unexpected(ConfigError(ConfigError::Json, 0, ruta.value_or(std::filesystem::path{}),
                                       std::move(leido.error().detalle)));
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, ConfigError> SabroConfig::save_to(Capa capa) const {
  auto destino = path_for(capa);
  if (!destino) return std::unexpected(ConfigError::NoConfigDir);
  if (auto r = crear_padre(*destino); !r) return std::unexpected(r.error());
  // Held from reading the base until the last file is in place: the layer file and the
  // credentials file of one save always stand together.
  auto cerrojo = detail::Cerrojo::tomar(destino->parent_path());
  if (!cerrojo) return std::unexpected(cerrojo.error());
  if (auto r = reemplazable(*destino); !r) return std::unexpected(r.error());
  if (capa == Capa::Usuario) {
    auto credenciales = credentials_path();
    if (!credenciales) return std::unexpected(ConfigError::NoConfigDir);
    if (auto r = reemplazable(*credenciales); !r) return std::unexpected(r.error());
  }
  if (auto r = capas_se_leen(capa); !r) return std::unexpected(r.error());

  json valor = a_json(*this);
  json disperso = diff_sparse(efectiva_hasta(capa), valor);

  if (capa == Capa::Usuario) {
    json secretos = extraer_secretos(disperso);
    if (auto r = guardar_credenciales(secretos); !r) return std::unexpected(r.error());
  }
  if (auto r = escribir(*destino, disperso); !r) return std::unexpected(r.error());
  return *destino;
}

std::expected<std::filesystem::path, ConfigError> SabroConfig::save() const {
  return save_to(Capa::Usuario);
}

}  // namespace sabro_config
