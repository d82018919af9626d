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
