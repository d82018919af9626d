// Saving one layer: the sparse difference, the secret split, the files a save leaves,
// their modes, and what a crash or a failure leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>
#include <registro/registro.hpp>

#include "archivo.hpp"
#include "entorno.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/guardar.hpp"
#include "sabro_config/json.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;
using prueba::HogarTemporal;

namespace fs = std::filesystem;

std::string leer(const fs::path& p) {
  std::string out;
  int err = 0;
  if (format::archivo::leer_todo(p, out, err) != format::archivo::Lectura::Ok) return "<ilegible>";
  return out;
}

unsigned modo(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ---- diff_sparse ----------------------------------------------------------------------

TEST(DiffSparse, Table) {
  struct Caso {
    const char* nombre;
    const char* base;
    const char* valor;
    const char* esperado;
  };
  const Caso casos[] = {
      {"iguales", R"({"a":1,"b":{"c":"x"}})", R"({"a":1,"b":{"c":"x"}})", "{}"},
      {"miembro cambiado", R"({"a":1,"b":2})", R"({"a":1,"b":3})", R"({"b":3})"},
      {"anidado", R"({"o":{"p":1,"q":2}})", R"({"o":{"p":1,"q":5}})", R"({"o":{"q":5}})"},
      {"solo en base se ignora", R"({"a":1,"z":9})", R"({"a":1})", "{}"},
      {"nuevo se copia entero", R"({})", R"({"n":{"m":{}}})", R"({"n":{"m":{}}})"},
      {"objeto vacio nuevo se copia", R"({})", R"({"e":{}})", R"({"e":{}})"},
      {"1.0 contra 1", R"({"k":1})", R"({"k":1.0})", R"({"k":1.0})"},
      {"1 contra 1.0", R"({"k":1.0})", R"({"k":1})", R"({"k":1})"},
      {"negativo contra natural", R"({"k":1})", R"({"k":-1})", R"({"k":-1})"},
      {"lista con un elemento distinto va entera", R"({"l":[1,2,3]})", R"({"l":[1,9,3]})",
       R"({"l":[1,9,3]})"},
      {"lista con kinds distintos", R"({"l":[1]})", R"({"l":[1.0]})", R"({"l":[1.0]})"},
      {"lista igual", R"({"l":[{"a":1}]})", R"({"l":[{"a":1}]})", "{}"},
      {"tipo distinto", R"({"k":"1"})", R"({"k":1})", R"({"k":1})"},
      {"null igual", R"({"k":null})", R"({"k":null})", "{}"},
      {"objeto vacio sobre escalar", R"({"k":3})", R"({"k":{}})", "{}"},
      {"objeto sobre lista", R"({"k":[1]})", R"({"k":{"a":1}})", R"({"k":{"a":1}})"},
      {"escalares en la raiz iguales", "5", "5", "{}"},
      {"escalares en la raiz distintos", "5", "true", "true"},
  };
  for (const Caso& c : casos) {
    json base = json::parse(c.base);
    json valor = json::parse(c.valor);
    json copia_base = base, copia_valor = valor;
    json d = diff_sparse(base, valor);
    EXPECT_EQ(d.dump(), json::parse(c.esperado).dump()) << c.nombre;
    EXPECT_EQ(base, copia_base) << c.nombre;
    EXPECT_EQ(valor, copia_valor) << c.nombre;
  }
}

// Merging the difference back over the base always gives the value again (for
// objects at the top), which is what a save followed by a load relies on.
TEST(DiffSparse, MergedOverItsBaseGivesTheValue) {
  json base = a_json(SabroConfig{});
  SabroConfig c;
  c.lang = "fr";
  c.modules["vistel"] = false;
  c.ai.llm.model = "m";
  c.ai.ias = {NamedLlm{"IA", LlmSettings{"b", "", "k", "", ""}}};
  c.agente.deploy = false;
  json valor = a_json(c);
  json d = diff_sparse(base, valor);
  merge_json(base, d);
  EXPECT_EQ(base, valor);
}

// ---- extraer_secretos -------------------------------------------------------------------

TEST(ExtraerSecretos, Table) {
  struct Caso {
    const char* nombre;
    const char* valor;
    const char* resto;
    const char* secretos;
  };
  const Caso casos[] = {
      {"sin secretos", R"({"a":1})", R"({"a":1})", "{}"},
      {"los cinco nombres", R"({"api_key":1,"token":"t","password":null,"passphrase":[1],"secret":{"x":1},"z":0})",
       R"({"z":0})", R"({"api_key":1,"token":"t","password":null,"passphrase":[1],"secret":{"x":1}})"},
      {"anidado vacia los padres", R"({"ai":{"llm":{"api_key":"k"}}})", "{}",
       R"({"ai":{"llm":{"api_key":"k"}}})"},
      {"anidado deja hermanos", R"({"ai":{"llm":{"api_key":"k","model":"m"}}})",
       R"({"ai":{"llm":{"model":"m"}}})", R"({"ai":{"llm":{"api_key":"k"}}})"},
      {"listas no se recorren", R"({"ai":{"ias":[{"api_key":"k"}]}})",
       R"({"ai":{"ias":[{"api_key":"k"}]}})", "{}"},
      {"objeto vacio previo se quita", R"({"e":{},"a":1})", R"({"a":1})", "{}"},
      {"mayusculas no son secreto", R"({"API_KEY":"k","apikey":"k"})",
       R"({"API_KEY":"k","apikey":"k"})", "{}"},
      {"modulo llamado token", R"({"modules":{"token":false,"corla":false}})",
       R"({"modules":{"corla":false}})", R"({"modules":{"token":false}})"},
  };
  for (const Caso& c : casos) {
    json v = json::parse(c.valor);
    json s = extraer_secretos(v);
    EXPECT_EQ(v.dump(), json::parse(c.resto).dump()) << c.nombre;
    EXPECT_EQ(s.dump(), json::parse(c.secretos).dump()) << c.nombre;
  }
}

TEST(ExtraerSecretos, NonObjectIsLeftAsItIs) {
  for (const char* t : {"null", "1", R"("api_key")", R"([{"api_key":"k"}])"}) {
    json v = json::parse(t);
    json copia = v;
    EXPECT_EQ(extraer_secretos(v), json::object()) << t;
    EXPECT_EQ(v, copia) << t;
  }
}

// ---- save_to: what is written ---------------------------------------------------------

TEST(Guardar, SystemAndCredentialsLayersAreRefusedAndTouchNothing) {
  HogarTemporal hogar;
  SabroConfig c;
  c.lang = "fr";
  for (Capa capa : {Capa::Sistema, Capa::Credenciales}) {
    auto r = c.save_to(capa);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ConfigError::SinDirectorios);
  }
  EXPECT_FALSE(fs::exists(hogar.config()));
}

TEST(Guardar, NoDirectoryGivesSinDirectorios) {
  prueba::VariableTemporal xdg("XDG_CONFIG_HOME", std::nullopt);
  prueba::VariableTemporal home("HOME", std::nullopt);
  auto r = SabroConfig{}.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::NoConfigDir);
  EXPECT_FALSE(SabroConfig::path());
  EXPECT_FALSE(SabroConfig::path_for(Capa::Usuario));
  EXPECT_FALSE(credentials_path());
}

TEST(Guardar, DefaultRecordWritesEmptyObjectAndRemovesCredentials) {
  HogarTemporal hogar;
  hogar.archivo("credenciales.json", R"({"ai":{"llm":{"api_key":"viejo"}}})");
  auto r = SabroConfig{}.save();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, hogar.config() / "config.json");
  EXPECT_EQ(leer(*r), "{}");
  EXPECT_FALSE(fs::exists(hogar.config() / "credenciales.json"));
  // Again, with the credentials file already absent.
  ASSERT_TRUE(SabroConfig{}.save().has_value());
  EXPECT_EQ(leer(*r), "{}");
}

TEST(Guardar, PrettyJsonWithSparseMembersOnly) {
  HogarTemporal hogar;
  SabroConfig c;
  c.lang = "fr";
  c.modules["vistel"] = false;
  c.orvel.reactiva = false;
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(leer(hogar.config() / "config.json"),
            "{\n  \"lang\": \"fr\",\n  \"modules\": {\n    \"vistel\": false\n  },\n"
            "  \"orvel\": {\n    \"reactiva\": false\n  }\n}");
  // Changed back to the default: gone from the file.
  c.lang = "es-PE";
  ASSERT_TRUE(c.save().has_value());
  json f = json::parse(leer(hogar.config() / "config.json"));
  EXPECT_FALSE(f.contains("lang"));
  EXPECT_TRUE(f.contains("modules"));
}

TEST(Guardar, UserSaveMovesSecretsIntoTheCredentialsFile) {
  HogarTemporal hogar;
  SabroConfig c;
  c.ai.llm.api_key = "sk-SECRETO";
  c.ai.ias = {NamedLlm{"IA", LlmSettings{"b", "", "sk-EN-LISTA", "", ""}}};
  c.modules["token"] = false;  // a module named like a secret goes with the secrets
  ASSERT_TRUE(c.save().has_value());
  json cfg = json::parse(leer(hogar.config() / "config.json"));
  json cred = json::parse(leer(hogar.config() / "credenciales.json"));
  EXPECT_EQ(cred, json::parse(R"({"ai":{"llm":{"api_key":"sk-SECRETO"}},"modules":{"token":false}})"));
  EXPECT_FALSE(cfg["ai"].contains("llm"));  // nothing else of llm differs
  EXPECT_FALSE(cfg.contains("modules"));
  // Inside an array the secret stays in config.json: peers read it there.
  EXPECT_EQ(cfg["ai"]["ias"][0]["api_key"], "sk-EN-LISTA");
  EXPECT_EQ(leer(hogar.config() / "config.json").find("sk-SECRETO"), std::string::npos);

  // Only the secret differed: ai vanishes from config.json altogether.
  c.ai.ias.clear();
  c.modules.erase("token");
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(leer(hogar.config() / "config.json"), "{}");
  EXPECT_EQ(json::parse(leer(hogar.config() / "credenciales.json")),
            json::parse(R"({"ai":{"llm":{"api_key":"sk-SECRETO"}}})"));
}

TEST(Guardar, ContextSaveKeepsSecretsInItsOwnFileAndDiffsAgainstUserAndCredentials) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"lang":"fr","ai":{"por_rol":{"codigo":"IA"}}})");
  hogar.archivo("credenciales.json", R"({"ai":{"llm":{"api_key":"k1"}}})");
  SabroConfig c = SabroConfig::load();
  ASSERT_EQ(c.lang, "fr");
  ASSERT_EQ(c.ai.llm.api_key, "k1");
  c.ai.llm.api_key = "k2";
  c.accent = "ctx";
  auto r = c.save_to(Capa::Contexto);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, hogar.config() / "context.json");
  EXPECT_EQ(json::parse(leer(*r)), json::parse(R"({"accent":"ctx","ai":{"llm":{"api_key":"k2"}}})"));
  EXPECT_EQ(leer(hogar.config() / "credenciales.json"), R"({"ai":{"llm":{"api_key":"k1"}}})");

  // An empty por_rol is left out of the record's JSON, so it cannot override the user
  // layer from the context layer...
  c.ai.por_rol.clear();
  ASSERT_TRUE(c.save_to(Capa::Contexto).has_value());
  EXPECT_EQ(SabroConfig::load().ai.por_rol, (std::map<std::string, std::string>{{"codigo", "IA"}}));
  // ...while a user-layer save replaces config.json whole and so drops it.
  hogar.archivo("context.json", "{}");
  ASSERT_TRUE(c.save().has_value());
  EXPECT_TRUE(SabroConfig::load().ai.por_rol.empty());
}

TEST(Guardar, MergedRecordSavedAsUserLayerTakesInTheContextValues) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"lang":"fr"})");
  hogar.archivo("context.json", R"({"accent":"ctx"})");
  SabroConfig c = SabroConfig::load();
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(json::parse(leer(hogar.config() / "config.json")),
            json::parse(R"({"accent":"ctx","lang":"fr"})"));
  ASSERT_TRUE(c.save_to(Capa::Contexto).has_value());
  EXPECT_EQ(leer(hogar.config() / "context.json"), "{}");  // user layer now holds both
}

TEST(Guardar, SaveThenLoadGivesTheSameEffectiveRecord) {
  HogarTemporal hogar;
  SabroConfig c;
  c.theme_variant = "dark";
  c.dervol_opacidad = 0;
  c.wallpaper_interval_hours = 4294967295u;
  c.modules = {{"vistel", false}, {"nuevo", true}};
  c.ai.llm = LlmSettings{"ollama", "m", "sk-1", "http://h", "global"};
  c.ai.principal_nombre = "Casa";
  c.ai.ias = {NamedLlm{"IA", LlmSettings{"b", "m2", "sk-2", "", ""}}};
  c.ai.por_rol = {{"codigo", "IA"}};
  c.ai.por_app = {{"corla", "Casa"}};
  c.ai.voz.llamado = "oye";
  c.cuota.historias = 18446744073709551615ull;
  c.entrada.rueda_raton = "natural";
  c.agente.root = false;
  c.agente.escritorios = {1, 2};
  c.agente.autoridades = {"a"};
  ASSERT_TRUE(c.save().has_value());
  // Loading merges the module map by name over the six defaults: the ones the record
  // dropped come back, switched on.
  SabroConfig esperado = c;
  for (auto& [k, v] : default_modules()) esperado.modules.try_emplace(k, v);
  EXPECT_EQ(SabroConfig::load(), esperado);
  // The user layer is read with the secret half its save wrote: the record saved, less
  // what the context adds (nothing here) and with the modules as saved.
  auto capa = SabroConfig::load_layer(Capa::Usuario);
  ASSERT_TRUE(capa.has_value());
  EXPECT_EQ(capa->ai.llm.api_key, "sk-1");
  EXPECT_EQ(capa->lang, "es-PE");
}

// A user layer read on its own and saved again leaves both files byte for byte as they
// were: the save drops no secret the record was read without.
TEST(Guardar, UserLayerReadAloneAndSavedAgainKeepsBothFiles) {
  struct Caso {
    const char* nombre;
    std::function<void(SabroConfig&)> preparar;
    bool sin_config;  // config.json removed after the first save
  };
  const Caso casos[] = {
      {"clave del principal", [](SabroConfig& c) { c.ai.llm.api_key = "sk-SECRETO"; }, false},
      {"clave y otros ajustes",
       [](SabroConfig& c) {
         c.lang = "fr";
         c.ai.llm.backend = "ollama";
         c.ai.llm.api_key = "sk-2";
         c.ai.ias = {NamedLlm{"IA", LlmSettings{"b", "m", "sk-en-lista", "", ""}}};
       },
       false},
      {"modulo con nombre secreto", [](SabroConfig& c) { c.modules["token"] = false; }, false},
      {"solo credenciales", [](SabroConfig& c) { c.ai.llm.api_key = "sk-3"; }, true},
  };
  for (const Caso& c : casos) {
    HogarTemporal hogar;
    SabroConfig r;
    c.preparar(r);
    ASSERT_TRUE(r.save().has_value()) << c.nombre;
    if (c.sin_config) fs::remove(hogar.config() / "config.json");
    const std::string credenciales = leer(hogar.config() / "credenciales.json");
    ASSERT_NE(credenciales, "<ilegible>") << c.nombre;
    const bool habia_config = fs::exists(hogar.config() / "config.json");
    const std::string config = leer(hogar.config() / "config.json");

    auto capa = SabroConfig::load_layer(Capa::Usuario);
    ASSERT_TRUE(capa.has_value()) << c.nombre;
    ASSERT_TRUE(capa->save().has_value()) << c.nombre;
    EXPECT_EQ(leer(hogar.config() / "credenciales.json"), credenciales) << c.nombre;
    if (habia_config) {
      EXPECT_EQ(leer(hogar.config() / "config.json"), config) << c.nombre;
    } else {
      EXPECT_EQ(leer(hogar.config() / "config.json"), "{}") << c.nombre;
    }
  }
}

// Clearing a secret in a record read from the user layer still removes it.
TEST(Guardar, SecretClearedInTheUserLayerIsRemoved) {
  HogarTemporal hogar;
  SabroConfig r;
  r.lang = "fr";
  r.ai.llm.api_key = "sk-viejo";
  ASSERT_TRUE(r.save().has_value());
  auto capa = SabroConfig::load_layer(Capa::Usuario);
  ASSERT_TRUE(capa.has_value());
  capa->ai.llm.api_key.clear();
  ASSERT_TRUE(capa->save().has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(hogar.config() / "credenciales.json")));
  EXPECT_EQ(leer(hogar.config() / "config.json"), "{\n  \"lang\": \"fr\"\n}");
}

TEST(Guardar, TextThatIsNotUtf8GivesJsonAndWritesNothing) {
  HogarTemporal hogar;
  SabroConfig c;
  c.lang = "fr";
  ASSERT_TRUE(c.save().has_value());
  c.lang = "\xFF\xFE";
  auto r = c.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::Json);
  EXPECT_EQ(leer(hogar.config() / "config.json"), "{\n  \"lang\": \"fr\"\n}");
  EXPECT_FALSE(fs::exists(hogar.config() / "config.json.tmp"));
}

// ---- save_to: safety and durability ------------------------------------------------

// A file the save would replace or remove that no load could read still holds what the
// user wrote: the save fails naming it and leaves every file as it was. Blank, null and
// readable files (a repeated key included) and non-regular entries are replaced as
// before; a context save never touches the credentials file.
TEST(Guardar, AFileNoLoadCouldReadIsNeverReplaced) {
  struct Caso {
    const char* nombre;
    const char* archivo;    // written before the save
    const char* contenido;  // nullptr: a FIFO
    Capa capa;
    std::optional<ConfigError::Tipo> error;  // none: the save succeeds
    const char* detalle = "";                // for Json: where the file fails
  };
  const Caso casos[] = {
      {"coma final", "config.json", R"({"lang":"fr","accent":"x",})", Capa::Usuario, ConfigError::Json,
       "syntax error at byte 27"},
      {"tipo malo", "config.json", R"({"lang":5,"accent":"x"})", Capa::Usuario, ConfigError::Json,
       "lang: invalid type: expected a string"},
      {"credenciales cortadas", "credenciales.json", R"({"ai":{"llm":{"api_key":"K")", Capa::Usuario,
       ConfigError::Json, "syntax error"},
      {"contexto malo", "context.json", R"({"accent":"x"} x)", Capa::Contexto, ConfigError::Json,
       "syntax error at byte 16"},
      {"demasiado grande", "config.json", "", Capa::Usuario, ConfigError::Io},
      {"fifo", "config.json", nullptr, Capa::Usuario, std::nullopt},
      {"credenciales malas en un guardado de contexto", "credenciales.json", "{", Capa::Contexto, std::nullopt},
      {"vacio", "config.json", "", Capa::Usuario, std::nullopt},
      {"blancos", "config.json", " \n\t", Capa::Usuario, std::nullopt},
      {"null", "config.json", "null", Capa::Usuario, std::nullopt},
      {"clave repetida", "config.json", R"({"lang":"a","lang":"b"})", Capa::Usuario, std::nullopt},
  };
  for (const Caso& c : casos) {
    HogarTemporal hogar;
    hogar.crear();
    if (c.contenido == nullptr) {
      ASSERT_EQ(::mkfifo((hogar.config() / c.archivo).c_str(), 0600), 0) << c.nombre;
    } else if (std::string_view(c.nombre) == "demasiado grande") {
      hogar.archivo(c.archivo, R"({"lang":")" + std::string(kTopeArchivo, 'a') + "\"}");
    } else {
      hogar.archivo(c.archivo, c.contenido);
    }
    SabroConfig r;
    r.theme_variant = "Dark";
    r.ai.llm.api_key = "nuevo";
    auto guardado = r.save_to(c.capa);
    if (!c.error) {
      ASSERT_TRUE(guardado.has_value()) << c.nombre << ": " << texto(guardado.error());
      EXPECT_EQ(SabroConfig::load().theme_variant, "Dark") << c.nombre;
      continue;
    }
    ASSERT_FALSE(guardado.has_value()) << c.nombre;
    EXPECT_EQ(guardado.error(), *c.error) << c.nombre;
    EXPECT_EQ(guardado.error().ruta, hogar.config() / c.archivo) << c.nombre;
    if (c.error == ConfigError::Json) {
      EXPECT_EQ(leer(hogar.config() / c.archivo), c.contenido) << c.nombre;
      EXPECT_EQ(guardado.error().detalle, c.detalle) << c.nombre;
    }
    std::vector<std::string> quedan;
    for (const auto& e : fs::directory_iterator(hogar.config())) quedan.push_back(e.path().filename().string());
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(quedan, (std::vector<std::string>{".guardar.lock", c.archivo})) << c.nombre;
  }
}

// A settings file that is a symbolic link (a user's file kept elsewhere) is never
// silently turned into a plain file: the save names it and writes nothing; the link and
// what it points to stay as they were. A context save leaves a linked credentials file
// alone and succeeds.
TEST(Guardar, ALinkedSettingsFileIsNeverReplaced) {
  struct Caso {
    const char* nombre;
    const char* enlace;       // the file made a link
    const char* destino;      // its target's content; nullptr: dangling
    Capa capa;
    bool falla;
  };
  const Caso casos[] = {
      {"config enlazado", "config.json", R"({"lang":"fr"})", Capa::Usuario, true},
      {"config colgante", "config.json", nullptr, Capa::Usuario, true},
      {"credenciales enlazadas", "credenciales.json", R"({"ai":{"llm":{"api_key":"K"}}})", Capa::Usuario,
       true},
      {"contexto enlazado", "context.json", R"({"accent":"x"})", Capa::Contexto, true},
      {"credenciales enlazadas en un guardado de contexto", "credenciales.json",
       R"({"ai":{"llm":{"api_key":"K"}}})", Capa::Contexto, false},
  };
  for (const Caso& c : casos) {
    HogarTemporal hogar;
    hogar.crear();
    const fs::path destino = hogar.raiz() / "dotfiles" / c.enlace;
    fs::create_directories(destino.parent_path());
    if (c.destino) prueba::escribir(destino, c.destino);
    fs::create_symlink(destino, hogar.config() / c.enlace);
    for (const bool con_secreto : {true, false}) {
      SabroConfig r;
      r.theme_variant = "Dark";
      if (con_secreto) r.ai.llm.api_key = "nuevo";
      auto guardado = r.save_to(c.capa);
      EXPECT_TRUE(fs::is_symlink(hogar.config() / c.enlace)) << c.nombre;
      EXPECT_EQ(fs::read_symlink(hogar.config() / c.enlace), destino) << c.nombre;
      if (c.destino) {
        EXPECT_EQ(leer(destino), c.destino) << c.nombre;
      } else {
        EXPECT_FALSE(fs::exists(destino)) << c.nombre;
      }
      if (!c.falla) {
        EXPECT_TRUE(guardado.has_value()) << c.nombre;
        continue;
      }
      ASSERT_FALSE(guardado.has_value()) << c.nombre;
      EXPECT_EQ(guardado.error(), ConfigError::Io) << c.nombre;
      EXPECT_EQ(guardado.error().codigo, ELOOP) << c.nombre;
      EXPECT_EQ(guardado.error().ruta, hogar.config() / c.enlace) << c.nombre;
      std::vector<std::string> quedan;
      for (const auto& e : fs::directory_iterator(hogar.config())) quedan.push_back(e.path().filename().string());
      std::sort(quedan.begin(), quedan.end());
      EXPECT_EQ(quedan, (std::vector<std::string>{".guardar.lock", c.enlace})) << c.nombre;
    }
  }
}

// A layer file the save does not replace, holding a member of the wrong type, makes every
// load give the defaults; saving that record would write the defaults over the saved
// layer's file. The save names the bad file and every file stays byte for byte; once the
// layers read together (a later layer setting the member right), the save goes ahead.
TEST(Guardar, ALayerOfTheWrongTypeStopsASaveOfTheDefaults) {
  struct Caso {
    const char* nombre;
    const char* config;        // nullptr: no such file
    const char* credenciales;  // nullptr: no such file
    const char* contexto;      // nullptr: no such file
    Capa capa;
    const char* culpable;  // the file named by the refusal; nullptr: the save succeeds
    const char* detalle = nullptr;  // where in it: the member's path and what it should hold
  };
  const Caso casos[] = {
      {"contexto con un numero por texto", R"({"lang":"fr","accent":"x"})", nullptr, R"({"lang":5})", Capa::Usuario,
       "context.json", "lang: invalid type: expected a string"},
      {"contexto null", R"({"lang":"fr"})", nullptr, "null", Capa::Usuario, "context.json",
       "invalid type: expected struct SabroConfig"},
      {"contexto con lista por objeto", R"({"lang":"fr"})", R"({"ai":{"llm":{"api_key":"K"}}})",
       R"({"entrada":[1]})", Capa::Usuario, "context.json", "entrada[0]: invalid type: expected a string"},
      {"usuario malo en un guardado de contexto", R"({"dervol_opacidad":"alto"})", nullptr, R"({"accent":"c"})",
       Capa::Contexto, "config.json", "dervol_opacidad: invalid type: expected u8"},
      {"credenciales malas en un guardado de contexto", R"({"lang":"fr"})", R"({"ai":{"llm":{"api_key":5}}})",
       R"({"accent":"c"})", Capa::Contexto, "credenciales.json", "ai.llm.api_key: invalid type: expected a string"},
      {"el contexto arregla al usuario", R"({"lang":5})", nullptr, R"({"lang":"en"})", Capa::Contexto, nullptr},
      {"usuario null y contexto bueno", "null", nullptr, R"({"lang":"en"})", Capa::Usuario, nullptr},
  };
  for (const Caso& c : casos) {
    HogarTemporal hogar;
    hogar.crear();
    const std::pair<const char*, const char*> archivos[] = {
        {"config.json", c.config}, {"credenciales.json", c.credenciales}, {"context.json", c.contexto}};
    for (const auto& [nombre, contenido] : archivos)
      if (contenido) hogar.archivo(nombre, contenido);
    SabroConfig r = SabroConfig::load();
    auto guardado = r.save_to(c.capa);
    if (!c.culpable) {
      EXPECT_TRUE(guardado.has_value()) << c.nombre << ": " << texto(guardado.error());
      EXPECT_EQ(SabroConfig::load(), r) << c.nombre;
      continue;
    }
    ASSERT_FALSE(guardado.has_value()) << c.nombre;
    EXPECT_EQ(guardado.error(), ConfigError::Json) << c.nombre;
    EXPECT_EQ(guardado.error().ruta, hogar.config() / c.culpable) << c.nombre;
    // The text names the file, the member and the type it should hold.
    EXPECT_EQ(texto(guardado.error()), "json: not a settings record, or not printable as JSON: " +
                                           (hogar.config() / c.culpable).string() + ": " + c.detalle)
        << c.nombre;
    std::vector<std::string> quedan, esperados{".guardar.lock"};
    for (const auto& [nombre, contenido] : archivos)
      if (contenido) {
        esperados.push_back(nombre);
        EXPECT_EQ(leer(hogar.config() / nombre), contenido) << c.nombre << " " << nombre;
      }
    for (const auto& e : fs::directory_iterator(hogar.config())) quedan.push_back(e.path().filename().string());
    std::sort(quedan.begin(), quedan.end());
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(quedan, esperados) << c.nombre;
  }
}

TEST(Guardar, FilesAre0600AndCreatedDirectories0700) {
  HogarTemporal hogar;  // neither the folder "sabro" nor anything in it exists yet
  prueba::VariableTemporal xdg("XDG_CONFIG_HOME", (hogar.raiz() / "nuevo" / "conf").string());
  mode_t previa = ::umask(022);
  SabroConfig c;
  c.ai.llm.api_key = "k";
  ASSERT_TRUE(c.save().has_value());
  ::umask(previa);
  fs::path dir = hogar.raiz() / "nuevo" / "conf" / "sabro";
  EXPECT_EQ(modo(hogar.raiz() / "nuevo"), 0700u);
  EXPECT_EQ(modo(hogar.raiz() / "nuevo" / "conf"), 0700u);
  EXPECT_EQ(modo(dir), 0700u);
  EXPECT_EQ(modo(dir / "config.json"), 0600u);
  EXPECT_EQ(modo(dir / "credenciales.json"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "credenciales.json.tmp"));
}

TEST(Guardar, AnExistingDirectoryIsNeverChmodded) {
  HogarTemporal hogar;
  hogar.crear();
  fs::permissions(hogar.config(), fs::perms(0755));
  ASSERT_TRUE(SabroConfig{}.save().has_value());
  EXPECT_EQ(modo(hogar.config()), 0755u);
}

TEST(Guardar, AStaleTemporaryLinkIsReplacedNotFollowed) {
  HogarTemporal hogar;
  hogar.crear();
  fs::path victima = hogar.raiz() / "victima";
  prueba::escribir(victima, "intacta");
  fs::create_symlink(victima, hogar.config() / "config.json.tmp");
  fs::create_symlink(victima, hogar.config() / "credenciales.json.tmp");
  SabroConfig c;
  c.lang = "fr";
  c.ai.llm.api_key = "k";
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(leer(victima), "intacta");
  EXPECT_EQ(json::parse(leer(hogar.config() / "config.json")), json::parse(R"({"lang":"fr"})"));
  EXPECT_FALSE(fs::is_symlink(hogar.config() / "config.json"));
}

void salir_ya(const fs::path&) { ::_exit(0); }

// A process that dies between writing the temporary file and renaming it leaves the
// old file whole.
TEST(Guardar, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  HogarTemporal hogar;
  SabroConfig viejo;
  viejo.lang = "fr";
  ASSERT_TRUE(viejo.save().has_value());
  const std::string antes = leer(hogar.config() / "config.json");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    format::archivo::antes_de_renombrar = &salir_ya;
    SabroConfig nuevo;
    nuevo.lang = "en";
    (void)nuevo.save();
    ::_exit(1);  // not reached when the hook runs
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  EXPECT_EQ(leer(hogar.config() / "config.json"), antes);
  EXPECT_EQ(SabroConfig::load().lang, "fr");
  // The next save replaces the leftover temporary and completes.
  SabroConfig nuevo;
  nuevo.lang = "en";
  ASSERT_TRUE(nuevo.save().has_value());
  EXPECT_EQ(SabroConfig::load().lang, "en");
  EXPECT_FALSE(fs::exists(hogar.config() / "config.json.tmp"));
}

TEST(Guardar, FailedCredentialsSaveRemovesItsTemporaryAndStopsTheSave) {
  HogarTemporal hogar;
  hogar.crear();
  // A directory in the file's place: the rename fails.
  fs::create_directories(hogar.config() / "credenciales.json" / "x");
  SabroConfig c;
  c.lang = "fr";
  c.ai.llm.api_key = "sk-SECRETO";
  auto r = c.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::Io);
  EXPECT_FALSE(fs::exists(hogar.config() / "credenciales.json.tmp"));
  EXPECT_FALSE(fs::exists(hogar.config() / "config.json"));  // not reached
}

TEST(Guardar, FailedLayerWriteKeepsTheNewCredentialsAndTheOldLayerFile) {
  HogarTemporal hogar;
  hogar.crear();
  fs::create_directories(hogar.config() / "config.json" / "x");
  SabroConfig c;
  c.ai.llm.api_key = "nuevo";
  auto r = c.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::Io);
  EXPECT_EQ(json::parse(leer(hogar.config() / "credenciales.json")),
            json::parse(R"({"ai":{"llm":{"api_key":"nuevo"}}})"));
  EXPECT_TRUE(fs::is_directory(hogar.config() / "config.json"));
  EXPECT_FALSE(fs::exists(hogar.config() / "config.json.tmp"));
}

TEST(Guardar, ParentThatIsAFileGivesIo) {
  HogarTemporal hogar;
  prueba::escribir(hogar.config(), "no soy un directorio");
  auto r = SabroConfig{}.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::Io);
}

TEST(Guardar, ErrorTextsAreFixed) {
  EXPECT_TRUE(describir(ConfigError::Io).starts_with("io: "));
  EXPECT_TRUE(describir(ConfigError::Json).starts_with("json: "));
  EXPECT_TRUE(describir(ConfigError::Watch).starts_with("inotify: "));
  EXPECT_FALSE(describir(ConfigError::SinDirectorios).empty());
}

}  // namespace
}  // namespace sabro_config
