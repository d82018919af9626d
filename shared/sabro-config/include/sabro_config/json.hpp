#pragma once
// The record as a JSON value (nlohmann::json; only its forward declaration is pulled in
// here, include <nlohmann/json.hpp> where values are built or inspected).
//
// Writing: every record and section becomes an object holding the members of its table
// minus the ones left out (empty `ias`/`por_rol`/`por_app`, absent agent permissions,
// the five agent lists after `concesion_path` when empty). Never fails.
//
// Reading, for the record and every section alike:
//   - an object: members matched by exact key; unknown keys skipped unseen; missing
//     members take their defaults; a known member of the wrong type fails the read;
//   - an array: values taken positionally in declaration order, missing trailing ones
//     default, too many fail (not for NamedLlm, which must be an object);
//   - anything else fails.
// Texts only from strings, booleans only from booleans (the agent permissions also
// accept null as absent), integers only from non-negative integers within range.
// All or nothing: a failure anywhere gives ConfigError::Json and no partial record, its
// `detalle` naming the first member that failed by its path from the value read and what
// it should hold: "agente.escritorios[2]: invalid value: expected u64",
// modules["vistel"]: invalid type: expected a boolean (a free map's entry by its
// name, quoted as JSON writes it).

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "sabro_config/error.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

nlohmann::json a_json(const LlmSettings& v);
nlohmann::json a_json(const NamedLlm& v);
nlohmann::json a_json(const SemanticSettings& v);
nlohmann::json a_json(const VozSettings& v);
nlohmann::json a_json(const AiConfig& v);
nlohmann::json a_json(const CuotaSettings& v);
nlohmann::json a_json(const EntradaConfig& v);
nlohmann::json a_json(const OrvelSettings& v);
nlohmann::json a_json(const AgenteSettings& v);
nlohmann::json a_json(const SabroConfig& v);

// Reads T from a JSON value (taken by value, as the reader may consume it). Provided
// for SabroConfig, NamedLlm and the eight section records.
template <class T>
std::expected<T, ConfigError> desde_json(nlohmann::json valor);

}  // namespace sabro_config
