// The record's defaults, its JSON form, its debug form and the wheel flags.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sabro_config/json.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;

// Returns the keys in iteration order, which for nlohmann::json is sorted by bytes, so results can
// be compared with a literal list. It expects an object, because key() throws on iterators over
// other kinds of value.
std::vector<std::string> claves(const json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Expected values are spelled out as literals, so a changed default shows up here even when the
// record and its default functions change together.
TEST(Defaults, EveryMemberHasItsTableValue) {
  SabroConfig c;
  EXPECT_EQ(c.theme_variant, "aurora");
  EXPECT_EQ(c.accent, "bolir");
  EXPECT_EQ(c.lang, "es-PE");
  EXPECT_TRUE(c.timefmt_24h);
  EXPECT_TRUE(c.confirmar_destructivas);
  std::map<std::string, bool> modulos{{"vistel", true}, {"dervol", true}, {"mensaro", true},
                                      {"brunel", true}, {"corla", true},  {"fiduro", true}};
  EXPECT_EQ(c.modules, modulos);
  // Together with the literal comparison above, this ties the record's initial map and
  // default_modules() to the same six entries.
  EXPECT_EQ(c.modules, default_modules());
  EXPECT_FALSE(c.dientes_outside);
  EXPECT_TRUE(c.sidebar_docked);
  EXPECT_EQ(c.dervol_opacidad, 92);
  EXPECT_EQ(c.wallpaper_interval_hours, 6u);
  for (const std::string* s : {&c.wallpaper_provider, &c.wallpaper_kind, &c.wallpaper_anim_path,
                               &c.wallpaper_procedural}) {
    EXPECT_TRUE(s->empty());
  }
  // Comparing with AiConfig{} only shows that the record adds nothing to the section's own
  // defaults; the checks after it pin down the values themselves.
  EXPECT_EQ(c.ai, AiConfig{});
  EXPECT_TRUE(c.ai.llm.backend.empty() && c.ai.llm.api_key.empty() && c.ai.ias.empty());
  EXPECT_FALSE(c.ai.semantic.enabled);
  EXPECT_EQ(c.ai.semantic.dim, 0u);
  EXPECT_FALSE(c.ai.voz.wake || c.ai.voz.manos_libres);
  EXPECT_EQ(c.cuota.historias, 0u);
  EXPECT_TRUE(c.orvel.reactiva);
  EXPECT_TRUE(c.orvel.titila_idle);
  // An unset permission is a state of its own, distinct from false, so the test asks whether a
  // value is present.
  EXPECT_FALSE(c.agente.root.has_value());
  EXPECT_FALSE(c.agente.revocado || c.agente.exigir_firma);
  EXPECT_EQ(default_theme_variant(), "aurora");
  EXPECT_EQ(default_accent(), "bolir");
  EXPECT_EQ(default_lang(), "es-PE");
}

TEST(Escritura, DefaultRecordHasTheDocumentedShape) {
  json j = a_json(SabroConfig{});
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 19u);
  // Members come out in key (byte) order, not declaration order.
  std::vector<std::string> esperadas{
      "accent",          "agente",          "ai",
      "confirmar_destructivas", "cuota",   "dervol_opacidad",
      "dientes_outside", "entrada",         "lang",
      "modules",         "orvel",           "sidebar_docked",
      "theme_variant",   "timefmt_24h",     "wallpaper_anim_path",
      "wallpaper_interval_hours", "wallpaper_kind", "wallpaper_procedural",
      "wallpaper_provider"};
  EXPECT_EQ(claves(j), esperadas);
  // The collections ias, por_rol and por_app are left out while empty, which is why only four keys
  // remain.
  EXPECT_EQ(claves(j["ai"]), (std::vector<std::string>{"llm", "principal_nombre", "semantic", "voz"}));
  // Unset permissions have no key at all, and neither do empty escritorios, unidades,
  // deploy_origenes, deploy_destinos or equipos.
  EXPECT_EQ(claves(j["agente"]),
            (std::vector<std::string>{"autoridades", "concedido_en", "concesion_path",
                                      "exigir_firma", "perfil", "revocado", "sesion",
                                      "vencimiento"}));
  // The exception among the lists is autoridades, which is written as [] when empty.
  EXPECT_TRUE(j["agente"]["autoridades"].is_array());
  EXPECT_TRUE(j["agente"]["autoridades"].empty());
  EXPECT_EQ(claves(j["ai"]["llm"]),
            (std::vector<std::string>{"alcance", "api_key", "backend", "endpoint", "model"}));
  EXPECT_EQ(j["modules"].size(), 6u);
  for (auto& [k, v] : j["modules"].items()) EXPECT_EQ(v, true) << k;
  // Integers are non-negative JSON integers, booleans booleans, texts strings.
  EXPECT_TRUE(j["dervol_opacidad"].is_number_unsigned());
  EXPECT_EQ(j["dervol_opacidad"], 92);
  EXPECT_EQ(j["wallpaper_interval_hours"], 6);
  EXPECT_EQ(j["theme_variant"], "aurora");
  // Object comparison ignores the order of keys in the literal, so these checks cover names and
  // values, while the key lists above cover order.
  EXPECT_EQ(j["orvel"], json::parse(R"({"reactiva":true,"titila_idle":true})"));
  EXPECT_EQ(j["entrada"], json::parse(R"({"rueda_raton":"","rueda_touchpad":""})"));
  EXPECT_EQ(j["cuota"], json::parse(R"({"certificador_bin":"","historias":0})"));
  EXPECT_EQ(j["ai"]["semantic"], json::parse(R"({"dim":0,"enabled":false,"socket":""})"));
  EXPECT_EQ(j["ai"]["voz"],
            json::parse(R"({"llamado":"","manos_libres":false,"stt":"","tts":"","wake":false})"));
}

TEST(Escritura, PresentPermissionsAndNonEmptyCollectionsAreWritten) {
  SabroConfig c;
  // A permission set to false must be written, since leaving it out would read back as unset.
  c.agente.deploy = false;
  c.agente.root = true;
  // The second number is the largest 64-bit unsigned value, which neither a signed 64-bit integer
  // nor a double can hold exactly.
  c.agente.escritorios = {1, 18446744073709551615ull};
  c.agente.equipos = {"e"};
  c.ai.ias = {NamedLlm{"a", LlmSettings{"b", "m", "k", "e", "s"}}};
  c.ai.por_rol = {{"r", "a"}};
  json j = a_json(c);
  EXPECT_EQ(j["agente"]["deploy"], json(false));
  EXPECT_TRUE(j["agente"]["deploy"].is_boolean());
  EXPECT_EQ(j["agente"]["root"], json(true));
  EXPECT_FALSE(j["agente"].contains("observe"));
  EXPECT_EQ(j["agente"]["escritorios"], json::parse("[1,18446744073709551615]"));
  EXPECT_EQ(j["agente"]["equipos"], json::parse(R"(["e"])"));
  EXPECT_FALSE(j["agente"].contains("unidades"));
  // The eight keys of a default section plus deploy, root, escritorios and equipos make twelve.
  EXPECT_EQ(j["agente"].size(), 12u);
  // A named back end is one flat object.
  EXPECT_EQ(j["ai"]["ias"], json::parse(R"([{"nombre":"a","backend":"b","model":"m",
      "api_key":"k","endpoint":"e","alcance":"s"}])"));
  EXPECT_EQ(j["ai"]["por_rol"], json::parse(R"({"r":"a"})"));
  EXPECT_FALSE(j["ai"].contains("por_app"));
}

// A random record whose every member differs from its default with some probability.
SabroConfig registro_al_azar(std::mt19937_64& rng) {
  auto moneda = [&] { return (rng() & 1) != 0; };
  // The samples cover the empty string, non-ASCII text, and quotes, backslashes and control
  // characters that need escaping in JSON. "0" checks that text resembling a number stays text.
  auto texto = [&] {
    static const char* kMuestras[] = {"", "a", "natural", "ñandú", "x\"y\\z", "\t\n", "0"};
    return std::string(kMuestras[rng() % 7]);
  };
  // Yields unset, false and true alike, so the round trip meets all three states of a permission.
  auto opcional = [&]() -> std::optional<bool> {
    switch (rng() % 3) {
      case 0: return std::nullopt;
      case 1: return false;
      default: return true;
    }
  };
  // Gives zero to two strings; the empty list matters because most lists are then omitted from the
  // JSON.
  auto textos = [&] {
    std::vector<std::string> v(rng() % 3);
    for (auto& s : v) s = texto();
    return v;
  };
  auto llm = [&] { return LlmSettings{texto(), texto(), texto(), texto(), texto()}; };
  SabroConfig c;
  c.theme_variant = texto();
  c.accent = texto();
  c.lang = texto();
  c.timefmt_24h = moneda();
  c.confirmar_destructivas = moneda();
  // Without this the six default modules would stay in each record, and a reader that merged into
  // the defaults instead of replacing them would go unnoticed.
  c.modules.clear();
  // Up to three entries are drawn, but keys can repeat, and a repeated key overwrites the earlier
  // entry, so the map may end up smaller than n.
  for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) c.modules[texto()] = moneda();
  c.dientes_outside = moneda();
  c.sidebar_docked = moneda();
  // The cast keeps the low eight bits, so values range over 0 to 255, beyond what a percentage
  // would use.
  c.dervol_opacidad = static_cast<std::uint8_t>(rng());
  c.wallpaper_provider = texto();
  c.wallpaper_interval_hours = static_cast<std::uint32_t>(rng());
  c.wallpaper_kind = texto();
  c.wallpaper_anim_path = texto();
  c.wallpaper_procedural = texto();
  c.ai.llm = llm();
  c.ai.principal_nombre = texto();
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) c.ai.ias.push_back({texto(), llm()});
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) c.ai.por_rol[texto()] = texto();
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) c.ai.por_app[texto()] = texto();
  // The last member takes a full 64-bit draw, so large numbers must survive both writing and
  // reading.
  c.ai.semantic = {moneda(), texto(), rng()};
  c.ai.voz = {texto(), texto(), texto(), moneda(), moneda()};
  c.cuota = {texto(), rng()};
  c.entrada = {texto(), texto()};
  c.orvel = {moneda(), moneda()};
  auto& a = c.agente;
  a.perfil = texto();
  // Looping over pointers sets the eight permissions in place; a permission added to the section
  // has to be added to this list to be covered by the round trip.
  for (auto* p : {&a.observe, &a.compositor, &a.control_plane, &a.deploy, &a.unit_restart,
                  &a.identity_bus, &a.network, &a.root}) {
    *p = opcional();
  }
  a.vencimiento = texto();
  a.sesion = texto();
  a.concedido_en = rng();
  a.revocado = moneda();
  a.exigir_firma = moneda();
  a.autoridades = textos();
  a.concesion_path = texto();
  for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) a.escritorios.push_back(rng());
  a.unidades = textos();
  a.deploy_origenes = textos();
  a.deploy_destinos = textos();
  a.equipos = textos();
  return c;
}

// Compares whole records rather than JSON, so whatever the writer omits must come back from the
// reader as the same state: an empty list as empty, an unset permission as unset.
TEST(Escritura, WritingThenReadingGivesTheSameRecord) {
  // The seed is fixed and the engine's sequence is set by the C++ standard, so a failure reported
  // at index i can be reproduced.
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 500; ++i) {
    SabroConfig c = registro_al_azar(rng);
    json j = a_json(c);
    auto leido = desde_json<SabroConfig>(j);
    // Stops the test here, since dereferencing a failed result on the next line would be invalid.
    ASSERT_TRUE(leido.has_value()) << i;
    EXPECT_EQ(*leido, c) << i;
    // Also through text, as a file holds it.
    auto de_texto = desde_json<SabroConfig>(json::parse(j.dump()));
    // The detour through dump() and parse() adds string escaping and number formatting to what is
    // tested, which the in-memory read above skips.
    ASSERT_TRUE(de_texto.has_value()) << i;
    EXPECT_EQ(*de_texto, c) << i;
  }
}

TEST(Depuracion, SecretsAreMaskedInEveryTextForm) {
  SabroConfig c;
  c.ai.llm.api_key = "sk-SECRETO-1";
  c.ai.llm.model = "modelo-visible";
  // A second secret sits inside a list element, so masking must also reach nested sections. Both
  // secrets contain SECRETO, which lets one search find either.
  c.ai.ias = {NamedLlm{"otro", LlmSettings{"b", "m", "sk-SECRETO-2", "e", "s"}}};
  std::string t = texto_depuracion(c);
  EXPECT_EQ(t.find("SECRETO"), std::string::npos) << t;
  // Masking goes member by member: the model next to the hidden key stays readable.
  EXPECT_NE(t.find("modelo-visible"), std::string::npos);
  EXPECT_NE(t.find("api_key: <oculto>"), std::string::npos);
  std::ostringstream os;
  // Streams the record and three of its nested parts separately, because a part printed alone must
  // mask its key just as the whole record does.
  os << c << c.ai << c.ai.llm << c.ai.ias[0];
  EXPECT_EQ(os.str().find("SECRETO"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("<oculto>"), std::string::npos);
  // The JSON form is the saving form: it keeps the secret.
  EXPECT_EQ(a_json(c)["ai"]["llm"]["api_key"], "sk-SECRETO-1");
}

TEST(Depuracion, EmptySecretIsShownEmptyAndOtherMembersPlainly) {
  SabroConfig c;
  c.entrada.rueda_raton = "nat\"ural";
  std::string t = texto_depuracion(c);
  // An empty key is shown as "" instead of the mask, so the debug text tells a missing key from a
  // hidden one.
  EXPECT_NE(t.find("api_key: \"\""), std::string::npos) << t;
  // Quotes inside a value are escaped, so the end of the string stays clear in the output.
  EXPECT_NE(t.find(R"(rueda_raton: "nat\"ural")"), std::string::npos) << t;
  EXPECT_NE(t.find("root: None"), std::string::npos);
  EXPECT_EQ(texto_depuracion(OrvelSettings{}), "OrvelSettings { reactiva: true, titila_idle: true }");
}

// Matching ignores letter case, as API_KEY shows, and accepts a prefixed name such as
// github_token. Names like sesion and concesion_path must stay visible.
TEST(Depuracion, SecretKeyNames) {
  struct Caso {
    std::string_view clave;
    bool secreta;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"api_key", true},
                                                   {"API_KEY", true},
                                                   {"github_token", true},
                                                   {"password", true},
                                                   {"passphrase", true},
                                                   {"client_secret", true},
                                                   {"model", false},
                                                   {"sesion", false},
                                                   {"concesion_path", false}}) {
    EXPECT_EQ(es_clave_secreta(c.clave), c.secreta) << c.clave;
  }
}

TEST(Entrada, NaturalFlagsTrimUnicodeSpaceAndCompareExactly) {
  struct Caso {
    std::string valor;
    bool natural;
  };
  // White space is trimmed at both ends only, and what remains must equal "natural" with the same
  // case: " natural " passes, while "natur al" and " Natural " do not. The zero-width space lacks
  // the Unicode white space property, so it stays and breaks the match.
  const std::vector<Caso> casos{
      {"natural", true},
      {" natural ", true},
      {"\t\nnatural\r\n", true},
      {"\u00A0natural\u3000", true},       // no-break and ideographic space
      {"\u2028natural\u205F\u0085", true},  // line separator, math space, next line
      {"Natural", false},
      {" Natural ", false},
      {"", false},
      {"   ", false},
      {"natural x", false},
      {"natur al", false},
      {"\u200Bnatural", false},  // zero-width space is not white space
      {"inverso", false},
  };
  // Each value is tried on one wheel while the other is empty, then the other way round, so a flag
  // that read the wrong member would be caught.
  for (const Caso& c : casos) {
    EntradaConfig e{c.valor, ""};
    EXPECT_EQ(e.raton_natural(), c.natural) << c.valor;
    EXPECT_FALSE(e.touchpad_natural()) << c.valor;
    EntradaConfig t{"", c.valor};
    EXPECT_EQ(t.touchpad_natural(), c.natural) << c.valor;
    EXPECT_FALSE(t.raton_natural()) << c.valor;
  }
}

}  // namespace
}  // namespace sabro_config
