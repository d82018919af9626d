#pragma once
// The JSON steps of saving a layer (SabroConfig::save_to, declared with the record,
// runs them): the sparse difference against the layers below and the secret split.
// Pure functions of their arguments; any thread.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sabro_config {

// What `valor` changes over `base`. Objects member by member (members only in `base`
// ignored, an empty difference dropped, a member new to `base` copied whole); anything
// else is either equal (same JSON type and value; 1 and 1.0 differ, arrays compared
// element by element, never diffed) and gives {}, or is copied whole. Neither input
// is changed.
nlohmann::json diff_sparse(const nlohmann::json& base, const nlohmann::json& valor);

// Moves every member named "api_key", "token", "password", "passphrase" or "secret"
// (exact, at any depth of nested objects) out of `valor` into a parallel object, which
// it returns; objects left empty (or empty before) are removed from `valor` too.
// Arrays are not entered: secret members inside array elements stay in `valor`. A
// `valor` that is not an object gives {} and is left as it is.
nlohmann::json extraer_secretos(nlohmann::json& valor);

// True for the five member names that extraer_secretos moves (case-sensitive).
bool es_miembro_secreto(std::string_view clave);

}  // namespace sabro_config
