// Reading the record and its sections from JSON values: keys, positions, types, ranges.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "sabro_config/json.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;

struct Caso {
  const char* nombre;
  const char* texto;
  // Applied to the default record to give the expected one; empty: the read fails.
  std::function<void(SabroConfig&)> cambio;
};

void sin_cambio(SabroConfig&) {}

const std::vector<Caso>& casos() {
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
         c.ai.llm = {"b", "m", "k", "", ""};
         c.ai.principal_nombre = "jefe";
         c.ai.semantic = {true, "s", 3};
       }},
      {"ai array largo", R"({"ai":[{},"",[],{},{},{},{},1]})", nullptr},
      {"agente array con null", R"({"agente":["p",null,true]})",
       [](SabroConfig& c) {
         c.agente.perfil = "p";
         c.agente.compositor = true;
       }},
      {"raiz array", R"(["t","a","en",false])",
       [](SabroConfig& c) {
         c.theme_variant = "t";
         c.accent = "a";
         c.lang = "en";
         c.timefmt_24h = false;
       }},
      {"raiz array vacio", "[]", sin_cambio},
      {"raiz array de 19",
       R"(["t","a","l",true,true,{},false,true,1,"",6,"","","",{},{},{},{},{}])",
       [](SabroConfig& c) {
         c.theme_variant = "t";
         c.accent = "a";
         c.lang = "l";
         c.modules.clear();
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

TEST(Lectura, TableOfCases) {
  for (const Caso& c : casos()) {
    json v = json::parse(c.texto);
    auto leido = desde_json<SabroConfig>(v);
    if (!c.cambio) {
      ASSERT_FALSE(leido.has_value()) << c.nombre;
      EXPECT_EQ(leido.error(), ConfigError::Json) << c.nombre;
      continue;
    }
    ASSERT_TRUE(leido.has_value()) << c.nombre;
    SabroConfig esperado;
    c.cambio(esperado);
    EXPECT_EQ(*leido, esperado) << c.nombre;
  }
}

// Every failing case stays failing when it sits next to valid members: the read is all
// or nothing, never a partial record.
TEST(Lectura, OneBadMemberFailsTheWholeRecord) {
  for (const Caso& c : casos()) {
    if (c.cambio) continue;
    json v = json::parse(c.texto);
    if (!v.is_object()) continue;
    v["lang"] = "en";
    v["orvel"] = v.contains("orvel") ? v["orvel"] : json{{"reactiva", false}};
    EXPECT_FALSE(desde_json<SabroConfig>(v).has_value()) << c.nombre;
  }
}

// Values built in code (signed integers) read like parsed ones.
TEST(Lectura, SignedNonNegativeIntegersAreIntegers) {
  json v = json::object();
  v["dervol_opacidad"] = static_cast<int>(200);
  ASSERT_TRUE(v["dervol_opacidad"].is_number_integer());
  auto leido = desde_json<SabroConfig>(v);
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(leido->dervol_opacidad, 200);
  v["dervol_opacidad"] = static_cast<int>(-3);
  EXPECT_FALSE(desde_json<SabroConfig>(v).has_value());
}

TEST(Lectura, SectionsHaveTheirOwnReaders) {
  auto orvel = desde_json<OrvelSettings>(json::parse("[false]"));
  ASSERT_TRUE(orvel.has_value());
  EXPECT_EQ(*orvel, (OrvelSettings{false, true}));
  EXPECT_FALSE(desde_json<OrvelSettings>(json::parse("[false,true,true]")).has_value());
  auto llm = desde_json<LlmSettings>(json::parse(R"({"api_key":"k","alcance":"x"})"));
  ASSERT_TRUE(llm.has_value());
  EXPECT_EQ(*llm, (LlmSettings{"", "", "k", "", "x"}));
  EXPECT_FALSE(desde_json<NamedLlm>(json::parse(R"(["a"])")).has_value());
  auto n = desde_json<NamedLlm>(json::parse(R"({"nombre":"a","endpoint":"e"})"));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, (NamedLlm{"a", LlmSettings{"", "", "", "e", ""}}));
  EXPECT_FALSE(desde_json<EntradaConfig>(json(nullptr)).has_value());
  auto ag = desde_json<AgenteSettings>(json::parse(R"({"deploy":true,"unidades":["u"]})"));
  ASSERT_TRUE(ag.has_value());
  EXPECT_EQ(ag->deploy, std::optional<bool>(true));
  EXPECT_EQ(ag->unidades, std::vector<std::string>{"u"});
}

}  // namespace
}  // namespace sabro_config
