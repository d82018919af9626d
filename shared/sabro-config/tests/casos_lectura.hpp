/*
 * Pairs each JSON text with a function that edits a default record into the expected one, so a row
 * states only what differs from the defaults. A null function marks a text that must be refused,
 * so a test has to check for it before calling: an empty std::function throws when called. The
 * rows run from number limits and nulls through nested objects, lists and maps to records written
 * as arrays, whose elements are matched to members by position.
 */
#pragma once
// The table of JSON texts for reading the record: each with the record it gives, or
// none when the read fails. Shared by the value reader's tests and the layer file
// reader's tests (which must accept and reject exactly the same texts).

#include <functional>
#include <vector>

#include "sabro_config/sabro_config.hpp"

namespace sabro_config::prueba {

// Rows fill this aggregate by position, so reordering its fields breaks the table.
struct Caso {
  const char* nombre;
  // The whole document, as a raw literal where it holds quotes. In the row "raiz texto" the outer
  // quotes are part of the JSON, so the root is a string containing {} and must be refused, not
  // parsed a second time.
  const char* texto;
  // Applied to the default record to give the expected one; empty: the read fails.
  std::function<void(SabroConfig&)> cambio;
};

// Gives a row a non-empty function, which keeps "accepted, nothing changes" apart from nullptr,
// "refused". A null root takes this one, while a null revocado takes nullptr.
inline void sin_cambio(SabroConfig&) {}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
inline const std::vector<Caso>& casos() {
  // The written form of a number counts, not just its value: for dervol_opacidad 0 and 255 pass,
  // -1 and 256 fail, and 92.0 and 9e1 fail although both are whole. Unknown keys in an object are
  // ignored, but surplus array elements are an error.
  static const std::vector<Caso> k{
      {"objeto vacio", "{}", sin_cambio},
      {"dervol 255", R"({"dervol_opacidad":255})", [](SabroConfig& c) { c.dervol_opacidad = 255; }},
      {"dervol 0", R"({"dervol_opacidad":0})", [](SabroConfig& c) { c.dervol_opacidad = 0; }},
      {"dervol 256", R"({"dervol_opacidad":256})", nullptr},
      {"dervol -1", R"({"dervol_opacidad":-1})", nullptr},
      {"dervol 92.5", R"({"dervol_opacidad":92.5})", nullptr},
      {"dervol 92.0", R"({"dervol_opacidad":92.0})", nullptr},
      {"dervol exponente", R"({"dervol_opacidad":9e1})", nullptr},
      {"dervol texto", R"({"dervol_opacidad":"92"})", nullptr},
      {"dervol null", R"({"dervol_opacidad":null})", nullptr},
      {"horas u32 max", R"({"wallpaper_interval_hours":4294967295})",
       [](SabroConfig& c) { c.wallpaper_interval_hours = 4294967295u; }},
      {"horas u32 max+1", R"({"wallpaper_interval_hours":4294967296})", nullptr},
      {"u64 max", R"({"cuota":{"historias":18446744073709551615}})",
       [](SabroConfig& c) { c.cuota.historias = 18446744073709551615ull; }},
      {"u64 max+1", R"({"cuota":{"historias":18446744073709551616}})", nullptr},
      {"orvel solo reactiva", R"({"orvel":{"reactiva":false}})",
       [](SabroConfig& c) { c.orvel.reactiva = false; }},
      {"root null es ausente", R"({"agente":{"root":null}})", sin_cambio},
      {"root false", R"({"agente":{"root":false}})", [](SabroConfig& c) { c.agente.root = false; }},
      {"root texto", R"({"agente":{"root":"true"}})", nullptr},
      {"revocado null", R"({"agente":{"revocado":null}})", nullptr},
      {"theme numero", R"({"theme_variant":3,"lang":"en"})", nullptr},
      {"theme null", R"({"theme_variant":null})", nullptr},
      {"mayusculas ignoradas", R"({"Theme_Variant":5,"LANG":"en"})", sin_cambio},
      {"claves desconocidas", R"({"zzz":[1,{"a":null}],"ai":{"nuevo":true,"llm":{"x":1}}})",
       sin_cambio},
      {"orvel array corto", R"({"orvel":[false]})", [](SabroConfig& c) { c.orvel.reactiva = false; }},
      {"orvel array exacto", R"({"orvel":[false,false]})",
       [](SabroConfig& c) { c.orvel = {false, false}; }},
      {"orvel array largo", R"({"orvel":[false,true,true]})", nullptr},
      {"orvel array vacio", R"({"orvel":[]})", sin_cambio},
      {"orvel tipo malo en array", R"({"orvel":[1]})", nullptr},
      {"orvel null", R"({"orvel":null})", nullptr},
      {"entrada texto", R"({"entrada":"natural"})", nullptr},
      {"ias elemento", R"({"ai":{"ias":[{"nombre":"a","model":"m","x":[1]}]}})",
       [](SabroConfig& c) { c.ai.ias = {NamedLlm{"a", LlmSettings{"", "m", "", "", ""}}}; }},
      {"ias elemento array", R"({"ai":{"ias":[["a","b"]]}})", nullptr},
      {"ias elemento tipo malo", R"({"ai":{"ias":[{"nombre":1}]}})", nullptr},
      {"ias no lista", R"({"ai":{"ias":{"nombre":"a"}}})", nullptr},
      {"ias anidado no es llm", R"({"ai":{"ias":[{"nombre":"a","llm":{"model":"m"}}]}})",
       [](SabroConfig& c) { c.ai.ias = {NamedLlm{"a", {}}}; }},
      {"modules reemplaza", R"({"modules":{"vistel":false}})",
       [](SabroConfig& c) { c.modules = {{"vistel", false}}; }},
      {"modules vacio", R"({"modules":{}})", [](SabroConfig& c) { c.modules.clear(); }},
      {"modules valor malo", R"({"modules":{"vistel":"no"}})", nullptr},
      {"modules array", R"({"modules":[true]})", nullptr},
      {"por_rol", R"({"ai":{"por_rol":{"chat":"a","":"b"}}})",
       [](SabroConfig& c) { c.ai.por_rol = {{"chat", "a"}, {"", "b"}}; }},
      {"por_app valor malo", R"({"ai":{"por_app":{"x":true}}})", nullptr},
      {"escritorios", R"({"agente":{"escritorios":[0,7,18446744073709551615]}})",
       [](SabroConfig& c) { c.agente.escritorios = {0, 7, 18446744073709551615ull}; }},
      {"escritorios negativo", R"({"agente":{"escritorios":[1,-1]}})", nullptr},
      {"autoridades mixta", R"({"agente":{"autoridades":["a",1]}})", nullptr},
      {"autoridades null", R"({"agente":{"autoridades":null}})", nullptr},
      {"lista texto", R"({"agente":{"equipos":"a"}})", nullptr},
      {"ai array posicional",
       R"({"ai":[["b","m","k"],"jefe",[],{},{},[true,"s",3]]})",
       [](SabroConfig& c) {
         // Three elements fill the first three members; the two left out stay empty.
         c.ai.llm = {"b", "m", "k", "", ""};
         c.ai.principal_nombre = "jefe";
         // The value at index 5. The empty list and objects at indexes 2 to 4 change nothing, so
         // they have no line here.
         c.ai.semantic = {true, "s", 3};
       }},
      {"ai array largo", R"({"ai":[{},"",[],{},{},{},{},1]})", nullptr},
      {"agente array con null", R"({"agente":["p",null,true]})",
       [](SabroConfig& c) {
         c.agente.perfil = "p";
         // The null at index 1 is accepted and still uses up its place, so true at index 2 lands
         // here.
         c.agente.compositor = true;
       }},
      {"raiz array", R"(["t","a","en",false])",
       [](SabroConfig& c) {
         c.theme_variant = "t";
         c.accent = "a";
         c.lang = "en";
         // The row of 19 has true in this place and lists no change for it, so the default is
         // true.
         c.timefmt_24h = false;
       }},
      {"raiz array vacio", "[]", sin_cambio},
      {"raiz array de 19",
       R"(["t","a","l",true,true,{},false,true,1,"",6,"","","",{},{},{},{},{}])",
       [](SabroConfig& c) {
         c.theme_variant = "t";
         c.accent = "a";
         c.lang = "l";
         // An empty object empties the module map instead of merging with the defaults; the other
         // {} elements leave their members as they were.
         c.modules.clear();
         // Elements without a line here equal their defaults, so changing one of those defaults
         // means updating this row.
         c.dervol_opacidad = 1;
       }},
      {"raiz array de 20",
       R"(["t","a","l",true,true,{},false,true,1,"",6,"","","",{},{},{},{},{},0])", nullptr},
      {"raiz null", "null", nullptr},
      {"raiz booleano", "true", nullptr},
      {"raiz numero", "1", nullptr},
      {"raiz texto", R"("{}")", nullptr},
  };
  return k;
}

}  // namespace sabro_config::prueba
