// Layered loading: reading layer files, merging them over the defaults, and the
// effective record.
//
// Sections: reading one file, merge_json, efectiva_hasta, load.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "archivo.hpp"
#include "parse.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/json.hpp"

namespace sabro_config {

using nlohmann::json;

// ---- reading one file ---------------------------------------------------------------

std::optional<json> leer_json(const std::filesystem::path& ruta) {
  std::string bytes;
  int err = 0;
  // A missing file returns nullopt silently, while a failed read is logged first; the caller gets
  // the same nullopt for both and treats the layer as absent.
  switch (format::archivo::leer_todo(ruta, bytes, err, {.tope = kTopeArchivo})) {
    case format::archivo::Lectura::NoExiste:
      return std::nullopt;
    case format::archivo::Lectura::Error:
      detail::avisar("sabro-config: read failed", ruta, format::archivo::texto_de_lectura(err));
      return std::nullopt;
    case format::archivo::Lectura::Ok:
      break;
  }
  auto valor = detail::parse_estricto(bytes);
  if (!valor) {
    std::string error(valor.error().clase);
    // Byte 0 means the error carries no position, so none is printed.
    if (valor.error().byte != 0) error += " at byte " + std::to_string(valor.error().byte);
    detail::avisar("sabro-config: parse failed", ruta, error);
    return std::nullopt;
  }
  return std::move(*valor);
}

std::optional<json> load_layer_value(Capa capa) {
  std::optional<std::filesystem::path> ruta;
  switch (capa) {
    case Capa::Usuario: ruta = user_config_path(); break;
    case Capa::Contexto: ruta = context_config_path(); break;
    case Capa::Credenciales: ruta = credenciales_config_path(); break;
    // Sistema has no file: its values are the record's defaults, so `ruta` stays empty and the
    // result is nullopt.
    case Capa::Sistema: break;
  }
  if (!ruta) return std::nullopt;
  return leer_json(*ruta);
}

// ---- merge_json ---------------------------------------------------------------------

void merge_json(json& base, json capa) {
  // Objects merge member by member, recursively: {"a":{"x":1,"y":2}} with {"a":{"y":3}} over it
  // gives {"a":{"x":1,"y":3}}. Members missing from `capa` keep their base value.
  if (base.is_object() && capa.is_object()) {
    for (auto it = capa.begin(); it != capa.end(); ++it) {
      auto en_base = base.find(it.key());
      if (en_base != base.end()) {
        merge_json(*en_base, std::move(it.value()));
      } else {
        base.emplace(it.key(), std::move(it.value()));
      }
    }
    return;
  }
  // Unless both sides are objects, the upper layer replaces the base whole: arrays are not joined,
  // and a null overwrites the value instead of removing the member.
  base = std::move(capa);
}

// ---- efectiva_hasta -----------------------------------------------------------------

json efectiva_hasta(Capa limite) {
  json acumulado = a_json(SabroConfig{});
  if (!acumulado.is_object()) {
    std::fputs("SabroConfig::default siempre serializa\n", stderr);
    std::abort();
  }
  // Credentials sit between the user and the context file, and are never a stop.
  static constexpr Capa kOrden[] = {Capa::Sistema, Capa::Usuario, Capa::Credenciales,
                                    Capa::Contexto};
  for (Capa capa : kOrden) {
    // The limit is exclusive: Contexto yields defaults, user and credentials, while Usuario yields
    // the defaults alone. The test precedes the merge, so the limit's own file is not read.
    if (capa != Capa::Credenciales && capa == limite) break;
    if (capa == Capa::Sistema) continue;
    if (!config_dir()) continue;
    std::optional<json> valor = load_layer_value(capa);
    if (!valor) continue;
    merge_json(acumulado, std::move(*valor));
  }
  return acumulado;
}

// ---- load ---------------------------------------------------------------------------

SabroConfig SabroConfig::load() {
  // Credenciales never stops the loop, so passing it merges all the layers, context last.
  auto record = desde_json<SabroConfig>(efectiva_hasta(Capa::Credenciales));
  // The conversion is all or nothing: if the merged value does not fit the record, the result is
  // plain defaults, without the valid members of any layer.
  if (!record) return SabroConfig{};
  return std::move(*record);
}

}  // namespace sabro_config
