// Writing the record into a JSON value. Objects are ordered maps, so members come out
// in key order whatever the order of the assignments below.
#include <nlohmann/json.hpp>

#include "sabro_config/json.hpp"

namespace sabro_config {

using nlohmann::json;

namespace {

// Fills an object the caller already has, which lets the plain form and the flat NamedLlm form
// share one list of keys. The API key is written in clear; `save_to` moves it out of the user
// layer's file afterwards.
void llm_en(json& o, const LlmSettings& v) {
  o["backend"] = v.backend;
  o["model"] = v.model;
  o["api_key"] = v.api_key;
  o["endpoint"] = v.endpoint;
  o["alcance"] = v.alcance;
}

// An empty list or map leaves no key at all, and `desde_json` then keeps the member's default when
// it finds none.
template <class V>
void si_no_vacio(json& o, const char* clave, const V& v) {
  if (!v.empty()) o[clave] = v;
}

// An unset permission is omitted rather than written as null, while a false one is written, so the
// two remain distinct.
void si_presente(json& o, const char* clave, const std::optional<bool>& v) {
  if (v) o[clave] = *v;
}

}  // namespace

json a_json(const LlmSettings& v) {
  json o = json::object();
  llm_en(o, v);
  return o;
}

// One flat object: the name beside the back-end members.
json a_json(const NamedLlm& v) {
  json o = json::object();
  o["nombre"] = v.nombre;
  llm_en(o, v.llm);
  return o;
}

json a_json(const SemanticSettings& v) {
  // The library turns a braced list into an object when every element is a pair that starts with a
  // string; otherwise it would become an array.
  return json{{"enabled", v.enabled}, {"socket", v.socket}, {"dim", v.dim}};
}

json a_json(const VozSettings& v) {
  return json{{"stt", v.stt},
              {"tts", v.tts},
              {"llamado", v.llamado},
              {"wake", v.wake},
              {"manos_libres", v.manos_libres}};
}

json a_json(const AiConfig& v) {
  json o = json::object();
  o["llm"] = a_json(v.llm);
  o["principal_nombre"] = v.principal_nombre;
  // The key is left out when there are no entries, the same rule as `si_no_vacio`, written by hand
  // because each element needs its own conversion.
  if (!v.ias.empty()) {
    json ias = json::array();
    for (const NamedLlm& n : v.ias) ias.push_back(a_json(n));
    o["ias"] = std::move(ias);
  }
  si_no_vacio(o, "por_rol", v.por_rol);
  si_no_vacio(o, "por_app", v.por_app);
  o["semantic"] = a_json(v.semantic);
  o["voz"] = a_json(v.voz);
  return o;
}

json a_json(const CuotaSettings& v) {
  return json{{"certificador_bin", v.certificador_bin}, {"historias", v.historias}};
}

json a_json(const EntradaConfig& v) {
  return json{{"rueda_raton", v.rueda_raton}, {"rueda_touchpad", v.rueda_touchpad}};
}

json a_json(const OrvelSettings& v) {
  return json{{"reactiva", v.reactiva}, {"titila_idle", v.titila_idle}};
}

json a_json(const AgenteSettings& v) {
  json o = json::object();
  o["perfil"] = v.perfil;
  si_presente(o, "observe", v.observe);
  si_presente(o, "compositor", v.compositor);
  si_presente(o, "control_plane", v.control_plane);
  si_presente(o, "deploy", v.deploy);
  si_presente(o, "unit_restart", v.unit_restart);
  si_presente(o, "identity_bus", v.identity_bus);
  si_presente(o, "network", v.network);
  si_presente(o, "root", v.root);
  o["vencimiento"] = v.vencimiento;
  o["sesion"] = v.sesion;
  o["concedido_en"] = v.concedido_en;
  o["revocado"] = v.revocado;
  o["exigir_firma"] = v.exigir_firma;
  // Unlike the lists further down, this member is always present, as [] when empty.
  o["autoridades"] = v.autoridades.empty() ? json::array() : json(v.autoridades);
  o["concesion_path"] = v.concesion_path;
  si_no_vacio(o, "escritorios", v.escritorios);
  si_no_vacio(o, "unidades", v.unidades);
  si_no_vacio(o, "deploy_origenes", v.deploy_origenes);
  si_no_vacio(o, "deploy_destinos", v.deploy_destinos);
  si_no_vacio(o, "equipos", v.equipos);
  return o;
}

// Writes the complete record, defaults included; `diff_sparse` later cuts it down to what differs
// from the base. The keys must match the reader's tables letter for letter, because the reader
// skips unknown keys silently and a misspelt member would come back as its default.
json a_json(const SabroConfig& v) {
  json o = json::object();
  o["theme_variant"] = v.theme_variant;
  o["accent"] = v.accent;
  o["lang"] = v.lang;
  o["timefmt_24h"] = v.timefmt_24h;
  o["confirmar_destructivas"] = v.confirmar_destructivas;
  // Stays present as {} when no module is listed, so reading it back gives an empty map instead of
  // the default modules.
  o["modules"] = v.modules.empty() ? json::object() : json(v.modules);
  o["dientes_outside"] = v.dientes_outside;
  o["sidebar_docked"] = v.sidebar_docked;
  o["dervol_opacidad"] = v.dervol_opacidad;
  o["wallpaper_provider"] = v.wallpaper_provider;
  o["wallpaper_interval_hours"] = v.wallpaper_interval_hours;
  o["wallpaper_kind"] = v.wallpaper_kind;
  o["wallpaper_anim_path"] = v.wallpaper_anim_path;
  o["wallpaper_procedural"] = v.wallpaper_procedural;
  o["ai"] = a_json(v.ai);
  o["cuota"] = a_json(v.cuota);
  o["entrada"] = a_json(v.entrada);
  o["orvel"] = a_json(v.orvel);
  o["agente"] = a_json(v.agente);
  return o;
}

}  // namespace sabro_config
