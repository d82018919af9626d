// Reading one layer file alone: the strict text rules, the warnings and what they never
// show.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <registro/registro.hpp>

#include "casos_lectura.hpp"
#include "entorno.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {
namespace {

using prueba::HogarTemporal;

// Checks load_layer, which reads one layer without merging the others, fills absent fields with
// defaults and returns nothing if the layer has no file or its file is refused. Each test writes
// files into a HogarTemporal, starts a ScopedCapture before the call under test, and then compares
// both the record and the warnings. This helper keeps only warnings whose target is sabro_config,
// so other log output cannot upset the counts. The later tests fix the exact error texts, the size
// limit and the rule that file contents stay out of the log.
std::vector<std::string> avisos(registro::ScopedCapture& cap) {
  std::vector<std::string> out;
  for (auto& r : cap.sink().records()) {
    if (r.level == registro::Level::Warn && r.target == "sabro_config") out.push_back(r.message);
  }
  return out;
}

TEST(CargarCapa, OnlyLangGivesAFullRecordWithDefaults) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"lang":"fr"})");
  hogar.archivo("context.json", R"({"lang":"en","accent":"x"})");
  auto c = SabroConfig::load_layer(Capa::Usuario);
  ASSERT_TRUE(c.has_value());
  SabroConfig esperado;
  esperado.lang = "fr";
  EXPECT_EQ(*c, esperado);  // not merged with the context file
  auto ctx = SabroConfig::load_layer(Capa::Contexto);
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->accent, "x");
  EXPECT_EQ(ctx->lang, "en");
}

TEST(CargarCapa, LayersWithoutAFileAndMissingFilesGiveNoneSilently) {
  HogarTemporal hogar;
  hogar.crear();
  registro::ScopedCapture cap;
  // The user layer has to be asked before credenciales.json is written, because a credentials file
  // alone is enough to give a user record.
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Usuario));
  hogar.archivo("credenciales.json", R"({"lang":"fr"})");
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Sistema));
  // The credentials file exists at this point, yet it is not readable as a layer of its own; it
  // only counts as part of the user layer.
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Credenciales));
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Contexto));
  EXPECT_TRUE(avisos(cap).empty());
  // With neither variable set there is no configuration directory, so the user layer has no path
  // to read.
  prueba::VariableTemporal xdg("XDG_CONFIG_HOME", std::nullopt);
  prueba::VariableTemporal home("HOME", std::nullopt);
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Usuario));
}

// The user layer is config.json with the secret half its save keeps in
// credenciales.json; the context layer never reads that file.
TEST(CargarCapa, UserLayerIncludesItsCredentials) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> config, credenciales;
    std::optional<std::string> api_key;  // none: no record
    std::string lang;
    std::size_t avisos;
  };
  // The two files fail differently. Broken or mistyped credentials cost only the secret: the
  // record still has lang "fr", an empty key and one warning. A broken config.json gives no record
  // at all, even beside valid credentials. When both files set the key, the credentials file wins.
  const Caso casos[] = {
      {"ambos", R"({"lang":"fr","ai":{"llm":{"backend":"b"}}})", R"({"ai":{"llm":{"api_key":"K"}}})", "K",
       "fr", 0},
      {"solo credenciales", std::nullopt, R"({"ai":{"llm":{"api_key":"K"}}})", "K", "es-PE", 0},
      {"credenciales ganan", R"({"ai":{"llm":{"api_key":"viejo"}}})", R"({"ai":{"llm":{"api_key":"K"}}})",
       "K", "es-PE", 0},
      {"credenciales rotas", R"({"lang":"fr"})", R"({"ai":)", "", "fr", 1},
      {"credenciales de tipo malo", R"({"lang":"fr"})", R"({"ai":{"llm":{"api_key":5}}})", "", "fr", 1},
      {"config rota", R"({"lang":)", R"({"ai":{"llm":{"api_key":"K"}}})", std::nullopt, "", 1},
      {"ninguno", std::nullopt, std::nullopt, std::nullopt, "", 0},
  };
  for (const Caso& c : casos) {
    HogarTemporal hogar;
    hogar.crear();
    if (c.config) hogar.archivo("config.json", *c.config);
    if (c.credenciales) hogar.archivo("credenciales.json", *c.credenciales);
    registro::ScopedCapture cap;
    auto r = SabroConfig::load_layer(Capa::Usuario);
    EXPECT_EQ(avisos(cap).size(), c.avisos) << c.nombre;
    ASSERT_EQ(r.has_value(), c.api_key.has_value()) << c.nombre;
    if (r) {
      EXPECT_EQ(r->ai.llm.api_key, *c.api_key) << c.nombre;
      EXPECT_EQ(r->lang, c.lang) << c.nombre;
    }
    // Written while the credentials file of the same case is still in place, so an empty key shows
    // that the context layer did not pick it up.
    hogar.archivo("context.json", R"({"accent":"x"})");
    auto ctx = SabroConfig::load_layer(Capa::Contexto);
    ASSERT_TRUE(ctx.has_value()) << c.nombre;
    EXPECT_EQ(ctx->ai.llm.api_key, "") << c.nombre;
  }
}

// The file reader accepts exactly the texts that the value reader accepts, with the
// same record.
TEST(CargarCapa, AgreesWithTheValueReaderOnEveryCase) {
  // One home serves every case: each text replaces config.json, and no credentials file exists
  // that could alter the user record.
  HogarTemporal hogar;
  for (const prueba::Caso& c : prueba::casos()) {
    hogar.archivo("config.json", c.texto);
    registro::ScopedCapture cap;
    auto leido = SabroConfig::load_layer(Capa::Usuario);
    // An empty cambio marks a text that must be refused, with exactly one warning. Otherwise
    // cambio turns a default record into the expected one.
    if (!c.cambio) {
      EXPECT_FALSE(leido.has_value()) << c.nombre;
      auto av = avisos(cap);
      ASSERT_EQ(av.size(), 1u) << c.nombre;
      EXPECT_TRUE(av[0].starts_with("sabro-config: parse failed ")) << av[0];
      continue;
    }
    ASSERT_TRUE(leido.has_value()) << c.nombre;
    SabroConfig esperado;
    c.cambio(esperado);
    EXPECT_EQ(*leido, esperado) << c.nombre;
    EXPECT_TRUE(avisos(cap).empty()) << c.nombre;
  }
}

// An integer outside its type's range is an invalid value (256 for u8, -3 for u64), while a
// fraction such as 2.5 is an invalid type. Comparing the whole message also shows that no value
// from the file, SECRETO above all, is quoted in it.
TEST(CargarCapa, StrictTextRulesWithFixedKindsAndPositions) {
  struct Caso {
    const char* nombre;
    std::string texto;
    const char* error;  // the warning's error field
  };
  // Positions count bytes from 1 and point at the start of the offending token. In
  // {"lang":"a","lang":"SECRETO"} the brace is byte 1, the first key 2 to 7, the colon 8, "a" 9 to
  // 11 and the comma 12, so the repeated key starts at byte 13. In the last case the reader must
  // stop at the 128th bracket and not recurse through the million that follow.
  const std::vector<Caso> casos{
      {"vacio", "", "empty input"},
      {"solo null", "null", "invalid type: expected struct SabroConfig at byte 1"},
      {"texto tras la llave", R"({"lang":"SECRETO"} x)", "syntax error at byte 20"},
      {"clave repetida", R"({"lang":"a","lang":"SECRETO"})", "lang: duplicate field in struct SabroConfig at byte 13"},
      {"clave repetida en seccion", R"({"ai":{"llm":{"api_key":"SECRETO","api_key":"x"}}})",
       "ai.llm.api_key: duplicate field in struct LlmSettings at byte 35"},
      {"clave repetida en elemento de ias", R"({"ai":{"ias":[{"nombre":"a","nombre":"b"}]}})",
       "ai.ias[0].nombre: duplicate field in struct NamedLlm at byte 29"},
      {"seccion de tipo malo", R"({"ai":5})", "ai: invalid type: expected struct AiConfig at byte 7"},
      {"elemento de ias que no es objeto", R"({"ai":{"ias":[["SECRETO"]]}})",
       "ai.ias[0]: invalid type: expected struct NamedLlm at byte 15"},
      {"miembro de tipo malo", R"({"ai":{"llm":{"api_key":7}}})",
       "ai.llm.api_key: invalid type: expected a string in struct LlmSettings at byte 25"},
      {"fuera de rango", R"({"dervol_opacidad":256})",
       "dervol_opacidad: invalid value: expected u8 in struct SabroConfig at byte 20"},
      {"fraccion", R"({"dervol_opacidad":2.5})",
       "dervol_opacidad: invalid type: expected u8 in struct SabroConfig at byte 20"},
      {"seccion posicional larga", R"({"orvel":[true,true,"SECRETO"]})",
       "orvel: invalid length: expected struct OrvelSettings at byte 21"},
      {"mapa libre con valor malo", R"({"modules":{"a":"SECRETO"}})",
       R"(modules[\"a\"]: invalid type: expected a boolean in struct SabroConfig at byte 17)"},
      {"posicion de tipo malo", R"({"orvel":[true,5]})",
       "orvel[1]: invalid type: expected a boolean in struct OrvelSettings at byte 16"},
      {"elemento de lista fuera de rango", R"({"agente":{"escritorios":[1,2,-3]}})",
       "agente.escritorios[2]: invalid value: expected u64 in struct AgenteSettings at byte 31"},
      {"miembro de un elemento de ias", R"({"ai":{"ias":[{"nombre":"a"},{"model":7}]}})",
       "ai.ias[1].model: invalid type: expected a string in struct NamedLlm at byte 39"},
      // The name is quoted as JSON writes it, and the warning's field quotes that again.
      {"nombre con comillas en un mapa libre", R"({"ai":{"por_app":{"a\"b":1}}})",
       R"(ai.por_app[\"a\\\"b\"]: invalid type: expected a string in struct AiConfig at byte 26)"},
      {"demasiado profundo", std::string(1000000, '['), "nesting too deep at byte 128"},
  };
  HogarTemporal hogar;
  for (const Caso& c : casos) {
    hogar.archivo("config.json", c.texto);
    registro::ScopedCapture cap;
    EXPECT_FALSE(SabroConfig::load_layer(Capa::Usuario)) << c.nombre;
    auto av = avisos(cap);
    ASSERT_EQ(av.size(), 1u) << c.nombre;
    // The path is inserted unescaped, so this comparison relies on a temporary directory whose
    // name contains nothing that the log would escape.
    std::string esperado = "sabro-config: parse failed path=\"" +
                           (hogar.config() / "config.json").string() + "\" error=\"" +
                           c.error + "\"";
    EXPECT_EQ(av[0], esperado) << c.nombre;
  }
}

TEST(CargarCapa, RepeatedNamesInFreeMapsKeepTheLast) {
  HogarTemporal hogar;
  // Repeats are refused for the fields of a struct but allowed inside free maps, and also for a
  // name the struct does not know, such as zz.
  hogar.archivo("config.json",
                R"({"modules":{"a":true,"a":false},"ai":{"por_rol":{"r":"x","r":"y"},)"
                R"("por_app":{"p":"1","p":"2"},"zz":1,"zz":2}})");
  registro::ScopedCapture cap;
  auto c = SabroConfig::load_layer(Capa::Usuario);
  ASSERT_TRUE(c.has_value());
  // The record holds only the file's modules; this reader does not merge them with the defaults.
  EXPECT_EQ(c->modules, (std::map<std::string, bool>{{"a", false}}));
  EXPECT_EQ(c->ai.por_rol.at("r"), "y");
  EXPECT_EQ(c->ai.por_app.at("p"), "2");
  EXPECT_TRUE(avisos(cap).empty());
}

TEST(CargarCapa, EscapedKeysAreTheKeysTheySpell) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"lang":"a","\u006cang":"b"})");
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Usuario));
  // The escaped quote and backslash make two unknown names, and the inner lang belongs to another
  // object. Neither may count as a repeat of the outer lang or lend it a value.
  hogar.archivo("config.json", R"({"l\"ang":1,"lang":"b","a\\":{"lang":2}})");
  auto c = SabroConfig::load_layer(Capa::Usuario);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->lang, "b");
}

TEST(CargarCapa, UnreadableFileWarnsReadFailed) {
  HogarTemporal hogar;
  // A directory in the file's place exists but cannot be read as a file, whatever permissions the
  // test runs with.
  std::filesystem::create_directories(hogar.config() / "context.json");
  registro::ScopedCapture cap;
  EXPECT_FALSE(SabroConfig::load_layer(Capa::Contexto));
  auto av = avisos(cap);
  ASSERT_EQ(av.size(), 1u);
  EXPECT_TRUE(av[0].starts_with("sabro-config: read failed path=\"")) << av[0];
}

// The layer reader keeps to the same size limit as the layered load: a valid file just
// over it is refused with a warning before it is read; one of exactly the limit is read.
TEST(CargarCapa, FilesOverTheLimitAreRefusedWithAWarning) {
  // Builds valid JSON of exactly the given size by padding an unknown field. The wrapper takes 18
  // + 2 = 20 bytes; a smaller total would make the unsigned subtraction wrap.
  const auto de_tamano = [](std::uint64_t total) {
    const std::string cabeza = R"({"lang":"fr","x":")", cola = "\"}";
    return cabeza + std::string(total - cabeza.size() - cola.size(), 'a') + cola;
  };
  struct Caso {
    std::uint64_t bytes;
    bool leido;
  };
  for (const Caso& c : {Caso{kTopeArchivo, true}, Caso{kTopeArchivo + 1, false}}) {
    HogarTemporal hogar;
    hogar.archivo("config.json", de_tamano(c.bytes));
    registro::ScopedCapture cap;
    auto capa = SabroConfig::load_layer(Capa::Usuario);
    ASSERT_EQ(capa.has_value(), c.leido) << c.bytes;
    auto av = avisos(cap);
    if (c.leido) {
      EXPECT_EQ(capa->lang, "fr");
      EXPECT_TRUE(av.empty()) << c.bytes;
      continue;
    }
    ASSERT_EQ(av.size(), 1u) << c.bytes;
    EXPECT_TRUE(av[0].starts_with("sabro-config: read failed path=\"")) << av[0];
    // The refusal is reported as a failed read and not a failed parse, because the text itself is
    // valid.
    EXPECT_NE(av[0].find("error=\"File too large\""), std::string::npos) << av[0];
  }
}

// A credentials file cut short in the middle of a key never reaches the log, neither
// through the layered load nor through the layer reader of a file holding a secret.
TEST(CargarCapa, TruncatedSecretsNeverReachTheLog) {
  const std::string completo = R"({"ai":{"llm":{"api_key":"sk-SECRETO-9f8e7d"},"voz":{"llamado":"x"}}})";
  // Every proper prefix lacks the final brace and so must fail to parse. The cuts fall inside
  // names, inside the secret and between tokens, which covers each state the parser can be in when
  // it builds its error.
  for (std::size_t n = 1; n < completo.size(); ++n) {
    HogarTemporal hogar;
    hogar.archivo("credenciales.json", completo.substr(0, n));
    // With the same cut text in config.json, both readers meet the secret in a broken file.
    hogar.archivo("config.json", completo.substr(0, n));
    registro::ScopedCapture cap;
    (void)SabroConfig::load();
    (void)SabroConfig::load_layer(Capa::Usuario);
    for (const std::string& m : avisos(cap)) {
      // The secret is searched for in pieces, so a message that quotes only part of it is caught
      // too.
      for (const char* trozo : {"sk-", "SECRETO", "9f8e7d", "api_key", "llamado"}) {
        EXPECT_EQ(m.find(trozo), std::string::npos) << n << ": " << m;
      }
    }
  }
}

}  // namespace
}  // namespace sabro_config
