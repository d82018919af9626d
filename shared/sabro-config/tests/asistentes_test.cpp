// Assistant back ends, module flags and theme names.
#include <gtest/gtest.h>

#include "sabro_config/sabro_config.hpp"

namespace sabro_config {
namespace {

using Mapa = std::map<std::string, std::string>;

// Exercises edits and lookups on in-memory AiConfig, LlmSettings, VozSettings and SabroConfig
// values, plus canonical_theme_name; no settings file is involved. Many AiConfig cases start from
// tres(), where the models p, a, b and c show which entry a call returned or moved. Refused edits
// are checked by comparing the whole record with a copy taken beforehand, so a half-applied change
// fails as well. Since por_rol and por_app refer to assistants by name, removing, renaming and
// swapping are checked against those maps too.
LlmSettings con_modelo(std::string m) {
  LlmSettings s;
  s.model = std::move(m);
  return s;
}

// A section with three entries A, B, C (models a, b, c) and principal model p.
AiConfig tres() {
  AiConfig ai;
  ai.llm = con_modelo("p");
  ai.ias = {{"A", con_modelo("a")}, {"B", con_modelo("b")}, {"C", con_modelo("c")}};
  return ai;
}

// Keeps the order of ias and leaves out the principal, whereas AiConfig::nombres() puts the
// principal's label first.
std::vector<std::string> nombres_de(const AiConfig& ai) {
  std::vector<std::string> out;
  for (const NamedLlm& n : ai.ias) out.push_back(n.nombre);
  return out;
}

TEST(Asistentes, DefaultSectionNamesAddAndDuplicate) {
  AiConfig ai;
  EXPECT_EQ(ai.principal_label(), "principal");
  EXPECT_EQ(ai.nombres(), std::vector<std::string>{"principal"});
  EXPECT_EQ(ai.agregar_ia(), "IA");
  // Numbering starts at 2, because the unnumbered name counts as the first one.
  EXPECT_EQ(ai.agregar_ia(), "IA 2");
  EXPECT_EQ(ai.duplicar_ia("IA"), std::optional<std::string>("IA copia"));
  // The copy suffix is added before the number: "IA copia" is already taken, so the next copy is
  // "IA copia 2".
  EXPECT_EQ(ai.duplicar_ia("IA"), std::optional<std::string>("IA copia 2"));
  EXPECT_EQ(ai.nombres(),
            (std::vector<std::string>{"principal", "IA", "IA 2", "IA copia", "IA copia 2"}));
  for (const NamedLlm& n : ai.ias) EXPECT_EQ(n.llm, LlmSettings{});
}

TEST(Asistentes, NombreIaUnico) {
  struct Caso {
    const char* base;
    const char* esperado;
  };
  AiConfig ai;
  // The stored " y " keeps its padding and is compared as stored. A request for " y " is trimmed
  // to "y", which matches no entry, so "y" is free.
  ai.ias = {{"IA", {}}, {"x", {}}, {"x 2", {}}, {" y ", {}}};
  // The base is trimmed first, and a blank one becomes "IA". The lowest free number from 2 is then
  // added if the name is taken: "x" and "x 2" exist, so "x" gives "x 3". The principal's label
  // counts as taken, and case matters, so "ia" stays free beside "IA".
  const Caso casos[] = {
      {"principal", "principal 2"}, {"", "IA 2"},       {" \t\u3000", "IA 2"}, {"x", "x 3"},
      {"  nuevo ", "nuevo"},        {" y ", "y"},       {"ia", "ia"},          {"IA 2", "IA 2"},
  };
  for (const Caso& c : casos) EXPECT_EQ(ai.nombre_ia_unico(c.base), c.esperado) << c.base;
  AiConfig vacio;
  EXPECT_EQ(vacio.nombre_ia_unico("   "), "IA");
}

TEST(Asistentes, LabelIsTrimmedPrincipalNombre) {
  AiConfig ai = tres();
  // Trimming must cover Unicode spaces such as U+00A0, not just ASCII ones.
  ai.principal_nombre = "\u00a0 Casa \n";
  EXPECT_EQ(ai.principal_label(), "Casa");
  EXPECT_EQ(ai.nombres(), (std::vector<std::string>{"Casa", "A", "B", "C"}));
  // Addresses are compared, so por_nombre has to return the record's own settings and not a copy.
  EXPECT_EQ(ai.por_nombre("Casa"), &ai.llm);
  EXPECT_EQ(ai.por_nombre("principal"), nullptr);  // only the label addresses it
  EXPECT_EQ(ai.por_nombre(ai.principal_nombre), nullptr);
  EXPECT_EQ(ai.por_nombre("B"), &ai.ias[1].llm);
  EXPECT_EQ(ai.por_nombre("b"), nullptr);
  EXPECT_EQ(ai.por_nombre(" B"), nullptr);
}

TEST(Asistentes, LookupsTakeTheFirstMatch) {
  AiConfig ai;
  ai.ias = {{"d", con_modelo("1")}, {"d", con_modelo("2")}};
  EXPECT_EQ(ai.por_nombre("d")->model, "1");
  // Only the first of two equal names goes; the second then becomes the one that lookups find.
  EXPECT_TRUE(ai.eliminar_ia("d"));
  EXPECT_EQ(ai.por_nombre("d")->model, "2");
}

TEST(Asistentes, DuplicarCopiesThePrincipalAndMissesAbsentNames) {
  AiConfig ai = tres();
  // Setting the key makes the comparison below show that a duplicate carries the secret along with
  // the model.
  ai.llm.api_key = "k";
  EXPECT_EQ(ai.duplicar_ia("principal"), std::optional<std::string>("principal copia"));
  EXPECT_EQ(ai.ias.back().llm, ai.llm);
  EXPECT_EQ(ai.duplicar_ia("nadie"), std::nullopt);
  EXPECT_EQ(ai.ias.size(), 4u);
  // The name is used exactly as passed: a padded one is no name at all.
  EXPECT_EQ(ai.duplicar_ia(" A"), std::nullopt);
}

TEST(Asistentes, EliminarDropsItsAssignmentsOnly) {
  AiConfig ai = tres();
  ai.por_rol = {{"r1", "B"}, {"r2", "A"}, {"r3", "B"}};
  ai.por_app = {{"p1", "B"}, {"p2", "principal"}};
  const AiConfig antes = ai;
  EXPECT_FALSE(ai.eliminar_ia("principal"));
  EXPECT_FALSE(ai.eliminar_ia("nadie"));
  EXPECT_EQ(ai, antes);
  // The argument refers to the string inside the entry being erased, yet the name is still needed
  // to clear r1, r3 and p1. The method must not read it after the erase has moved or destroyed
  // that string.
  EXPECT_TRUE(ai.eliminar_ia(ai.ias[1].nombre));  // a view into the entry removed
  EXPECT_EQ(nombres_de(ai), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ai.por_rol, (Mapa{{"r2", "A"}}));
  EXPECT_EQ(ai.por_app, (Mapa{{"p2", "principal"}}));
}

TEST(Asistentes, RenombrarRefusals) {
  // The assignment to "A" is there so that a refused rename which had already touched por_rol
  // would show up in the comparison.
  const AiConfig original = [] {
    AiConfig ai = tres();
    ai.por_rol = {{"r", "A"}};
    return ai;
  }();
  struct Caso {
    const char* anterior;
    const char* nuevo;
  };
  // Refused in turn: a name in use, the principal's label, two blank names, an absent assistant,
  // and "a", which differs from "A" in case.
  const Caso rechazos[] = {
      {"A", "B"}, {"A", "principal"}, {"A", "  "}, {"A", ""}, {"nadie", "libre"}, {"a", "libre"},
  };
  for (const Caso& c : rechazos) {
    AiConfig ai = original;
    EXPECT_FALSE(ai.renombrar_ia(c.anterior, c.nuevo)) << c.anterior << " -> " << c.nuevo;
    EXPECT_EQ(ai, original) << c.anterior << " -> " << c.nuevo;
  }
}

TEST(Asistentes, RenombrarMovesAssignments) {
  AiConfig ai = tres();
  ai.por_rol = {{"r", "A"}, {"s", "principal"}};
  ai.por_app = {{"p", "A"}};
  // The new name is trimmed before it is stored, and the assignments must receive the trimmed form
  // or they would no longer resolve.
  EXPECT_TRUE(ai.renombrar_ia("A", "  Nuevo "));
  EXPECT_EQ(nombres_de(ai), (std::vector<std::string>{"Nuevo", "B", "C"}));
  EXPECT_EQ(ai.por_rol, (Mapa{{"r", "Nuevo"}, {"s", "principal"}}));
  EXPECT_EQ(ai.por_app, (Mapa{{"p", "Nuevo"}}));
  // The principal: principal_nombre changes, and with it the label.
  EXPECT_TRUE(ai.renombrar_ia("principal", "Casa"));
  EXPECT_EQ(ai.principal_nombre, "Casa");
  EXPECT_EQ(ai.principal_label(), "Casa");
  // Assignments to the principal hold its label, so they have to follow when the label changes.
  EXPECT_EQ(ai.por_rol.at("s"), "Casa");
  // Renaming to the same name is allowed (the taken check is skipped).
  EXPECT_TRUE(ai.renombrar_ia("B", "B"));
  EXPECT_EQ(nombres_de(ai), (std::vector<std::string>{"Nuevo", "B", "C"}));
}

TEST(Asistentes, SetIaCampo) {
  AiConfig ai = tres();
  // Unlike names, field values are stored exactly as given, padding included.
  EXPECT_TRUE(ai.set_ia_campo("principal", "model", " m "));
  EXPECT_EQ(ai.llm.model, " m ");
  EXPECT_TRUE(ai.set_ia_campo("B", "api_key", "k"));
  EXPECT_TRUE(ai.set_ia_campo("B", "backend", "ollama"));
  EXPECT_TRUE(ai.set_ia_campo("B", "endpoint", "http://h"));
  EXPECT_EQ(ai.ias[1].llm, (LlmSettings{"ollama", "b", "k", "http://h", ""}));
  AiConfig antes = ai;
  // Field names are a closed set matched with case: "alcance" and "Model" are both refused and
  // change nothing.
  EXPECT_FALSE(ai.set_ia_campo("B", "alcance", "x"));
  EXPECT_FALSE(ai.set_ia_campo("B", "Model", "x"));
  EXPECT_FALSE(ai.set_ia_campo("nadie", "model", "x"));
  EXPECT_EQ(ai, antes);
}

TEST(Asistentes, HacerPrincipalSwapsPlaces) {
  AiConfig ai = tres();
  ai.principal_nombre = "Casa";
  ai.por_rol = {{"r", "B"}, {"s", "Casa"}};
  // These are copies, because the swap below overwrites both originals.
  const LlmSettings b = ai.ias[1].llm, p = ai.llm;
  const LlmSettings antes_r = ai.resolve("r", std::nullopt), antes_s = ai.resolve("s", std::nullopt);
  EXPECT_TRUE(ai.hacer_principal("B"));
  EXPECT_EQ(ai.llm, b);
  EXPECT_EQ(ai.principal_nombre, "B");
  // The old principal takes the place its successor left, under its own label, so A and C do not
  // move.
  EXPECT_EQ(nombres_de(ai), (std::vector<std::string>{"A", "Casa", "C"}));
  EXPECT_EQ(ai.ias[1].llm, p);
  // The maps need no edit because each name travels with its settings: "B" is now found through
  // the label and "Casa" through ias.
  EXPECT_EQ(ai.por_rol, (Mapa{{"r", "B"}, {"s", "Casa"}}));
  // Every assignment keeps its settings.
  EXPECT_EQ(ai.resolve("r", std::nullopt), antes_r);
  EXPECT_EQ(ai.resolve("s", std::nullopt), antes_s);
  AiConfig despues = ai;
  EXPECT_FALSE(ai.hacer_principal("B"));  // already principal
  EXPECT_FALSE(ai.hacer_principal("nadie"));
  EXPECT_EQ(ai, despues);
}

TEST(Asistentes, HacerPrincipalWithTheDefaultLabel) {
  AiConfig ai = tres();
  EXPECT_TRUE(ai.hacer_principal("C"));
  // An unnamed principal is stored under its default label, so the entry left in the list still
  // has a name.
  EXPECT_EQ(nombres_de(ai), (std::vector<std::string>{"A", "B", "principal"}));
  EXPECT_EQ(ai.principal_label(), "C");
}

TEST(Asistentes, Resolve) {
  AiConfig ai;
  ai.llm = con_modelo("p");
  ai.ias = {{"IA", con_modelo("ia")}, {"IA 2", con_modelo("ia2")}};
  ai.por_app = {{"corla", "IA 2"}, {"hueca", "  "}, {"perdida", "nadie"}};
  ai.por_rol = {{"codigo", "IA"}, {"prin", "principal"}};
  struct Caso {
    std::optional<std::string_view> rol, app;
    const char* modelo;
  };
  // An app's assignment wins over the role's, and the principal is the last resort. An app entry
  // that is blank or names nobody goes straight to the principal: "codigo" with "hueca" gives p,
  // although the role alone gives ia.
  const Caso casos[] = {
      {"codigo", "corla", "ia2"},        {std::nullopt, std::nullopt, "p"},
      {"codigo", std::nullopt, "ia"},    {"codigo", "otra", "ia"},
      {"otro", "otra", "p"},             {"prin", std::nullopt, "p"},
      {"codigo", "hueca", "p"},          {"codigo", "perdida", "p"},  // not the role's
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(ai.resolve(c.rol, c.app).model, c.modelo)
        << c.rol.value_or("-") << "/" << c.app.value_or("-");
  }
  // Removal also erases the app's assignment, so "corla" counts as unassigned and the role decides
  // again. A dangling assignment would have given the principal.
  EXPECT_TRUE(ai.eliminar_ia("IA 2"));
  EXPECT_EQ(ai.resolve("codigo", "corla").model, "ia");
}

TEST(Asistentes, IsSetAndEffectiveLlamado) {
  LlmSettings s;
  EXPECT_FALSE(s.is_set());
  s.backend = " \t\u2003";
  EXPECT_FALSE(s.is_set());
  s.backend = " ollama ";
  EXPECT_TRUE(s.is_set());
  VozSettings v;
  EXPECT_EQ(v.effective_llamado(), "dervol");
  v.llamado = "  \n";
  EXPECT_EQ(v.effective_llamado(), "dervol");
  v.llamado = " Oye tú ";
  EXPECT_EQ(v.effective_llamado(), "Oye tú");
}

TEST(Modulos, ToggleAndEnabled) {
  SabroConfig c;
  EXPECT_TRUE(c.module_enabled("nuevo"));
  // A missing module counts as enabled, so the first toggle has to store false; flipping a freshly
  // inserted false would leave it enabled.
  c.toggle_module("nuevo");
  EXPECT_FALSE(c.module_enabled("nuevo"));
  EXPECT_EQ(c.modules.at("nuevo"), false);
  c.toggle_module("nuevo");
  EXPECT_TRUE(c.module_enabled("nuevo"));
  EXPECT_EQ(c.modules.at("nuevo"), true);
  c.modules["corla"] = false;
  EXPECT_FALSE(c.module_enabled("corla"));
  EXPECT_TRUE(c.module_enabled("Corla"));
  c.toggle_module("corla");
  EXPECT_TRUE(c.module_enabled("corla"));
}

TEST(Temas, CanonicalThemeName) {
  struct Caso {
    const char* nombre;
    std::optional<std::string_view> esperado;
  };
  // Case is ignored for ASCII letters only, and nothing is trimmed: padded names, longer names and
  // an accented letter in UTF-8 all find no theme.
  const Caso casos[] = {
      {"aurora", "Aurora"}, {"AURORA", "Aurora"}, {"aUrOrA", "Aurora"}, {"Dark", "Dark"},
      {"sunset", "Sunset"}, {"LIGHT", "Light"},   {"Marel", "Marel"},   {" dark", std::nullopt},
      {"darker", std::nullopt}, {"", std::nullopt}, {"dark ", std::nullopt},
      {"neon", std::nullopt}, {"d\xC3\x81rk", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(canonical_theme_name(c.nombre), c.esperado) << c.nombre;
}

}  // namespace
}  // namespace sabro_config
