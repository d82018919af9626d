// The assistant section's back ends: names, lookups, edits and resolution.
//
// Sections: accessors, naming, edits, resolution.
#include <algorithm>
#include <string>
#include <utility>

#include "recortar.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

using detail::recortar;

// ---- accessors ------------------------------------------------------------------------

bool LlmSettings::is_set() const { return !recortar(backend).empty(); }

std::string VozSettings::effective_llamado() const {
  std::string_view l = recortar(llamado);
  return l.empty() ? std::string("dervol") : std::string(l);
}

// ---- naming -----------------------------------------------------------------------------

namespace {

// A template so that const and mutable lists both get a matching iterator. It stops at the first
// equal name, so a later duplicate cannot be reached by name; no match gives end().
template <class Lista>
auto primera(Lista& ias, std::string_view nombre) {
  return std::find_if(ias.begin(), ias.end(),
                      [&](const NamedLlm& n) { return n.nombre == nombre; });
}

// Compares the assigned back end (the map's value), never the key, which is the role or
// application.
void reasignar(std::map<std::string, std::string>& m, std::string_view de, std::string_view a) {
  for (auto& [clave, ia] : m) {
    if (ia == de) ia = std::string(a);
  }
}

void desasignar(std::map<std::string, std::string>& m, std::string_view nombre) {
  std::erase_if(m, [&](const auto& par) { return par.second == nombre; });
}

}  // namespace

// Worked out afresh on each call, so a change to `principal_nombre` changes the label at once.
// Edits that still need the old label copy it first.
std::string AiConfig::principal_label() const {
  std::string_view p = recortar(principal_nombre);
  return p.empty() ? std::string("principal") : std::string(p);
}

std::vector<std::string> AiConfig::nombres() const {
  std::vector<std::string> out;
  out.reserve(ias.size() + 1);
  out.push_back(principal_label());
  for (const NamedLlm& n : ias) out.push_back(n.nombre);
  return out;
}

const LlmSettings* AiConfig::por_nombre(std::string_view nombre) const {
  // The label is tested before the list, so an entry that bears the same name as the principal is
  // shadowed by it.
  if (nombre == principal_label()) return &llm;
  auto it = primera(ias, nombre);
  return it == ias.end() ? nullptr : &it->llm;
}

LlmSettings* AiConfig::por_nombre(std::string_view nombre) {
  // The const overload does the search; casting const away is sound because this object is not
  // const here.
  return const_cast<LlmSettings*>(std::as_const(*this).por_nombre(nombre));
}

std::string AiConfig::nombre_ia_unico(std::string_view base) const {
  std::string b(recortar(base));
  if (b.empty()) b = "IA";
  const std::string etiqueta = principal_label();
  // With "IA" and "IA 2" in the list, the base "IA" fails both tests and comes back as "IA 3".
  auto tomado = [&](const std::string& n) { return n == etiqueta || primera(ias, n) != ias.end(); };
  if (!tomado(b)) return b;
  // At most ias.size() + 1 names are taken, so this ends by then.
  for (std::size_t n = 2;; ++n) {
    std::string candidato = b + " " + std::to_string(n);
    if (!tomado(candidato)) return candidato;
  }
}

// ---- edits ------------------------------------------------------------------------------

std::string AiConfig::agregar_ia() {
  std::string nombre = nombre_ia_unico("IA");
  ias.push_back(NamedLlm{nombre, LlmSettings{}});
  return nombre;
}

std::optional<std::string> AiConfig::duplicar_ia(std::string_view nombre) {
  const LlmSettings* origen = por_nombre(nombre);
  if (origen == nullptr) return std::nullopt;
  LlmSettings copia = *origen;  // before push_back may move the list
  // Duplicating "IA" twice gives "IA copia", then "IA copia 2".
  std::string nuevo = nombre_ia_unico(std::string(nombre) + " copia");
  ias.push_back(NamedLlm{nuevo, std::move(copia)});
  return nuevo;
}

bool AiConfig::eliminar_ia(std::string_view nombre) {
  if (nombre == principal_label()) return false;
  auto it = primera(ias, nombre);
  if (it == ias.end()) return false;
  std::string quitado(nombre);  // `nombre` may view the entry being erased
  ias.erase(it);
  // Erasing the assignments, rather than leaving them with a dead name, lets `resolve` fall from a
  // removed application assignment to the role's one.
  desasignar(por_rol, quitado);
  desasignar(por_app, quitado);
  return true;
}

bool AiConfig::renombrar_ia(std::string_view anterior, std::string_view nuevo) {
  std::string n(recortar(nuevo));
  if (n.empty()) return false;
  const std::string etiqueta = principal_label();
  // A name that stays the same after trimming skips the taken test, since it would collide with
  // itself; if it addresses nothing, the lookup below still returns false.
  if (n != anterior && (n == etiqueta || primera(ias, n) != ias.end())) return false;
  std::string viejo(anterior);  // `anterior` may view a member about to change
  if (viejo == etiqueta) {
    principal_nombre = n;
  } else {
    auto it = primera(ias, viejo);
    if (it == ias.end()) return false;
    it->nombre = n;
  }
  // Reached only once the rename has taken effect, so a refused one leaves both maps as they were.
  // Assignments that hold the principal's old label move too.
  reasignar(por_rol, viejo, n);
  reasignar(por_app, viejo, n);
  return true;
}

bool AiConfig::set_ia_campo(std::string_view nombre, std::string_view campo,
                            std::string_view valor) {
  LlmSettings* destino = por_nombre(nombre);
  if (destino == nullptr) return false;
  // The member is chosen before anything is written, so an unknown key returns with the settings
  // untouched.
  std::string LlmSettings::*miembro = nullptr;
  if (campo == "backend") {
    miembro = &LlmSettings::backend;
  } else if (campo == "model") {
    miembro = &LlmSettings::model;
  } else if (campo == "api_key") {
    miembro = &LlmSettings::api_key;
  } else if (campo == "endpoint") {
    miembro = &LlmSettings::endpoint;
  } else {
    return false;
  }
  destino->*miembro = std::string(valor);
  return true;
}

bool AiConfig::hacer_principal(std::string_view nombre) {
  const std::string etiqueta = principal_label();
  if (nombre == etiqueta) return false;
  auto it = primera(ias, nombre);
  if (it == ias.end()) return false;
  // An index, because the erase and insert below invalidate iterators. Promoting B in [A, B, C]
  // leaves [A, C], and inserting at 1 puts the old principal between them.
  auto indice = it - ias.begin();
  NamedLlm promovido = std::move(*it);
  ias.erase(it);
  LlmSettings anterior = std::move(llm);
  llm = std::move(promovido.llm);
  principal_nombre = std::move(promovido.nombre);
  // Uses the label copied at the start, as `principal_nombre` already holds the promoted name. A
  // principal with a blank name thus becomes an entry called "principal", and assignments to that
  // label still find it.
  ias.insert(ias.begin() + indice, NamedLlm{etiqueta, std::move(anterior)});
  return true;
}

// ---- resolution -------------------------------------------------------------------------

const LlmSettings& AiConfig::resolve(std::optional<std::string_view> rol,
                                     std::optional<std::string_view> app) const {
  const std::string* asignado = nullptr;
  if (app) {
    // An application entry that is found settles the choice even when it is blank or names no back
    // end: the role is then not consulted and the principal serves.
    if (auto it = por_app.find(std::string(*app)); it != por_app.end()) asignado = &it->second;
  }
  if (asignado == nullptr && rol) {
    if (auto it = por_rol.find(std::string(*rol)); it != por_rol.end()) asignado = &it->second;
  }
  if (asignado == nullptr) return llm;
  if (*asignado == principal_label() || recortar(*asignado).empty()) return llm;
  auto it = primera(ias, *asignado);
  return it == ias.end() ? llm : it->llm;
}

}  // namespace sabro_config
