// Sections: options / passphrase / commands / dispatch.
#include "corla_fixture/fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>
#include <optional>
#include <set>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/keypair_file.hpp"
#include "corla_vista/archivo.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/estado.hpp"
#include "format/grafo.hpp"
#include "interno.hpp"
#include "ovido_corla/adelanto.hpp"
#include "ovido_corla/ovido_corla.hpp"
#include "ovido_f0/puente.hpp"

namespace corla_fixture {

namespace fs = std::filesystem;
using corla_vista::base::hex32;
using corla_vista::base::Hash;

corla_store::error::Resultado<corla_store::repo::PersistentRepo*> Sesion::abrir(const fs::path& dir, bool lectura) {
  fs::path clave = fs::absolute(dir).lexically_normal();
  auto it = abiertos_.find(clave);
  if (it != abiertos_.end() && (lectura || !it->second.lectura)) return it->second.repo.get();
  // Opened for reading, perhaps through a private copy: writes must reach the database
  // itself, so that handle goes first (one handle per database).
  if (it != abiertos_.end()) abiertos_.erase(it);
  // Another process holding the database (a viewer reading it) is waited for, saying so.
  corla_store::repo::Espera espera;
  espera.tope = espera_;
  espera.aviso = [&clave](std::chrono::milliseconds esperado) {
    std::fprintf(stderr, "corla-fixture: otro proceso tiene abierto %s; espero (%lld s)\n", clave.c_str(),
                 static_cast<long long>(esperado.count() / 1000));
  };
  auto r = lectura ? corla_store::repo::PersistentRepo::open_lectura(clave, espera)
                   : corla_store::repo::PersistentRepo::open(clave, espera);
  if (!r) return std::unexpected(std::move(r.error()));
  auto p = std::make_unique<corla_store::repo::PersistentRepo>(std::move(*r));
  auto* raw = p.get();
  abiertos_.emplace(clave, Abierto{std::move(p), lectura});
  return raw;
}

namespace {

// ---- options ----

struct Uso {
  std::string mensaje;
};

struct Opciones {
  std::map<std::string, std::string> valores;
  bool raw = false;
  bool full_sync = false;
  bool escribir_conflictos = false;
  bool sobrescribir = false;  // --overwrite: a working folder may hold files of others
  bool todas = false;
  std::vector<std::string> posicionales;

  std::optional<std::string> valor(const std::string& k) const {
    auto it = valores.find(k);
    return it == valores.end() ? std::nullopt : std::optional<std::string>{it->second};
  }
};

const std::set<std::string> kConValor = {"--repo", "--work",   "--time",  "-m",     "--message",
                                         "--source", "--versions", "--seed", "--step", "--git",
                                         "--limit", "--rev",   "--passphrase-file", "--passphrase-fd",
                                         "--dialect", "--labels", "--base", "--left", "--right",
                                         "--commit", "--tree", "--into", "--path", "--name",
                                         "--on", "--reply", "--subject", "--kind", "--value",
                                         "--key", "--reason", "--from", "--until", "--at", "--threshold",
                                         "--parse-threads"};

std::expected<Opciones, Uso> analizar(std::span<const std::string> args) {
  Opciones o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--raw") {
      o.raw = true;
    } else if (a == "--full-sync") {
      o.full_sync = true;
    } else if (a == "--write-conflicts") {
      o.escribir_conflictos = true;
    } else if (a == "--overwrite") {
      o.sobrescribir = true;
    } else if (a == "--all") {
      o.todas = true;
    } else if (kConValor.contains(a)) {
      if (i + 1 >= args.size()) return std::unexpected(Uso{"falta el valor de " + a});
      o.valores[a == "--message" ? "-m" : a] = args[++i];
    } else if (a.starts_with("-") && a != "-") {
      return std::unexpected(Uso{"opción desconocida: " + a});
    } else {
      o.posicionales.push_back(a);
    }
  }
  return o;
}

std::expected<std::uint64_t, Uso> numero(const Opciones& o, const std::string& k, std::uint64_t defecto) {
  auto v = o.valor(k);
  if (!v) return defecto;
  std::uint64_t x = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), x);
  if (ec != std::errc() || p != v->data() + v->size() || v->empty())
    return std::unexpected(Uso{"número inválido para " + k + ": " + *v});
  return x;
}

// ---- passphrase ----

std::expected<std::string, std::string> leer_fd(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("io: ") + std::strerror(errno));
    if (n == 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

std::string sin_salto_final(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// The passphrase from a file, a descriptor or a no-echo prompt; never a built-in one.
// Usage problems are Uso; reading problems a plain text.
std::expected<std::string, std::variant<Uso, std::string>> passphrase(const Opciones& o, bool confirmar) {
  using E = std::variant<Uso, std::string>;
  std::string p;
  if (auto f = o.valor("--passphrase-file")) {
    int fd = ::open(f->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(E{std::string("io: ") + std::strerror(errno) + ": " + *f});
    auto s = leer_fd(fd);
    ::close(fd);
    if (!s) return std::unexpected(E{s.error()});
    p = sin_salto_final(std::move(*s));
  } else if (auto d = o.valor("--passphrase-fd")) {
    int fd = -1;
    auto [q, ec] = std::from_chars(d->data(), d->data() + d->size(), fd);
    if (ec != std::errc() || q != d->data() + d->size() || fd < 0)
      return std::unexpected(E{Uso{"descriptor inválido: " + *d}});
    auto s = leer_fd(fd);
    if (!s) return std::unexpected(E{s.error()});
    p = sin_salto_final(std::move(*s));
  } else {
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
      return std::unexpected(E{Uso{"hace falta --passphrase-file, --passphrase-fd o una terminal para pedirla"}});
    auto pedir = [&](const char* texto) -> std::optional<std::string> {
      (void)!::write(tty, texto, std::strlen(texto));
      termios antes{};
      bool eco = ::tcgetattr(tty, &antes) == 0;
      if (eco) {
        termios sin = antes;
        sin.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &sin);
      }
      std::string linea;
      char c;
      bool ok = false;
      for (;;) {
        ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
          ok = true;
          break;
        }
        linea.push_back(c);
      }
      if (eco) ::tcsetattr(tty, TCSAFLUSH, &antes);
      (void)!::write(tty, "\n", 1);
      if (!ok) return std::nullopt;
      return sin_salto_final(linea);
    };
    auto a = pedir("passphrase: ");
    std::optional<std::string> b = a;
    if (a && confirmar) b = pedir("repetir passphrase: ");
    ::close(tty);
    if (!a || !b) return std::unexpected(E{std::string("io: no se pudo leer la passphrase")});
    if (*a != *b) return std::unexpected(E{std::string("las passphrases no coinciden")});
    p = std::move(*a);
  }
  if (p.empty()) return std::unexpected(E{Uso{"la passphrase no puede ser vacía"}});
  return p;
}

codec::ByteView bytes_de(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// ---- commands ----

struct Ctx {
  Sesion& s;
  const Opciones& o;
  std::ostream& out;
  std::ostream& err;
  fs::path repo_dir;
  bool lectura = false;  // the command only reads the repository (see `solo_lee`)
};

int error(Ctx& c, const std::string& texto) {
  c.err << interno::texto_claro(texto) << "\n";
  return kError;
}
int uso(Ctx& c, const std::string& texto) {
  c.err << "uso: " << texto << "\n";
  return kUso;
}

// The repository's database; only `init` may create it. With `en_camino`, a failure is
// reported as the key's own error when the key pair does not open either.
std::expected<corla_store::repo::PersistentRepo*, int> repo(Ctx& c, bool crear = false,
                                                            interno::ClaveEnCamino* en_camino = nullptr) {
  auto fallo = [&](const std::string& texto) {
    if (en_camino)
      if (auto k = en_camino->esperar(); !k) return error(c, k.error());
    return error(c, texto);
  };
  std::error_code ec;
  if (!crear && !fs::is_directory(c.repo_dir / "repo", ec))
    return std::unexpected(fallo("io: no hay repositorio en " + c.repo_dir.string()));
  auto r = c.s.abrir(c.repo_dir / "repo", c.lectura && !crear);
  // Still held once the wait is over: said as the viewer says it, not in the engine's words.
  if (!r && corla_store::repo::cerrojo_ajeno(r.error()))
    return std::unexpected(fallo("io: otro proceso sigue teniendo abierto " + (c.repo_dir / "repo").string() +
                                 "; probá de nuevo cuando lo cierre"));
  if (!r) return std::unexpected(fallo(corla_vista::error::VistaError::store(std::move(r.error())).texto()));
  return *r;
}

// A secret file others can read is used, with a warning naming it and its mode.
void avisar_si_legible(Ctx& c, const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 || (st.st_mode & 044) == 0) return;
  char modo[8];
  std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  c.err << "aviso: " << interno::campo(ruta.string()) << " es legible por el grupo u otros (modo " << modo
        << "); conviene chmod 600\n";
}

// The passphrase of the repository's key file, with the warnings about readable secrets.
std::expected<std::string, int> passphrase_de_clave(Ctx& c) {
  if (auto f = c.o.valor("--passphrase-file")) avisar_si_legible(c, *f);
  avisar_si_legible(c, c.repo_dir / "keypair");
  auto p = passphrase(c.o, false);
  if (!p) {
    if (auto* u = std::get_if<Uso>(&p.error())) return std::unexpected(uso(c, u->mensaje));
    return std::unexpected(error(c, std::get<std::string>(p.error())));
  }
  return std::move(*p);
}

// The key file opened with `passphrase`; the error is the line to print.
std::expected<corla_core::identity::Keypair, std::string> abrir_kp(const fs::path& repo_dir,
                                                                   const std::string& passphrase) {
  auto kp = corla_store::keypair_file::load(repo_dir / "keypair", bytes_de(passphrase));
  if (!kp) return std::unexpected(corla_vista::error::VistaError::keypair(std::move(kp.error())).texto());
  return std::move(*kp);
}

std::expected<corla_core::identity::Keypair, int> cargar_kp(Ctx& c) {
  auto p = passphrase_de_clave(c);
  if (!p) return std::unexpected(p.error());
  auto kp = abrir_kp(c.repo_dir, *p);
  if (!kp) return std::unexpected(error(c, kp.error()));
  return std::move(*kp);
}

// Whether `hijo` is `padre` itself or lies below it (both already canonical).
bool en_o_bajo(const fs::path& hijo, const fs::path& padre) {
  auto rel = hijo.lexically_relative(padre);
  return !rel.empty() && *rel.begin() != "..";
}

// A folder a command writes versions into or reads one from, refused when it is the
// repository's own folder or lies inside it, or inside any folder named ".corla" or
// ".git" (another repository's, git's): there it would write over the key file, the
// database or git's own files, or version them.
std::expected<fs::path, int> fuera_del_repo(Ctx& c, const std::string& carpeta, const char* que) {
  std::error_code ec;
  fs::path w = fs::weakly_canonical(fs::absolute(carpeta), ec);
  if (ec) return std::unexpected(error(c, "io: " + ec.message()));
  fs::path r = fs::weakly_canonical(fs::absolute(c.repo_dir), ec);
  if (ec) return std::unexpected(error(c, "io: " + ec.message()));
  if (en_o_bajo(w, r))
    return std::unexpected(uso(c, std::string(que) + " " + w.string() + " es el repositorio " + r.string() +
                                      " o está dentro de él"));
  for (const auto& parte : w)
    if (corla_vista::base::excluir(parte.native()))
      return std::unexpected(uso(c, std::string(que) + " " + w.string() + " está dentro de una carpeta " +
                                        parte.string() + " (de un repositorio)"));
  return w;
}

// The working directory, refusing a repository inside it under another name than
// ".corla" (versioning would store the database in itself) and one inside the repository.
std::expected<fs::path, int> trabajo(Ctx& c) {
  auto w = fuera_del_repo(c, c.o.valor("--work").value_or("."), "el directorio de trabajo");
  if (!w) return w;
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(c.repo_dir), ec);
  if (ec) return std::unexpected(error(c, "io: " + ec.message()));
  if (en_o_bajo(r, *w) && r.filename() != ".corla")
    return std::unexpected(uso(c, "el repositorio " + r.string() +
                                      " está dentro del directorio de trabajo y no se llama .corla"));
  return w;
}

// What a creation stopped between its key file and its database's first record leaves:
// the key file, and perhaps the database folder, nothing else.
bool creacion_a_medias(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(dir / "keypair", ec))) return false;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n != "keypair" && n != "repo") return false;
  }
  return !ec;
}

int cmd_init(Ctx& c) {
  auto t = numero(c.o, "--time", 0);
  if (!t) return uso(c, t.error().mensaje);
  if (auto f = c.o.valor("--passphrase-file")) avisar_si_legible(c, *f);
  auto p = passphrase(c.o, true);
  if (!p) {
    if (auto* u = std::get_if<Uso>(&p.error())) return uso(c, u->mensaje);
    return error(c, std::get<std::string>(p.error()));
  }
  // A creation stopped between its key file and its database's first record left only
  // those: finished here with that key when the passphrase opens it, instead of a folder
  // that is neither a repository nor free for a new one.
  bool a_medias = false;
  if (auto d = corla_vista::commit::preparar_directorio(c.repo_dir); !d) {
    if (d.error().tipo() != corla_vista::error::VistaError::Tipo::RepoYaExiste || !creacion_a_medias(c.repo_dir))
      return error(c, d.error().texto());
    a_medias = true;
  }
  // A repository whose database holds its first record is whole, however few its files.
  const auto ya_creado = [&](corla_store::repo::PersistentRepo& abierto) -> std::expected<bool, int> {
    auto ops = abierto.oplog.cadena();
    if (!ops) return std::unexpected(error(c, corla_vista::error::VistaError::store(std::move(ops.error())).texto()));
    return !ops->empty();
  };
  std::error_code ec_repo;
  if (a_medias && fs::is_directory(c.repo_dir / "repo", ec_repo)) {
    // Before the passphrase is tried: a whole repository is told apart from a stopped
    // creation, never offered for deletion.
    auto r = repo(c, true);
    if (!r) return r.error();
    auto y = ya_creado(**r);
    if (!y) return y.error();
    if (*y) return error(c, corla_vista::error::VistaError::repo_ya_existe(c.repo_dir).texto());
  }
  std::optional<corla_core::identity::Keypair> kp;
  if (a_medias) {
    auto k = corla_store::keypair_file::load(c.repo_dir / "keypair", bytes_de(*p));
    if (!k)
      return error(c, "io: la creación anterior de " + c.repo_dir.string() +
                          " quedó a medias y esta passphrase no abre su clave (" +
                          corla_vista::error::VistaError::keypair(std::move(k.error())).texto() + "); borrá " +
                          c.repo_dir.string() + " para empezar de nuevo");
    kp.emplace(std::move(*k));
  } else {
    kp.emplace(corla_core::identity::Keypair::generate());
    // Created only where none is: of two inits of one repository at once, the second
    // finds the first one's key and stops there, as it would a little later.
    if (auto w = corla_store::keypair_file::crear(*kp, c.repo_dir / "keypair", bytes_de(*p)); !w) {
      if (w.error().tipo() == corla_store::keypair_file::KeypairFileError::Tipo::Io &&
          w.error().io_error().kind() == kardo::io::ErrorKind::AlreadyExists)
        return error(c, corla_vista::error::VistaError::repo_ya_existe(c.repo_dir).texto());
      return error(c, corla_vista::error::VistaError::keypair(std::move(w.error())).texto());
    }
  }
  auto r = repo(c, true);
  if (!r) return r.error();
  if (a_medias) {
    // Finished meanwhile by another init with the same passphrase: it exists. Checked on
    // the opening that writes the first record, so no other can come in between.
    auto y = ya_creado(**r);
    if (!y) return y.error();
    if (*y) return error(c, corla_vista::error::VistaError::repo_ya_existe(c.repo_dir).texto());
  }
  bool fija = c.o.valor("--time").has_value();
  std::uint64_t t0 = *t;
  auto i = corla_vista::commit::iniciar_repo(**r, kp->did(), [&] { return fija ? t0 : corla_vista::base::unix_now_secs(); });
  if (!i) return error(c, i.error().texto());
  c.out << "did " << hex32(kp->did().bytes) << "\n";
  return kOk;
}

// Parsing threads of import-git by default: as many as the viewer's reading uses.
constexpr std::uint64_t kHilosAdelanto = 4;

int cmd_versionar(Ctx& c, const std::string& cmd) {
  // Without --work, import-git writes its versions into a private folder of its own: the
  // folder it is started in may hold anything.
  const bool privado = cmd == "import-git" && !c.o.valor("--work");
  auto w = privado ? std::expected<fs::path, int>(fs::path()) : trabajo(c);
  if (!w) return w.error();
  auto t = numero(c.o, "--time", 0);
  if (!t) return uso(c, t.error().mensaje);
  bool fija = c.o.valor("--time").has_value();
  // Every option is checked before the key pair is asked for.
  std::optional<std::string> mensaje = c.o.valor("-m");
  if (cmd == "commit" && !mensaje) return uso(c, "commit necesita -m MENSAJE");
  auto src = c.o.valor("--source");
  auto n = numero(c.o, "--versions", 0);
  auto seed = numero(c.o, "--seed", 1);
  auto paso = numero(c.o, "--step", 3600);
  if (cmd == "synth" && (!src || !n || !seed || !paso || *n == 0))
    return uso(c, "synth --source S --versions N [--seed K] [--time T] [--step S]");
  auto g = c.o.valor("--git");
  auto lim = numero(c.o, "--limit", 0);
  auto hilos = numero(c.o, "--parse-threads", kHilosAdelanto);
  // 0 would import nothing and look like success.
  if (cmd == "import-git" && (!g || !lim || (c.o.valor("--limit") && *lim == 0) || !hilos || *hilos > 64))
    return uso(c, "import-git --git G [--work W [--overwrite]] [--limit N] [--full-sync] [--parse-threads T] "
                  "(N mayor que 0, T hasta 64)");

  // Bringing versions in replaces and deletes files: a folder holding files this command
  // did not write is used only when asked to, and then only written over by name (what it
  // found there is never removed). What an earlier import left there is known by the
  // record it kept of the folder; a file changed, added or removed since makes the folder
  // someone else's again.
  fs::path constancia;
  bool ajena = false;  // the folder holds files import-git did not write
  if (cmd == "import-git" && !privado) {
    constancia = interno::ruta_constancia(c.repo_dir, *w);
    auto ajenos = interno::tiene_ajenos(*w);
    if (!ajenos) return error(c, ajenos.error());
    if (*ajenos) {
      auto propia = interno::es_de_import(constancia, *w);
      if (!propia) return error(c, propia.error());
      ajena = !*propia;
    }
    if (ajena && !c.o.sobrescribir)
      return error(c, "io: el directorio de trabajo tiene archivos que import-git no escribió: " + w->string() +
                          " (--overwrite para reemplazarlos)");
  }
  if (cmd == "commit") {
    std::error_code ec;
    if (!fs::is_directory(*w, ec)) return error(c, "io: no es un directorio de trabajo: " + w->string());
  }

  if (cmd != "import-git") {
    auto kp = cargar_kp(c);
    if (!kp) return kp.error();
    auto r = repo(c);
    if (!r) return r.error();
    interno::Contexto cx{**r, &*kp, *w, c.out, c.err};
    if (cmd == "commit") return interno::versionar(cx, *mensaje, fija ? *t : corla_vista::base::unix_now_secs());
    return interno::synth(cx, *src, *n, *seed, fija ? *t : 1'700'000'000, *paso);
  }
  // The key derivation runs beside the opening of the database and the reading of git's
  // history; the import waits for it before it writes anything.
  auto p = passphrase_de_clave(c);
  if (!p) return p.error();
  interno::ClaveEnCamino en_camino([dir = c.repo_dir, p = std::move(*p)] { return abrir_kp(dir, p); });
  auto r = repo(c, false, &en_camino);
  if (!r) return r.error();
  interno::Contexto cx{**r, nullptr, *w, c.out, c.err, &en_camino};
  // The definitions the reading below needs are parsed while the versions are stored.
  std::optional<ovido_corla::Adelanto> adelanto;
  std::optional<interno::Adelantar> adelantar;
  if (*hilos > 0) {
    adelanto.emplace(static_cast<unsigned>(*hilos));
    adelantar.emplace(interno::Adelantar{*adelanto, ovido_f0::puente::LIMITE_VERSIONES});
  }
  // The viewer's first open finds what it reads already done: the history as it reads it
  // in the reading cache, the definitions it needs in the definition cache.
  const auto leer_de_antemano = [&](const corla_store::arbol_fs::ArbolesHechos& hechos) {
    auto l = ovido_corla::eventos_en_cache(**r, c.repo_dir, ovido_f0::puente::LIMITE_VERSIONES,
                                           adelanto ? &*adelanto : nullptr, &hechos);
    if (!l) c.err << "aviso: la historia importada no quedó leída de antemano: " << l.error() << "\n";
  };
  return interno::import_git(cx, *g, c.o.valor("--limit") ? std::optional<std::uint64_t>(*lim) : std::nullopt,
                             c.o.full_sync, adelantar ? &*adelantar : nullptr, constancia,
                             c.repo_dir / "import-git" / "commits", leer_de_antemano, ajena);
}

std::expected<Hash, int> rev(Ctx& c, corla_store::repo::PersistentRepo& r) {
  auto v = c.o.valor("--rev");
  auto id = corla_vista::base::resolver_commit(r, v ? std::optional<std::string_view>(*v) : std::nullopt);
  if (!id) return std::unexpected(error(c, id.error().texto()));
  return *id;
}

int cmd_log(Ctx& c) {
  auto r = repo(c);
  if (!r) return r.error();
  auto id = rev(c, **r);
  if (!id) return id.error();
  std::set<Hash> vistos;
  std::optional<Hash> cur = *id;
  while (cur && vistos.insert(*cur).second) {
    auto cm = (*r)->commits.get(*cur);
    if (!cm) return error(c, corla_vista::error::VistaError::store(std::move(cm.error())).texto());
    if (!*cm) break;
    const auto& k = (*cm)->commit;
    c.out << hex32(*cur) << " " << k.marca_tiempo << " "
          << interno::campo(corla_vista::base::primera_linea(k.mensaje.view())) << "\n";
    cur = k.padres.empty() ? std::nullopt : std::optional<Hash>{k.padres.front()};
  }
  return kOk;
}

int cmd_oplog(Ctx& c) {
  auto r = repo(c);
  if (!r) return r.error();
  auto ops = (*r)->oplog.cadena();
  if (!ops) return error(c, corla_vista::error::VistaError::store(std::move(ops.error())).texto());
  for (const auto& [id, op] : *ops)
    c.out << hex32(id) << " " << op.marca_tiempo << " " << interno::campo(op.descripcion.view()) << "\n";
  return kOk;
}

// Every entry below a tree as (path, kind, hash), sorted bytewise by path. Equal
// subtrees are listed under each of their names; a tree nested deeper than any real
// directory (possible only when a stored key is not its object's hash) is refused.
std::expected<std::vector<std::tuple<std::string, unsigned, Hash>>, std::string> listar_arbol(
    const corla_object::ObjetoStore& s, const Hash& raiz) {
  constexpr std::size_t kProfundidadMaxima = 4096;
  std::vector<std::tuple<std::string, unsigned, Hash>> out;
  struct Marco {
    std::string prefijo;
    Hash h;
    std::size_t profundidad;
  };
  std::vector<Marco> pila{{"", raiz, 0}};
  while (!pila.empty()) {
    Marco m = std::move(pila.back());
    pila.pop_back();
    if (m.profundidad > kProfundidadMaxima) return std::unexpected(std::string("hash inconsistente con el contenido del nodo"));
    auto a = corla_object::leer_arbol(s, m.h);
    if (!a) return std::unexpected(std::string("objeto/árbol: árbol ausente: ") + hex32(m.h));
    if (!*a) return std::unexpected(std::string("objeto/árbol: ") + std::string(format::texto(a->error())));
    for (const auto& e : (*a)->entradas) {
      std::string ruta = m.prefijo.empty() ? e.nombre.str() : m.prefijo + "/" + e.nombre.str();
      out.emplace_back(ruta, static_cast<unsigned>(e.modo), e.hash);
      if (e.modo == format::grafo::ModoEntrada::Directorio) pila.push_back({ruta, e.hash, m.profundidad + 1});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  return out;
}

int cmd_ls_tree(Ctx& c) {
  auto r = repo(c);
  if (!r) return r.error();
  auto id = rev(c, **r);
  if (!id) return id.error();
  auto cm = (*r)->commits.get(*id);
  if (!cm || !*cm) return error(c, "objeto/árbol: commit ausente: " + hex32(*id));
  auto l = listar_arbol((*r)->objetos, (*cm)->commit.arbol);
  if (!l) return error(c, l.error());
  for (const auto& [ruta, modo, h] : *l) c.out << modo << " " << hex32(h) << " " << interno::campo(ruta) << "\n";
  return kOk;
}

int cmd_cat(Ctx& c) {
  if (c.o.posicionales.size() != 1) return uso(c, "cat [--rev REV] RUTA");
  auto r = repo(c);
  if (!r) return r.error();
  auto id = rev(c, **r);
  if (!id) return id.error();
  auto cm = (*r)->commits.get(*id);
  if (!cm || !*cm) return error(c, "objeto/árbol: commit ausente: " + hex32(*id));
  auto l = listar_arbol((*r)->objetos, (*cm)->commit.arbol);
  if (!l) return error(c, l.error());
  // The path as given, or as history reads it (written from the working folder: "./a.txt").
  const std::string& pedida = c.o.posicionales[0];
  const std::string canonica = corla_vista::archivo::ruta_canonica(pedida);
  for (const auto& [ruta, modo, h] : *l) {
    if (ruta != pedida && ruta != canonica) continue;
    if (modo == 1) return error(c, "io: es un directorio: " + ruta);
    auto b = corla_object::leer_archivo((*r)->objetos, h);
    if (!b) return error(c, "objeto/árbol: archivo ilegible: " + ruta);
    c.out.write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
    return kOk;
  }
  return error(c, "io: no existe en la versión: " + c.o.posicionales[0]);
}

int cmd_cat_object(Ctx& c) {
  if (c.o.posicionales.size() != 1) return uso(c, "cat-object [--raw] HASH");
  auto h = interno::hash_de_hex(c.o.posicionales[0]);
  if (!h) return uso(c, "hash inválido (64 dígitos hexadecimales): " + c.o.posicionales[0]);
  auto r = repo(c);
  if (!r) return r.error();
  auto ob = (*r)->objetos.leer(*h);
  if (!ob) return error(c, corla_vista::error::VistaError::store(std::move(ob.error())).texto());
  if (!*ob) return error(c, "io: objeto ausente: " + c.o.posicionales[0]);
  if (c.o.raw) {
    auto b = (*ob)->serializar();
    c.out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return kOk;
  }
  c.out << "datos " << (*ob)->datos.size() << "\n";
  for (const auto& e : (*ob)->enlaces) c.out << "enlace " << hex32(e) << "\n";
  if (auto a = format::grafo::Arbol::deserializar((*ob)->datos)) {
    for (const auto& e : a->entradas)
      c.out << "entrada " << static_cast<unsigned>(e.modo) << " " << hex32(e.hash) << " "
            << interno::campo(e.nombre.view()) << "\n";
  }
  return kOk;
}

int cmd_arboles(Ctx& c, std::string_view orden) {
  if (orden == "checkout")
    if (auto into = c.o.valor("--into"); into && !into->empty())
      if (auto d = fuera_del_repo(c, *into, "la carpeta de destino"); !d) return d.error();
  auto r = repo(c);
  if (!r) return r.error();
  interno::OrdenArbol o{orden, c.o.posicionales, [&](const std::string& k) { return c.o.valor(k); },
                        c.o.escribir_conflictos, c.o.sobrescribir};
  const std::uint64_t fallidas = (*r)->objetos.lecturas_fallidas();
  const int rc = interno::orden_de_arboles(**r, o, c.out, c.err);
  // These walks read through the store's error-less interface, where damaged data reads
  // as an absent object: whatever they printed is then not the repository's answer.
  if ((*r)->objetos.lecturas_fallidas() != fallidas)
    return error(c, "store: datos dañados: hubo objetos que no se pudieron leer; la salida no es la del repositorio");
  return rc;
}

int cmd_status(Ctx& c) {
  auto r = repo(c);
  if (!r) return r.error();
  auto s = corla_vista::estado::resumen(**r);
  if (!s) return error(c, s.error().texto());
  // Counted as the forge views count: a record whose signature fails is not the repository's.
  auto comentarios = (*r)->comentarios.all();
  if (!comentarios) return error(c, corla_vista::error::VistaError::store(std::move(comentarios.error())).texto());
  auto reviews = (*r)->reviews.all();
  if (!reviews) return error(c, corla_vista::error::VistaError::store(std::move(reviews.error())).texto());
  auto verificados = [](const auto& l) {
    return std::count_if(l.begin(), l.end(), [](const auto& x) { return x.verificar(); });
  };
  c.out << "rama " << interno::campo(s->rama) << "\n"
        << "tip " << (s->tip ? hex32(*s->tip) : std::string("-")) << "\n"
        << "commits " << s->commits << "\n"
        << "issues " << s->issues << " " << s->issues_abiertos << "\n"
        << "propuestas_abiertas " << s->propuestas_abiertas << "\n"
        << "releases " << s->releases << "\n"
        << "comentarios " << verificados(*comentarios) << "\n"
        << "revisiones " << verificados(*reviews) << "\n";
  return kOk;
}

// issue, comment, thread, release(s), trust, petname: forja.cpp.
int cmd_forja(Ctx& c, const std::string& cmd) {
  auto t = numero(c.o, "--time", 0);
  if (!t) return uso(c, t.error().mensaje);
  interno::PeticionForja p;
  p.palabras.push_back(cmd);
  p.palabras.insert(p.palabras.end(), c.o.posicionales.begin(), c.o.posicionales.end());
  p.valor = [&c](const std::string& k) { return c.o.valor(k); };
  p.todas = c.o.todas;
  p.ahora = c.o.valor("--time") ? *t : corla_vista::base::unix_now_secs();
  // The key first: a wrong passphrase fails before the database is touched.
  std::optional<corla_core::identity::Keypair> kp;
  if (interno::necesita_clave(p.palabras)) {
    auto k = cargar_kp(c);
    if (!k) return k.error();
    kp.emplace(std::move(*k));
    p.kp = &*kp;
  }
  auto r = repo(c);
  if (!r) return r.error();
  return interno::forja(**r, p, c.out, c.err);
}

int cmd_gc(Ctx& c) {
  auto r = repo(c);
  if (!r) return r.error();
  auto g = (*r)->gc_objetos();
  if (!g) return error(c, corla_vista::error::VistaError::store(std::move(g.error())).texto());
  c.out << "objetos " << g->antes << " " << g->quedan << " " << g->borrados << "\n";
  return kOk;
}

}  // namespace

// ---- dispatch ----

namespace {

// The commands that only read the repository (checkout writes its folder, not the
// repository): they open it for reading, which a full disk does not stop and which never
// creates a database where there is none.
bool solo_lee(const std::string& cmd, const std::vector<std::string>& posicionales) {
  static const std::set<std::string> lecturas = {"log",     "oplog", "ls-tree", "cat",  "cat-object",
                                                 "status",  "diff",  "diff-commits", "history", "defs",
                                                 "refs",    "thread", "releases", "checkout"};
  if (lecturas.contains(cmd)) return true;
  const bool lista = posicionales.size() == 1 && posicionales[0] == "list";
  return lista && (cmd == "issue" || cmd == "trust" || cmd == "petname");
}

}  // namespace

int ejecutar(Sesion& s, std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "uso: corla-fixture init|commit|synth|import-git|log|oplog|ls-tree|cat|cat-object|gc|merge-file|diff|"
           "diff-commits|merge|checkout|history|defs|refs|status|issue|comment|thread|release|releases|trust|petname "
           "[opciones]\n";
    return kUso;
  }
  const std::string& cmd = args[0];
  auto o = analizar(args.subspan(1));
  if (!o) {
    err << "uso: " << o.error().mensaje << "\n";
    return kUso;
  }
  Ctx c{s, *o, out, err, fs::path(o->valor("--repo").value_or(".corla")), solo_lee(cmd, o->posicionales)};
  bool sin_posicionales = o->posicionales.empty();
  if (cmd == "init" && sin_posicionales) return cmd_init(c);
  if ((cmd == "commit" || cmd == "synth" || cmd == "import-git") && sin_posicionales) return cmd_versionar(c, cmd);
  if (cmd == "log" && sin_posicionales) return cmd_log(c);
  if (cmd == "oplog" && sin_posicionales) return cmd_oplog(c);
  if (cmd == "ls-tree" && sin_posicionales) return cmd_ls_tree(c);
  if (cmd == "cat") return cmd_cat(c);
  if (cmd == "cat-object") return cmd_cat_object(c);
  if (cmd == "gc" && sin_posicionales) return cmd_gc(c);
  if (cmd == "diff" || cmd == "diff-commits" || cmd == "merge" || cmd == "checkout" || cmd == "history" ||
      cmd == "defs" || cmd == "refs")
    return cmd_arboles(c, cmd);
  if (cmd == "merge-file")
    return interno::merge_file(o->posicionales, o->valor("--dialect"), o->valor("--labels"), out, err);
  if (cmd == "status" && sin_posicionales) return cmd_status(c);
  if (cmd == "issue" || cmd == "comment" || cmd == "thread" || cmd == "release" || cmd == "releases" ||
      cmd == "trust" || cmd == "petname")
    return cmd_forja(c, cmd);
  err << "uso: orden desconocida o argumentos de más: " << cmd << "\n";
  return kUso;
}

}  // namespace corla_fixture
