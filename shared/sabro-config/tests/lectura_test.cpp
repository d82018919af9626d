// Reading the record and its sections from JSON values: keys, positions, types, ranges.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "casos_lectura.hpp"
#include "sabro_config/json.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;
using prueba::Caso;
using prueba::casos;

// Each Caso pairs a JSON text with cambio. An empty cambio marks a text the reader must refuse;
// otherwise cambio turns a default record into the expected one.
TEST(Lectura, TableOfCases) {
  for (const Caso& c : casos()) {
    json v = json::parse(c.texto);
    auto leido = desde_json<SabroConfig>(v);
    // The continue also keeps the empty cambio from being called further down.
    if (!c.cambio) {
      ASSERT_FALSE(leido.has_value()) << c.nombre;
      EXPECT_EQ(leido.error(), ConfigError::Json) << c.nombre;
      continue;
    }
    ASSERT_TRUE(leido.has_value()) << c.nombre;
    // Starting from defaults lets a case state only what its text changes, and it checks that
    // members absent from the text keep their default values.
    SabroConfig esperado;
    c.cambio(esperado);
    EXPECT_EQ(*leido, esperado) << c.nombre;
  }
}

// A failed read says where: the failing member's path from the record (".", positions
// "[i]", a free map's entry by its quoted name) and what that member should hold.
TEST(Lectura, TheErrorNamesTheMemberAndTheExpectedType) {
  // "invalid value" is for an integer outside the target's range, such as 256 or -1 for u8;
  // "invalid type" is for another kind of value. 92.5 and 1e3 fall in the second group, because
  // the JSON parser stores both as floating point, even though 1e3 equals 1000. Positions count
  // from zero, so the -3 in [1,2,-3] is reported at [2].
  const std::pair<const char*, const char*> casos[] = {
      {"null", "invalid type: expected struct SabroConfig"},
      {R"({"theme_variant":5})", "theme_variant: invalid type: expected a string"},
      {R"({"dervol_opacidad":256})", "dervol_opacidad: invalid value: expected u8"},
      {R"({"dervol_opacidad":-1})", "dervol_opacidad: invalid value: expected u8"},
      {R"({"dervol_opacidad":92.5})", "dervol_opacidad: invalid type: expected u8"},
      {R"({"wallpaper_interval_hours":"6"})", "wallpaper_interval_hours: invalid type: expected u32"},
      {R"({"entrada":5})", "entrada: invalid type: expected struct EntradaConfig"},
      {R"({"agente":{"revocado":null}})", "agente.revocado: invalid type: expected a boolean"},
      {R"({"agente":{"root":5}})", "agente.root: invalid type: expected a boolean or null"},
      {R"({"agente":{"autoridades":"x"}})", "agente.autoridades: invalid type: expected a sequence"},
      {R"({"agente":{"escritorios":[1,2,-3]}})", "agente.escritorios[2]: invalid value: expected u64"},
      {R"({"orvel":[true,5]})", "orvel[1]: invalid type: expected a boolean"},
      {R"({"orvel":[true,true,true]})", "orvel: invalid length: expected struct OrvelSettings"},
      {R"({"ai":{"por_rol":5}})", "ai.por_rol: invalid type: expected a map"},
      {R"({"ai":{"ias":[{"nombre":"a"},{"model":7}]}})", "ai.ias[1].model: invalid type: expected a string"},
      {R"({"ai":{"ias":[{"nombre":"a"},["x"]]}})", "ai.ias[1]: invalid type: expected struct NamedLlm"},
      {R"({"ai":{"semantic":{"dim":1e3}}})", "ai.semantic.dim: invalid type: expected u64"},
      {R"({"modules":{"vistel":"si"}})", R"(modules["vistel"]: invalid type: expected a boolean)"},
      {R"({"ai":{"por_app":{"a\"b":1}}})", R"(ai.por_app["a\"b"]: invalid type: expected a string)"},
  };
  for (const auto& [entrada, detalle] : casos) {
    auto leido = desde_json<SabroConfig>(json::parse(entrada));
    ASSERT_FALSE(leido.has_value()) << entrada;
    // This comparison holds for rows with different detalle texts, so it checks the kind of error
    // only; the path and expected type need the next check.
    EXPECT_EQ(leido.error(), ConfigError::Json) << entrada;
    EXPECT_EQ(leido.error().detalle, detalle) << entrada;
    EXPECT_EQ(texto(leido.error()), std::string("json: not a settings record, or not printable as JSON: ") + detalle)
        << entrada;
  }
  // A section read alone names its members from there.
  auto orvel = desde_json<OrvelSettings>(json::parse(R"({"titila_idle":"no"})"));
  // The path starts at titila_idle, with no "orvel." before it, because the section itself is the
  // root of this read.
  ASSERT_FALSE(orvel.has_value());
  EXPECT_EQ(orvel.error().detalle, "titila_idle: invalid type: expected a boolean");
}

// Every failing case stays failing when it sits next to valid members: the read is all
// or nothing, never a partial record.
TEST(Lectura, OneBadMemberFailsTheWholeRecord) {
  for (const Caso& c : casos()) {
    if (c.cambio) continue;
    json v = json::parse(c.texto);
    // Only an object can take the extra members added below; indexing another kind of value by key
    // would throw.
    if (!v.is_object()) continue;
    // This replaces a lang the case already has, so a failing case needs its bad member somewhere
    // else.
    v["lang"] = "en";
    // A case's own orvel is kept, since it may be the very member that must fail.
    v["orvel"] = v.contains("orvel") ? v["orvel"] : json{{"reactiva", false}};
    EXPECT_FALSE(desde_json<SabroConfig>(v).has_value()) << c.nombre;
  }
}

// Values built in code (signed integers) read like parsed ones.
TEST(Lectura, SignedNonNegativeIntegersAreIntegers) {
  json v = json::object();
  // An int is stored as a signed JSON integer, while the parser stores a non-negative number such
  // as 200 as unsigned; both forms have to reach the u8 member.
  v["dervol_opacidad"] = static_cast<int>(200);
  ASSERT_TRUE(v["dervol_opacidad"].is_number_integer());
  auto leido = desde_json<SabroConfig>(v);
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(leido->dervol_opacidad, 200);
  // The sign has to be checked before narrowing: a plain cast of -3 to eight bits would give 253,
  // which looks valid.
  v["dervol_opacidad"] = static_cast<int>(-3);
  EXPECT_FALSE(desde_json<SabroConfig>(v).has_value());
}

TEST(Lectura, SectionsHaveTheirOwnReaders) {
  // An array fills members by position and may be shorter than the struct: [false] sets reactiva,
  // and titila_idle keeps its default true. A third element is refused.
  auto orvel = desde_json<OrvelSettings>(json::parse("[false]"));
  ASSERT_TRUE(orvel.has_value());
  EXPECT_EQ(*orvel, (OrvelSettings{false, true}));
  EXPECT_FALSE(desde_json<OrvelSettings>(json::parse("[false,true,true]")).has_value());
  auto llm = desde_json<LlmSettings>(json::parse(R"({"api_key":"k","alcance":"x"})"));
  ASSERT_TRUE(llm.has_value());
  EXPECT_EQ(*llm, (LlmSettings{"", "", "k", "", "x"}));
  // Unlike OrvelSettings, a named back end has no array form.
  EXPECT_FALSE(desde_json<NamedLlm>(json::parse(R"(["a"])")).has_value());
  auto n = desde_json<NamedLlm>(json::parse(R"({"nombre":"a","endpoint":"e"})"));
  ASSERT_TRUE(n.has_value());
  // The endpoint key sits beside nombre in the JSON but lands in the nested LlmSettings.
  EXPECT_EQ(*n, (NamedLlm{"a", LlmSettings{"", "", "", "e", ""}}));
  // A null is an error, not a way to ask for a section's defaults.
  EXPECT_FALSE(desde_json<EntradaConfig>(json(nullptr)).has_value());
  auto ag = desde_json<AgenteSettings>(json::parse(R"({"deploy":true,"unidades":["u"]})"));
  ASSERT_TRUE(ag.has_value());
  EXPECT_EQ(ag->deploy, std::optional<bool>(true));
  EXPECT_EQ(ag->unidades, std::vector<std::string>{"u"});
}

}  // namespace
}  // namespace sabro_config
