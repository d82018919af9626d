// The settings watcher against the real file system.
//
// Timing discipline: a test never fails because the machine is slow. Waits for a
// callback have generous limits (kLimite); "no callback" is checked by waiting several
// quiet periods after the last change, which a correct watcher can never fail; and the
// cases whose outcome depends on changes landing within one quiet period use a longer
// quiet period (spawn_con_opciones) so scheduling stalls cannot split a burst.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "entorno.hpp"
#include "sabro_config/watcher.hpp"
#include "watcher_detail.hpp"

namespace sabro_config {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using prueba::guardar_atomico;
using prueba::HogarTemporal;

constexpr auto kLimite = 30s;

// Everything the callback saw, safe to read from the test thread.
class Llamadas {
 public:
  struct Llamada {
    SabroConfig config;
    Reloj::time_point cuando;
    std::thread::id hilo;
  };

  ConfigWatcher::Callback callback() {
    return [this](SabroConfig c) { anotar(std::move(c)); };
  }
  void anotar(SabroConfig c) {
    std::lock_guard l(mu_);
    llamadas_.push_back({std::move(c), Reloj::now(), std::this_thread::get_id()});
    cv_.notify_all();
  }
  // True when at least n calls arrived within kLimite.
  bool esperar(std::size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kLimite, [&] { return llamadas_.size() >= n; });
  }
  std::vector<Llamada> todas() {
    std::lock_guard l(mu_);
    return llamadas_;
  }
  std::size_t cuantas() {
    std::lock_guard l(mu_);
    return llamadas_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Llamada> llamadas_;
};

std::string con_lang(std::string_view lang) { return R"({"lang":")" + std::string(lang) + "\"}"; }

detail::OpcionesVigia quietud(std::chrono::milliseconds q) {
  detail::OpcionesVigia o;
  o.quietud = q;
  return o;
}

TEST(Vigia, ABurstOfThreeSavesGivesOneCallbackAfterTheQuietTime) {
  HogarTemporal hogar;
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn(llamadas.callback());
  ASSERT_TRUE(w.has_value());
  auto ruta = hogar.config() / "config.json";
  guardar_atomico(ruta, con_lang("a"));
  guardar_atomico(ruta, con_lang("b"));
  auto antes_del_ultimo = Reloj::now();
  guardar_atomico(ruta, con_lang("c"));
  ASSERT_TRUE(llamadas.esperar(1));
  std::this_thread::sleep_for(1s);  // five quiet periods: room for a wrong second call
  auto todas = llamadas.todas();
  ASSERT_EQ(todas.size(), 1u);
  EXPECT_EQ(todas[0].config.lang, "c");
  EXPECT_GE(todas[0].cuando - antes_del_ultimo, detail::kQuietudPorDefecto);
  EXPECT_NE(todas[0].hilo, std::this_thread::get_id());
}

TEST(Vigia, SavesFiftyMillisecondsApartSettleIntoOneCallback) {
  HogarTemporal hogar;
  Llamadas llamadas;
  auto w = detail::spawn_con_opciones(llamadas.callback(), quietud(1500ms));
  ASSERT_TRUE(w.has_value());
  auto ruta = hogar.config() / "config.json";
  Reloj::time_point ultimo;
  for (const char* lang : {"a", "b", "c"}) {
    ultimo = Reloj::now();
    prueba::escribir(ruta, con_lang(lang));  // in place: truncate and write
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(llamadas.esperar(1));
  std::this_thread::sleep_for(3s);
  auto todas = llamadas.todas();
  ASSERT_EQ(todas.size(), 1u);
  EXPECT_EQ(todas[0].config.lang, "c");
  EXPECT_GE(todas[0].cuando - ultimo, 1500ms);
}

TEST(Vigia, ChangesWithoutPauseKeepPostponingTheCallback) {
  HogarTemporal hogar;
  Llamadas llamadas;
  auto w = detail::spawn_con_opciones(llamadas.callback(), quietud(1s));
  ASSERT_TRUE(w.has_value());
  auto ruta = hogar.config() / "config.json";
  Reloj::time_point ultimo;
  for (int i = 0; i < 30; ++i) {  // 1.5 s of changes, 50 ms apart
    ultimo = Reloj::now();
    guardar_atomico(ruta, con_lang(std::to_string(i)));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(llamadas.esperar(1));
  std::this_thread::sleep_for(3s);
  auto todas = llamadas.todas();
  ASSERT_EQ(todas.size(), 1u);
  EXPECT_EQ(todas[0].config.lang, "29");
  EXPECT_GE(todas[0].cuando - ultimo, 1s);
}

TEST(Vigia, RemovingTheContextFileReloadsTheRemainingLayers) {
  HogarTemporal hogar;
  hogar.archivo("config.json", con_lang("fr"));
  hogar.archivo("context.json", con_lang("en"));
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn(llamadas.callback());
  ASSERT_TRUE(w.has_value());
  std::filesystem::remove(hogar.config() / "context.json");
  ASSERT_TRUE(llamadas.esperar(1));
  EXPECT_EQ(llamadas.todas()[0].config.lang, "fr");
}

// Waits until some callback saw `lang`; true when one did within kLimite.
bool alguna_con(Llamadas& llamadas, std::string_view lang) {
  const auto limite = Reloj::now() + kLimite;
  for (std::size_t n = 1; Reloj::now() < limite; ++n) {
    if (!llamadas.esperar(n)) return false;
    for (const auto& l : llamadas.todas())
      if (l.config.lang == lang) return true;
  }
  return false;
}

// The settings folder removed and made again, or replaced by a rename as dotfile tools
// do: the watcher reloads once when it goes, follows it when it comes back, and keeps
// watching it afterwards.
TEST(Vigia, AFolderRemovedOrReplacedIsFollowedWhenItComesBack) {
  HogarTemporal hogar;
  hogar.archivo("config.json", con_lang("fr"));
  Llamadas llamadas;
  auto w = detail::spawn_con_opciones(llamadas.callback(), quietud(50ms));
  ASSERT_TRUE(w.has_value());

  std::filesystem::remove_all(hogar.config());
  ASSERT_TRUE(alguna_con(llamadas, "es-PE"));  // the defaults: nothing left to read
  std::filesystem::create_directories(hogar.config());
  guardar_atomico(hogar.config() / "config.json", con_lang("de"));
  ASSERT_TRUE(alguna_con(llamadas, "de"));

  const auto nuevo = hogar.raiz() / "sabro.nuevo";
  std::filesystem::create_directories(nuevo);
  guardar_atomico(nuevo / "config.json", con_lang("pt"));
  std::filesystem::rename(hogar.config(), hogar.raiz() / "sabro.viejo");
  std::filesystem::rename(nuevo, hogar.config());
  ASSERT_TRUE(alguna_con(llamadas, "pt"));

  // Watched again: a later save is seen.
  guardar_atomico(hogar.config() / "config.json", con_lang("it"));
  EXPECT_TRUE(alguna_con(llamadas, "it"));
}

TEST(Vigia, OtherFilesNamesCaseAndSubdirectoriesAreNotWatched) {
  HogarTemporal hogar;
  hogar.crear();
  Llamadas llamadas;
  std::atomic<int> senales{0};
  auto opciones = quietud(300ms);
  opciones.al_recibir = [&] { senales.fetch_add(1); };
  auto w = detail::spawn_con_opciones(llamadas.callback(), std::move(opciones));
  ASSERT_TRUE(w.has_value());
  const auto dir = hogar.config();
  prueba::escribir(dir / "credenciales.json", con_lang("de"));
  prueba::escribir(dir / "config.json.tmp", "x");
  std::filesystem::remove(dir / "config.json.tmp");
  prueba::escribir(dir / "Config.json", "x");
  prueba::escribir(dir / "CONFIG.JSON", "x");
  prueba::escribir(dir / "context.json.bak", "x");
  prueba::escribir(dir / "xconfig.json", "x");
  prueba::escribir(dir / "otro.txt", "x");
  std::filesystem::create_directory(dir / "sub");
  prueba::escribir(dir / "sub" / "config.json", "x");
  prueba::escribir(dir / "sub" / "context.json", "x");
  std::filesystem::rename(dir / "otro.txt", dir / "sub" / "otro.txt");
  std::this_thread::sleep_for(2s);  // several quiet periods
  EXPECT_EQ(llamadas.cuantas(), 0u);
  EXPECT_EQ(senales.load(), 0);
  // The credentials file is still read at every load.
  prueba::escribir(dir / "config.json", R"({"accent":"u"})");
  ASSERT_TRUE(llamadas.esperar(1));
  auto c = llamadas.todas()[0].config;
  EXPECT_EQ(c.lang, "de");
  EXPECT_EQ(c.accent, "u");
}

TEST(Vigia, NoCallbackBeforeTheFirstChange) {
  HogarTemporal hogar;
  hogar.archivo("config.json", con_lang("fr"));
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn(llamadas.callback());
  ASSERT_TRUE(w.has_value());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(llamadas.cuantas(), 0u);
}

TEST(Vigia, AMissingDirectoryIsCreatedWithItsAncestors) {
  prueba::DirTemporal base;
  auto xdg = base.ruta() / "a" / "b";
  prueba::VariableTemporal var("XDG_CONFIG_HOME", xdg.string());
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn(llamadas.callback());
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(xdg / "sabro"));
  guardar_atomico(xdg / "sabro" / "context.json", con_lang("en"));
  ASSERT_TRUE(llamadas.esperar(1));
  EXPECT_EQ(llamadas.todas()[0].config.lang, "en");
}

// The folders the watcher creates are private like those a save creates, whichever comes
// first (a save never changes the mode of a folder that exists); one that exists keeps
// its mode.
TEST(Vigia, FoldersItCreatesArePrivateAndExistingOnesKeepTheirMode) {
  const auto modo = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  prueba::DirTemporal base;
  std::filesystem::create_directories(base.ruta() / "hay");
  std::filesystem::permissions(base.ruta() / "hay", std::filesystem::perms(0755));
  auto xdg = base.ruta() / "hay" / "a" / "b";
  prueba::VariableTemporal var("XDG_CONFIG_HOME", xdg.string());
  mode_t previa = ::umask(022);
  auto w = ConfigWatcher::spawn([](SabroConfig) {});
  ::umask(previa);
  ASSERT_TRUE(w.has_value());
  struct Caso {
    std::filesystem::path dir;
    unsigned modo;
  };
  for (const Caso& c : {Caso{base.ruta() / "hay", 0755u}, Caso{base.ruta() / "hay" / "a", 0700u},
                        Caso{xdg, 0700u}, Caso{xdg / "sabro", 0700u}}) {
    EXPECT_EQ(modo(c.dir), c.modo) << c.dir;
  }
}

TEST(Vigia, SpawnErrors) {
  {
    prueba::VariableTemporal xdg("XDG_CONFIG_HOME", std::nullopt);
    prueba::VariableTemporal home("HOME", std::nullopt);
    auto w = ConfigWatcher::spawn([](SabroConfig) {});
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), ConfigError::NoConfigDir);
  }
  {
    prueba::DirTemporal base;
    prueba::escribir(base.ruta() / "archivo", "x");  // a file where a directory must go
    prueba::VariableTemporal xdg("XDG_CONFIG_HOME", (base.ruta() / "archivo").string());
    auto w = ConfigWatcher::spawn([](SabroConfig) {});
    ASSERT_FALSE(w.has_value());
    // The kind, the system's error and the path it concerns.
    EXPECT_EQ(w.error(), ConfigError::Io);
    EXPECT_EQ(w.error().codigo, ENOTDIR);
    EXPECT_EQ(w.error().ruta, base.ruta() / "archivo" / "sabro");
    EXPECT_EQ(texto(w.error()), "io: file-system error: Not a directory: " + (base.ruta() / "archivo" / "sabro").string());
  }
}

TEST(Vigia, InvalidFilesStillCallBack) {
  HogarTemporal hogar;
  hogar.archivo("context.json", R"({"accent":"ctx"})");
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn(llamadas.callback());
  ASSERT_TRUE(w.has_value());
  auto ruta = hogar.config() / "config.json";
  // A wrong member type: the whole default record.
  guardar_atomico(ruta, R"({"lang":"fr","dervol_opacidad":"x"})");
  ASSERT_TRUE(llamadas.esperar(1));
  EXPECT_EQ(llamadas.todas()[0].config, SabroConfig{});
  // An unparsable file: the record without that layer.
  guardar_atomico(ruta, R"({"lang":"fr",)");
  ASSERT_TRUE(llamadas.esperar(2));
  SabroConfig esperado;
  esperado.accent = "ctx";
  EXPECT_EQ(llamadas.todas()[1].config, esperado);
}

TEST(Vigia, AChangeDuringTheCallbackGivesASecondCallback) {
  HogarTemporal hogar;
  std::mutex mu;
  std::condition_variable cv;
  bool dentro = false, soltar = false;
  Llamadas llamadas;
  auto w = ConfigWatcher::spawn([&](SabroConfig c) {
    bool primera = llamadas.cuantas() == 0;
    if (primera) {
      std::unique_lock l(mu);
      dentro = true;
      cv.notify_all();
      cv.wait(l, [&] { return soltar; });
    }
    llamadas.anotar(std::move(c));
  });
  ASSERT_TRUE(w.has_value());
  auto ruta = hogar.config() / "config.json";
  guardar_atomico(ruta, con_lang("a"));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, kLimite, [&] { return dentro; }));
  }
  guardar_atomico(ruta, con_lang("b"));
  std::this_thread::sleep_for(300ms);  // let the change reach the watcher
  {
    std::lock_guard l(mu);
    soltar = true;
    cv.notify_all();
  }
  ASSERT_TRUE(llamadas.esperar(2));
  EXPECT_EQ(llamadas.todas()[0].config.lang, "a");
  EXPECT_EQ(llamadas.todas()[1].config.lang, "b");
}

TEST(Vigia, DroppingWhileSettlingEndsWithoutACallbackAndPromptly) {
  HogarTemporal hogar;
  Llamadas llamadas;
  std::mutex mu;
  std::condition_variable cv;
  bool recibida = false;
  detail::OpcionesVigia opciones = quietud(20s);
  opciones.al_recibir = [&] {
    std::lock_guard l(mu);
    recibida = true;
    cv.notify_all();
  };
  std::optional<ConfigWatcher> w;
  {
    auto r = detail::spawn_con_opciones(llamadas.callback(), std::move(opciones));
    ASSERT_TRUE(r.has_value());
    w.emplace(std::move(*r));
  }
  guardar_atomico(hogar.config() / "config.json", con_lang("a"));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, kLimite, [&] { return recibida; }));
  }
  auto antes = Reloj::now();
  w.reset();  // joins the debounce thread
  EXPECT_LT(Reloj::now() - antes, 10s);  // far less than the 20 s quiet time
  EXPECT_EQ(llamadas.cuantas(), 0u);
}

TEST(Vigia, TheWatcherMayBeDroppedFromItsOwnCallback) {
  HogarTemporal hogar;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ConfigWatcher> w;
  bool hecho = false;
  std::unique_lock l(mu);
  auto r = ConfigWatcher::spawn([&](SabroConfig) {
    std::lock_guard g(mu);
    w.reset();
    hecho = true;
    cv.notify_all();
  });
  ASSERT_TRUE(r.has_value());
  w.emplace(std::move(*r));
  l.unlock();
  guardar_atomico(hogar.config() / "config.json", con_lang("a"));
  l.lock();
  ASSERT_TRUE(cv.wait_for(l, kLimite, [&] { return hecho; }));
  EXPECT_FALSE(w.has_value());
}

}  // namespace
}  // namespace sabro_config
