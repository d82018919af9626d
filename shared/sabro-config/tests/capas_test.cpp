// Layered loading: directory lookup, layer order and limits, merging, bad files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>

#include <registro/registro.hpp>

#include <nlohmann/json.hpp>

#include "entorno.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/json.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;
using prueba::HogarTemporal;
using prueba::VariableTemporal;

std::vector<registro::CapturingSink::Captured> avisos(registro::ScopedCapture& cap) {
  std::vector<registro::CapturingSink::Captured> out;
  for (auto& r : cap.sink().records()) {
    if (r.level == registro::Level::Warn) out.push_back(r);
  }
  return out;
}

TEST(Directorio, LookupFollowsXdgThenHome) {
  struct Caso {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> esperado;
  };
  // XDG_CONFIG_HOME counts only when it is an absolute path. If it is relative, empty or unset,
  // HOME with .config added is used, and HOME must be absolute too: "rel" with "rel/home" gives no
  // directory.
  const std::vector<Caso> casos{
      {"/x/conf", "/home/u", "/x/conf/sabro"},
      {"relativo/conf", "/home/u", "/home/u/.config/sabro"},
      {"", "/home/u", "/home/u/.config/sabro"},
      {std::nullopt, "/home/u", "/home/u/.config/sabro"},
      {"/x/conf", std::nullopt, "/x/conf/sabro"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"rel", "rel/home", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Caso& c : casos) {
    VariableTemporal xdg("XDG_CONFIG_HOME", c.xdg);
    VariableTemporal home("HOME", c.home);
    auto dir = config_dir();
    ASSERT_EQ(dir.has_value(), c.esperado.has_value()) << c.xdg.value_or("-");
    if (!dir) {
      // All three file paths are built on the directory, so without one each of them must be empty
      // and not a relative path.
      EXPECT_FALSE(user_config_path());
      EXPECT_FALSE(context_config_path());
      EXPECT_FALSE(credenciales_config_path());
      continue;
    }
    EXPECT_EQ(dir->string(), *c.esperado);
    EXPECT_EQ(user_config_path()->string(), *c.esperado + "/config.json");
    EXPECT_EQ(context_config_path()->string(), *c.esperado + "/context.json");
    EXPECT_EQ(credenciales_config_path()->string(), *c.esperado + "/credenciales.json");
  }
}

TEST(Carga, NoFilesGiveTheDefaultRecordSilently) {
  HogarTemporal hogar;
  registro::ScopedCapture cap;
  EXPECT_EQ(SabroConfig::load(), SabroConfig{});
  // The first load ran before the directory was created and the next one finds it empty; neither
  // case may log anything at any level.
  hogar.crear();
  EXPECT_EQ(SabroConfig::load(), SabroConfig{});
  EXPECT_TRUE(cap.sink().records().empty());
}

TEST(Carga, NoConfigDirectoryGivesTheDefaultRecordSilently) {
  VariableTemporal xdg("XDG_CONFIG_HOME", std::nullopt);
  VariableTemporal home("HOME", std::nullopt);
  registro::ScopedCapture cap;
  EXPECT_EQ(SabroConfig::load(), SabroConfig{});
  EXPECT_EQ(efectiva_hasta(Capa::Credenciales), a_json(SabroConfig{}));
  EXPECT_TRUE(cap.sink().records().empty());
}

TEST(Carga, WheelDirectionFromTheUserFile) {
  HogarTemporal hogar;
  // The value is trimmed but its case matters: " natural " turns the option on, while "Natural"
  // further down does not. The touchpad has its own setting and stays at its default.
  hogar.archivo("config.json", R"({"entrada":{"rueda_raton":" natural "}})");
  SabroConfig c = SabroConfig::load();
  EXPECT_TRUE(c.entrada.raton_natural());
  EXPECT_FALSE(c.entrada.touchpad_natural());
  hogar.archivo("config.json", R"({"entrada":{"rueda_raton":"Natural"}})");
  c = SabroConfig::load();
  EXPECT_FALSE(c.entrada.raton_natural());
  EXPECT_FALSE(c.entrada.touchpad_natural());
}

// Which file wins, for every combination of the three files setting `lang`.
TEST(Carga, LayerOrderIsUserThenCredentialsThenContext) {
  // Bit 1 stands for the user file, 2 for credentials and 4 for context; the blocks run in merge
  // order, so the last one to run sets the expected value. Mask 3 gives "fr" and then "de"; mask 5
  // gives "en" but keeps accent "u", which the context file does not set.
  for (int mascara = 0; mascara < 8; ++mascara) {
    HogarTemporal hogar;
    hogar.crear();
    std::string esperado = "es-PE";
    if (mascara & 1) {
      hogar.archivo("config.json", R"({"lang":"fr","accent":"u"})");
      esperado = "fr";
    }
    if (mascara & 2) {
      hogar.archivo("credenciales.json", R"({"lang":"de"})");
      esperado = "de";
    }
    if (mascara & 4) {
      hogar.archivo("context.json", R"({"lang":"en"})");
      esperado = "en";
    }
    SabroConfig c = SabroConfig::load();
    EXPECT_EQ(c.lang, esperado) << mascara;
    EXPECT_EQ(c.accent, (mascara & 1) ? "u" : "bolir") << mascara;
  }
}

TEST(Carga, CredentialsCarryTheSecretOverTheUserFile) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"ai":{"llm":{"backend":"b","api_key":"vieja"}}})");
  hogar.archivo("credenciales.json", R"({"ai":{"llm":{"api_key":"nueva"}}})");
  SabroConfig c = SabroConfig::load();
  // The credentials file has no backend, so this value survives only if nested objects are merged
  // and not replaced whole.
  EXPECT_EQ(c.ai.llm.backend, "b");
  EXPECT_EQ(c.ai.llm.api_key, "nueva");
}

TEST(EfectivaHasta, LimitsStopBeforeTheirLayer) {
  HogarTemporal hogar;
  // The unknown keys u, k and x mark which file took part. They remain visible because
  // efectiva_hasta returns the merged JSON, not a record.
  hogar.archivo("config.json", R"({"lang":"fr","u":1})");
  hogar.archivo("credenciales.json", R"({"accent":"c","k":1})");
  hogar.archivo("context.json", R"({"lang":"en","x":1})");
  json defecto = a_json(SabroConfig{});
  // The limit is exclusive: the named layer is left out, so asking up to Usuario still gives the
  // bare defaults.
  EXPECT_EQ(efectiva_hasta(Capa::Sistema), defecto);
  EXPECT_EQ(efectiva_hasta(Capa::Usuario), defecto);

  // The secret file is merged together with the user's, so its keys are already present at the
  // Contexto limit.
  json hasta_contexto = efectiva_hasta(Capa::Contexto);
  json esperado = defecto;
  esperado["lang"] = "fr";
  esperado["u"] = 1;
  esperado["accent"] = "c";
  esperado["k"] = 1;
  EXPECT_EQ(hasta_contexto, esperado);

  // The Credenciales limit adds the context file on top of what the Contexto limit gave, so all
  // three files are in. The order of the limits is therefore not the order in which the files are
  // merged.
  esperado["lang"] = "en";
  esperado["x"] = 1;
  EXPECT_EQ(efectiva_hasta(Capa::Credenciales), esperado);
}

TEST(Carga, BadFilesAreSkippedWithAWarningThatNeverQuotesThem) {
  // Each text except the empty one sets lang, so finding the default lang afterwards shows that
  // nothing from a half-read file is kept. In the nesting case the outer object is level 1 and the
  // 127 arrays bring it to 128, one more than is accepted.
  const std::vector<std::pair<const char*, std::string>> malos{
      {"vacio", ""},
      {"coma final", R"({"lang":"SECRETO",})"},
      {"texto tras la llave", R"({"lang":"SECRETO"} SECRETO)"},
      {"marca de orden", "\xEF\xBB\xBF{\"lang\":\"SECRETO\"}"},
      {"128 niveles", "{\"lang\":\"SECRETO\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}"},
      {"comentario", "{\"lang\":\"SECRETO\"} // SECRETO"},
  };
  for (const auto& [nombre, texto] : malos) {
    HogarTemporal hogar;
    hogar.archivo("config.json", texto);
    hogar.archivo("context.json", R"({"accent":"ctx"})");
    registro::ScopedCapture cap;
    SabroConfig c = SabroConfig::load();
    EXPECT_EQ(c.lang, "es-PE") << nombre;
    EXPECT_EQ(c.accent, "ctx") << nombre;  // the context file still applies
    auto av = avisos(cap);
    ASSERT_EQ(av.size(), 1u) << nombre;
    EXPECT_EQ(av[0].target, "sabro_config");
    EXPECT_TRUE(av[0].message.starts_with("sabro-config: parse failed ")) << av[0].message;
    std::string ruta = "path=\"" + (hogar.config() / "config.json").string() + "\"";
    EXPECT_NE(av[0].message.find(ruta), std::string::npos) << av[0].message;
    EXPECT_NE(av[0].message.find(" error=\""), std::string::npos) << av[0].message;
    EXPECT_EQ(av[0].message.find("SECRETO"), std::string::npos) << av[0].message;
  }
}

TEST(Carga, NestingOf127LevelsIsAccepted) {
  HogarTemporal hogar;
  // The top-level object is the first level.
  hogar.archivo("config.json", "{\"lang\":\"fr\",\"x\":" + std::string(126, '[') +
                                   std::string(126, ']') + "}");
  registro::ScopedCapture cap;
  EXPECT_EQ(SabroConfig::load().lang, "fr");
  EXPECT_TRUE(avisos(cap).empty());
  // The deep member itself is kept, so the file was really merged and not dropped without a
  // message.
  EXPECT_TRUE(efectiva_hasta(Capa::Credenciales).contains("x"));
}

TEST(Carga, UnreadableFileWarnsReadFailed) {
  HogarTemporal hogar;
  std::filesystem::create_directories(hogar.config() / "config.json");  // a directory
  hogar.archivo("context.json", R"({"lang":"en"})");
  registro::ScopedCapture cap;
  EXPECT_EQ(SabroConfig::load().lang, "en");
  auto av = avisos(cap);
  ASSERT_EQ(av.size(), 1u);
  EXPECT_TRUE(av[0].message.starts_with("sabro-config: read failed path=\"")) << av[0].message;
}

// A FIFO or a device where a settings file is expected is skipped at once with a
// warning: never opened in a way that blocks, never read without end.
// A valid file just over the limit is skipped like an unreadable one, before it is read;
// one of exactly the limit is read.
TEST(Carga, FilesOverTheLimitAreSkippedWithAWarning) {
  // The unknown member x carries the padding, so the two texts differ only in length and size
  // alone can decide the outcome.
  const auto de_tamano = [](std::uint64_t total) {
    const std::string cabeza = R"({"lang":"fr","x":")", cola = "\"}";
    return cabeza + std::string(total - cabeza.size() - cola.size(), 'a') + cola;
  };
  struct Caso {
    std::uint64_t bytes;
    const char* lang;  // the user file's, or the default when it is skipped
    std::size_t avisos;
  };
  // Tests both sides of the limit: kTopeArchivo bytes are read, one more byte is not. The context
  // file has to apply in both cases.
  for (const Caso& c : {Caso{kTopeArchivo, "fr", 0}, Caso{kTopeArchivo + 1, "es-PE", 1}}) {
    HogarTemporal hogar;
    hogar.archivo("config.json", de_tamano(c.bytes));
    hogar.archivo("context.json", R"({"accent":"ctx"})");
    registro::ScopedCapture cap;
    const SabroConfig r = SabroConfig::load();
    EXPECT_EQ(r.lang, c.lang) << c.bytes;
    EXPECT_EQ(r.accent, "ctx") << c.bytes;
    const auto av = avisos(cap);
    ASSERT_EQ(av.size(), c.avisos) << c.bytes;
    if (c.avisos == 1) {
      EXPECT_TRUE(av[0].message.starts_with("sabro-config: read failed path=\"")) << av[0].message;
      EXPECT_NE(av[0].message.find("error=\"File too large\""), std::string::npos) << av[0].message;
    }
  }
}

TEST(Carga, NonRegularFilesAreSkipped) {
  HogarTemporal hogar;
  hogar.crear();
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the reader
  // has to recognise the file type without a blocking open.
  ASSERT_EQ(::mkfifo((hogar.config() / "config.json").c_str(), 0644), 0);
  // The link leads to a device that never reports an end of file, so the check must look at the
  // link's target, not at the link.
  std::filesystem::create_symlink("/dev/zero", hogar.config() / "credenciales.json");
  hogar.archivo("context.json", R"({"lang":"en"})");
  registro::ScopedCapture cap;
  // Loading runs on another thread so that a blocked open shows up as a timeout and does not hang
  // the whole test run.
  auto carga = std::async(std::launch::async, [] { return SabroConfig::load(); });
  if (carga.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // The future from std::async waits for its task when destroyed, so leaving the test without
    // releasing the reader would hang. Opening the write end lets the blocked open continue, and
    // closing it gives end of file. O_NONBLOCK makes this open fail at once if nobody is reading.
    int w = ::open((hogar.config() / "config.json").c_str(), O_WRONLY | O_NONBLOCK);  // unblock it
    if (w >= 0) ::close(w);
    FAIL() << "loading did not return";
  }
  EXPECT_EQ(carga.get().lang, "en");
  auto av = avisos(cap);
  ASSERT_EQ(av.size(), 2u);
  for (const auto& a : av) {
    EXPECT_TRUE(a.message.starts_with("sabro-config: read failed path=\"")) << a.message;
    EXPECT_NE(a.message.find("error=\"not a regular file\""), std::string::npos) << a.message;
  }
}

TEST(Carga, PathsAreQuotedWithEscapes) {
  prueba::DirTemporal dir;
  auto ruta = dir.ruta() / "co\"mi\nlla.json";
  // A lone brace is incomplete JSON, which forces the parse warning that carries the path.
  prueba::escribir(ruta, "{");
  registro::ScopedCapture cap;
  EXPECT_FALSE(leer_json(ruta).has_value());
  auto av = avisos(cap);
  ASSERT_EQ(av.size(), 1u);
  EXPECT_NE(av[0].message.find("co\\\"mi\\nlla.json\""), std::string::npos) << av[0].message;
  // A raw line break in a file name must not split the warning over two log lines.
  EXPECT_EQ(av[0].message.find('\n'), std::string::npos);
}

TEST(Carga, WrongMemberTypeAnywhereGivesTheWholeDefaultRecord) {
  HogarTemporal hogar;
  // The opacity is a string here, and it is not converted to a number.
  hogar.archivo("config.json", R"({"dervol_opacidad":"92","lang":"fr"})");
  // These values are valid, yet they are lost too: the merged tree is read as one record, so one
  // wrong member discards every layer.
  hogar.archivo("context.json", R"({"accent":"ctx","orvel":{"reactiva":false}})");
  registro::ScopedCapture cap;
  EXPECT_EQ(SabroConfig::load(), SabroConfig{});
  EXPECT_TRUE(cap.sink().records().empty());  // no message for a record that does not read
}

TEST(Carga, NullLayerReplacesAndALaterObjectReplacesTheNull) {
  HogarTemporal hogar;
  // A bare null is valid JSON and counts as a layer, so it replaces the whole default tree and
  // causes no warning.
  hogar.archivo("config.json", "null");
  EXPECT_TRUE(efectiva_hasta(Capa::Credenciales).is_null());
  EXPECT_EQ(SabroConfig::load(), SabroConfig{});
  hogar.archivo("context.json", R"({"lang":"en"})");
  // The defaults do not come back into the tree, which now holds only lang; the remaining fields
  // get their defaults when the record is read.
  EXPECT_EQ(efectiva_hasta(Capa::Credenciales), json::parse(R"({"lang":"en"})"));
  SabroConfig esperado;
  esperado.lang = "en";
  EXPECT_EQ(SabroConfig::load(), esperado);
}

TEST(Carga, ListsAreReplacedWholeAndMapsMergedByKey) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"ai":{"ias":[{"nombre":"a"},{"nombre":"b"}]},
                                   "modules":{"dervol":false}})");
  hogar.archivo("context.json", R"({"ai":{"ias":[{"nombre":"c"}]}})");
  SabroConfig c = SabroConfig::load();
  ASSERT_EQ(c.ai.ias.size(), 1u);
  EXPECT_EQ(c.ai.ias[0].nombre, "c");
  // Only dervol was in the file, so every other default module must still be there after the
  // merge.
  auto modulos = default_modules();
  modulos["dervol"] = false;
  EXPECT_EQ(c.modules, modulos);
}

TEST(MergeJson, Table) {
  struct Caso {
    const char* base;
    const char* capa;
    const char* esperado;
  };
  // Only an object laid over an object is merged by key; in any other pairing the layer's value
  // replaces the base. Null is an ordinary value, unlike in JSON Merge Patch, where it deletes the
  // member: {"a":{"b":1}} with {"a":null} gives {"a":null}.
  const std::vector<Caso> casos{
      {R"({"a":1,"b":{"c":1,"d":2}})", R"({"b":{"d":3,"e":4},"f":5})",
       R"({"a":1,"b":{"c":1,"d":3,"e":4},"f":5})"},
      {R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":[1,2,3]})", R"({"a":[4]})", R"({"a":[4]})"},
      {R"({"a":{"b":1}})", R"({"a":7})", R"({"a":7})"},
      {R"({"a":7})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
      {R"({"a":1})", R"([1])", R"([1])"},
      {R"([1,2])", R"({"a":1})", R"({"a":1})"},
      {R"(null)", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"(null)", R"(null)"},
      {R"("x")", R"(3)", R"(3)"},
  };
  for (const Caso& c : casos) {
    json base = json::parse(c.base);
    merge_json(base, json::parse(c.capa));
    EXPECT_EQ(base, json::parse(c.esperado)) << c.base << " <- " << c.capa;
  }
}

// Properties against random trees: merging is idempotent, keeps what the layer lacks,
// and every leaf of the layer ends up in the result.
json arbol_al_azar(std::mt19937& rng, int profundidad) {
  // At depth 0 only the kinds 0 to 2 are possible, which ends the recursion. Above that, 3 and 4
  // both produce an object, so nesting is common.
  int tipo = static_cast<int>(rng() % (profundidad > 0 ? 5 : 3));
  switch (tipo) {
    case 0: return json(static_cast<int>(rng() % 3));
    case 1: return json(nullptr);
    case 2: return json::array({static_cast<int>(rng() % 3)});
    default: {
      json o = json::object();
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
        // With only four possible keys, the base and the layer often share names, which is where
        // merging has work to do. A repeated key overwrites, so the object may end up with fewer
        // than n members.
        o[std::string(1, static_cast<char>('a' + rng() % 4))] = arbol_al_azar(rng, profundidad - 1);
      }
      return o;
    }
  }
}

// Collects each leaf with its path. Arrays and empty objects count as leaves, because a merge
// replaces an array whole and an empty object has no members to descend into. A root that is
// itself a leaf gets the empty pointer.
void hojas(const json& v, const json::json_pointer& p, std::vector<std::pair<json::json_pointer, json>>& out) {
  if (v.is_object() && !v.empty()) {
    for (auto it = v.begin(); it != v.end(); ++it) hojas(it.value(), p / it.key(), out);
  } else {
    out.emplace_back(p, v);
  }
}

TEST(MergeJson, PropertiesOnRandomTrees) {
  // The fixed seed gives the same trees on every run, so a failure can be reproduced.
  std::mt19937 rng(1214);
  for (int i = 0; i < 2000; ++i) {
    json base = arbol_al_azar(rng, 3);
    json capa = arbol_al_azar(rng, 3);
    json una = base;
    merge_json(una, capa);
    json dos = una;
    merge_json(dos, capa);
    EXPECT_EQ(una, dos) << base << " <- " << capa;
    std::vector<std::pair<json::json_pointer, json>> h;
    hojas(capa, json::json_pointer(), h);
    for (auto& [p, v] : h) {
      // An empty object adds nothing to an object already there: {"a":{"b":1}} with {"a":{}} keeps
      // b, so the result at a is not equal to the leaf {}.
      if (v.is_object() && una.contains(p) && una[p].is_object()) continue;  // empty object layer
      EXPECT_EQ(una[p], v) << base << " <- " << capa << " at " << p;
    }
    // If either root is not an object, the layer replaces the base entirely and no base key has to
    // survive.
    if (base.is_object() && capa.is_object()) {
      for (auto it = base.begin(); it != base.end(); ++it) {
        if (!capa.contains(it.key())) {
          EXPECT_EQ(una[it.key()], it.value());
        }
      }
    }
  }
}

}  // namespace
}  // namespace sabro_config
