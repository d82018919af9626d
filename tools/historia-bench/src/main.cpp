// historia-bench: the cost of opening a project's history end to end (project root,
// source choice, the repository walk, ingestion into the history model) on generated
// repositories of several sizes, next to `git log` on the same history.
//
//   historia-bench [--dir D] [--archivos 300,2000,8000] [--versiones 320] [--repeticiones 3]
//                  [--cores 0,2] [--semilla 1]
//   historia-bench abrir PROYECTO        (one measured open; used by the benchmark itself)
//
// D (default: the temporary directory's "historia-bench") keeps the generated git
// repositories and their imported ".corla" so a second run skips the generation; a folder
// of D named as a parameter set and holding files this tool did not write (ones its
// historia-bench.mark does not list) is refused and left as it was. Each
// open runs in a child process; `--cores` lists CPU counts to pin the children to (0 = as
// inherited, n = the first n CPUs this process may use): the go-between that starts each
// measured program applies it with sched_setaffinity before exec. Per repetition a fresh
// copy is opened cold (no definition or reading cache), warm (the same again), and after
// one new version with one changed file. Figures are medians.
// Exit status: 0 when every target holds, 1 when one is missed, 2 on bad usage, 3 on
// errors.
//
// Sections: options / preparing a repository / measuring / the report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "abrir.hpp"
#include "corla_fixture/fixture.hpp"
#include "generar.hpp"
#include "kardo_tool/own_folder.hpp"
#include "ovido_corla/ovido_corla.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using namespace historia_bench;

// ---- options ----

struct Config {
  fs::path dir = fs::temp_directory_path() / "historia-bench";
  std::vector<std::size_t> archivos{300, 2000, 8000};
  std::size_t versiones = 320;
  std::size_t repeticiones = 3;
  std::vector<unsigned> cpus{0, 2};
  std::uint64_t semilla = 1;
};

struct Uso {
  std::string que;
};

std::uint64_t numero(const std::string& s) {
  std::size_t usados = 0;
  try {
    const auto v = std::stoull(s, &usados);
    if (usados == s.size() && !s.empty() && s[0] != '-') return v;
  } catch (const std::exception&) {
  }
  throw Uso{"número ilegible «" + s + "»"};
}

template <class T>
std::vector<T> lista(const std::string& s) {
  std::vector<T> out;
  std::istringstream in(s);
  for (std::string x; std::getline(in, x, ',');) out.push_back(static_cast<T>(numero(x)));
  if (out.empty()) throw Uso{"lista vacía"};
  return out;
}

Config leer_config(const std::vector<std::string>& args) {
  Config c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw Uso{a + " pide un valor"};
    const std::string& v = args[++i];
    if (a == "--dir") c.dir = v;
    else if (a == "--archivos") c.archivos = lista<std::size_t>(v);
    else if (a == "--versiones") c.versiones = numero(v);
    else if (a == "--repeticiones") c.repeticiones = std::max<std::uint64_t>(1, numero(v));
    else if (a == "--cores") c.cpus = lista<unsigned>(v);
    else if (a == "--semilla") c.semilla = numero(v);
    else throw Uso{"opción desconocida «" + a + "»"};
  }
  if (c.versiones < 2) throw Uso{"--versiones pide al menos 2"};
  return c;
}

// ---- preparing a repository ----

struct Repo {
  std::size_t archivos = 0;
  fs::path proyecto;                   // git working copy with the imported ".corla" inside
  std::optional<double> importacion_s;  // the import's wall time, kept beside the repository
  // When the import time comes from an earlier run: the UTC date it was measured. A
  // figure taken once, maybe under another load, is shown as such and judges nothing.
  std::optional<std::string> importacion_guardada;
};

// The modification time of `p` as "YYYY-MM-DD HH:MM UTC"; "?" when it cannot be read.
std::string fecha_de(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "?";
  std::tm t{};
  const std::time_t s = st.st_mtime;
  if (!::gmtime_r(&s, &t)) return "?";
  char buf[32];
  return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &t) ? std::string(buf) : std::string("?");
}

void fallar(const std::string& que) { throw std::runtime_error(que); }

// The git history and its import, generated once per parameter set and reused.
Repo preparar(const Config& c, std::size_t archivos) {
  const fs::path base = c.dir / fmt::format("n{}-v{}-s{}", archivos, c.versiones, c.semilla);
  Repo r{archivos, base / "proyecto", std::nullopt, std::nullopt};
  if (fs::exists(base / "listo")) {
    double s = 0;
    if (std::ifstream f(base / "importacion"); f >> s) {
      r.importacion_s = s;
      r.importacion_guardada = fecha_de(base / "importacion");
    }
    return r;
  }
  // An unfinished folder is emptied of what this tool wrote there and generated again; one
  // holding anything else is refused. Each name written in it is recorded first, the cold
  // copy's too (made in every run, a finished folder's included).
  auto mio = kardo_tool::claim_folder(base, "historia-bench");
  if (!mio) fallar(mio.error());
  for (const char* nombre : {"proyecto", "proyecto.fast-import", "clave", "importacion", "listo", "frio"}) {
    if (auto anotado = mio->will_write(nombre); !anotado) fallar(anotado.error());
  }
  std::cerr << fmt::format("historia-bench: generando {} archivos x {} versiones en {}\n", archivos, c.versiones,
                           base.string());
  Pedido p;
  p.archivos = archivos;
  p.versiones = c.versiones;
  p.semilla = c.semilla;
  if (auto g = generar_git(r.proyecto, p); !g) fallar(g.error());
  std::ofstream(base / "clave") << "banco\n";
  fs::permissions(base / "clave", fs::perms::owner_read | fs::perms::owner_write);
  const std::string corla = (r.proyecto / ".corla").string(), clave = (base / "clave").string();
  corla_fixture::Sesion s;
  std::ostringstream nada, err;
  const std::vector<std::string> init{"init", "--repo", corla, "--passphrase-file", clave, "--time", "1700000000"};
  if (corla_fixture::ejecutar(s, init, nada, err) != 0) fallar("corla-fixture init: " + err.str());
  const auto t = std::chrono::steady_clock::now();
  // The generated project holds only git's folder: the import fills its working copy.
  const std::vector<std::string> imp{"import-git", "--repo", corla, "--work", r.proyecto.string(),
                                     "--git", r.proyecto.string(), "--passphrase-file", clave};
  if (corla_fixture::ejecutar(s, imp, nada, err) != 0) fallar("corla-fixture import-git: " + err.str());
  r.importacion_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  std::cerr << fmt::format("historia-bench: importado en {:.1f} s\n", *r.importacion_s);
  std::ofstream(base / "importacion") << *r.importacion_s << "\n";
  std::ofstream(base / "listo") << "ok\n";
  return r;
}

// A fresh copy of the imported repository with an empty definition cache and no reading
// cache: the state of a project opened for the first time. The working files are not copied (the open reads
// only the repository); an empty ".git" directory marks the project root. The copy is
// written back to disk before it is opened, so the open's own syncs do not pay for it.
fs::path copia_fria(const Repo& r) {
  const fs::path copia = r.proyecto.parent_path() / "frio";
  fs::remove_all(copia);
  fs::create_directories(copia / ".git");
  fs::copy(r.proyecto / ".corla", copia / ".corla", fs::copy_options::recursive);
  fs::remove_all(ovido_corla::ruta_cache(copia / ".corla").parent_path());
  if (auto v = vaciar_cache(copia / ".corla"); !v) fallar(v.error());
  const int fd = ::open(copia.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) fallar("syncfs: " + copia.string());
  ::close(fd);
  return copia;
}

// ---- measuring ----

struct Fila {
  Medida m;
  std::optional<Apertura> a;  // none for git
  std::uint64_t parseos = 0;
};

Fila abrir_en_hijo(const fs::path& yo, const fs::path& proyecto, unsigned cpus) {
  const auto antes = listas_en_cache(proyecto / ".corla");
  if (!antes) fallar(antes.error());
  auto m = medir(yo, {yo.string(), "abrir", proyecto.string()}, cpus, true);
  if (!m) fallar(m.error());
  auto a = de_linea(m->salida);
  if (!a) fallar(a.error());
  const auto despues = listas_en_cache(proyecto / ".corla");
  if (!despues) fallar(despues.error());
  return {*m, *a, *despues - *antes};
}

Fila git_log(const fs::path& yo, const Repo& r, unsigned cpus) {
  auto m = medir(yo, {"git", "-C", r.proyecto.string(), "log", "--first-parent", "-300", "--name-status", "--no-renames"},
                 cpus, false);
  if (!m) fallar(m.error());
  return {*m, std::nullopt, 0};
}

// The go-between's own cost: the floor under every figure of the table.
Fila piso(const fs::path& yo, unsigned cpus) {
  auto m = medir(yo, {"true"}, cpus, false);
  if (!m) fallar(m.error());
  return {*m, std::nullopt, 0};
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The per-field median of repeated runs (phases and counts of the middle run by wall time).
Fila resumir(const std::vector<Fila>& fs_) {
  std::vector<double> pared, cpu, rss;
  for (const auto& f : fs_) {
    pared.push_back(f.m.pared_ms);
    cpu.push_back(f.m.cpu_ms);
    rss.push_back(static_cast<double>(f.m.rss_max_kb));
  }
  std::vector<Fila> orden = fs_;
  std::sort(orden.begin(), orden.end(), [](const Fila& a, const Fila& b) { return a.m.pared_ms < b.m.pared_ms; });
  Fila r = orden[orden.size() / 2];
  r.m.pared_ms = mediana(pared);
  r.m.cpu_ms = mediana(cpu);
  r.m.rss_max_kb = static_cast<long>(mediana(rss));
  if (r.a) {
    std::vector<double> ra, pa, in;
    for (const auto& f : fs_) {
      ra.push_back(f.a->raiz_ms);
      pa.push_back(f.a->paseo_ms);
      in.push_back(f.a->ingesta_ms);
    }
    r.a->raiz_ms = mediana(ra);
    r.a->paseo_ms = mediana(pa);
    r.a->ingesta_ms = mediana(in);
  }
  return r;
}

// One new version on top of the copy's tip: the working copy with one source file
// changed, versioned into the copy's repository. The next open compares that version
// alone and takes the others from the reading it kept.
void versionar_uno(const Repo& r, const fs::path& copia) {
  const fs::path trabajo = copia / "trabajo";
  fs::remove_all(trabajo);
  fs::create_directories(trabajo);
  for (const auto& e : fs::directory_iterator(r.proyecto))
    if (e.path().filename() != ".git" && e.path().filename() != ".corla")
      fs::copy(e.path(), trabajo / e.path().filename(), fs::copy_options::recursive);
  std::vector<fs::path> fuentes;
  for (const auto& e : fs::recursive_directory_iterator(trabajo))
    if (e.is_regular_file() && e.path().extension() == ".rs") fuentes.push_back(e.path());
  if (fuentes.empty()) fallar("sin archivos .rs que cambiar en " + trabajo.string());
  std::sort(fuentes.begin(), fuentes.end());
  std::ofstream(fuentes.front(), std::ios::app) << "\npub fn banco_nueva() -> u32 { 1 }\n";
  corla_fixture::Sesion s;
  std::ostringstream nada, err;
  const std::vector<std::string> commit{"commit", "--repo", (copia / ".corla").string(), "--work", trabajo.string(),
                                        "--passphrase-file", (r.proyecto.parent_path() / "clave").string(),
                                        "-m", "banco: una versión más"};
  if (corla_fixture::ejecutar(s, commit, nada, err) != 0) fallar("corla-fixture commit: " + err.str());
  fs::remove_all(trabajo);
}

struct Caso {
  Fila frio, caliente, nueva, git;
};

// ---- the report ----

std::string fila_texto(std::size_t archivos, unsigned cpus, const char* caso, const Fila& f) {
  std::string s = fmt::format("| {:>8} | {:>5} | {:<8} | {:>9.1f} | {:>8.1f} | {:>7.1f} |",
                              archivos == 0 ? std::string("-") : std::to_string(archivos), cpus_texto(cpus),
                              caso, f.m.pared_ms, f.m.cpu_ms, static_cast<double>(f.m.rss_max_kb) / 1024.0);
  if (f.a)
    s += fmt::format(" {:>7} | {:>8.1f} | {:>8.1f} | {:>8.1f} | {:>7} |", f.parseos, f.a->raiz_ms, f.a->paseo_ms,
                     f.a->ingesta_ms, f.a->eventos);
  else
    s += fmt::format(" {:>7} | {:>8} | {:>8} | {:>8} | {:>7} |", "-", "-", "-", "-", "-");
  return s;
}

// The machine's load average: figures taken on a busy machine read high.
std::string carga() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return f ? a + " " + b + " " + c : "?";
}

int correr_banco(const Config& c) {
  const fs::path yo = fs::read_symlink("/proc/self/exe");
  const std::string carga_antes = carga();
  std::map<std::pair<std::size_t, unsigned>, Caso> casos;
  std::map<std::size_t, Repo> importaciones;
  for (std::size_t n : c.archivos) {
    const Repo r = preparar(c, n);
    importaciones[n] = r;
    for (unsigned cpus : c.cpus) {
      std::vector<Fila> frio, caliente, nueva, git;
      for (std::size_t k = 0; k < c.repeticiones; ++k) {
        const fs::path p = copia_fria(r);
        frio.push_back(abrir_en_hijo(yo, p, cpus));
        caliente.push_back(abrir_en_hijo(yo, p, cpus));
        versionar_uno(r, p);
        nueva.push_back(abrir_en_hijo(yo, p, cpus));
        git.push_back(git_log(yo, r, cpus));
        std::cerr << fmt::format("historia-bench: {} archivos, cpus {}, vuelta {}: frío {:.0f} ms, caliente {:.0f} ms, "
                                 "nueva {:.0f} ms, git {:.0f} ms\n",
                                 n, cpus_texto(cpus), k + 1, frio.back().m.pared_ms, caliente.back().m.pared_ms,
                                 nueva.back().m.pared_ms, git.back().m.pared_ms);
      }
      casos[{n, cpus}] = {resumir(frio), resumir(caliente), resumir(nueva), resumir(git)};
    }
  }
  std::map<unsigned, Fila> pisos;
  for (unsigned cpus : c.cpus) {
    std::vector<Fila> v;
    for (std::size_t k = 0; k < c.repeticiones; ++k) v.push_back(piso(yo, cpus));
    pisos[cpus] = resumir(v);
  }

  std::cout << fmt::format("historia-bench: {} versiones, mediana de {} vuelta(s); pared = proceso hijo entero, "
                           "parseos = listas nuevas en la caché de definiciones; «nueva» = tras una versión más con un archivo "
                           "cambiado; la fila «true» es el piso de la medida\n"
                           "carga de la máquina (1/5/15 min): {} al empezar, {} al terminar; {} cpus en línea\n\n",
                           c.versiones, c.repeticiones, carga_antes, carga(), std::thread::hardware_concurrency());
  std::cout << "| archivos |  cpus | caso     |  pared ms |   cpu ms |  rss MB | parseos |  raíz ms | paseo ms | "
               "ingesta ms | eventos |\n"
               "|---------:|------:|----------|----------:|---------:|--------:|--------:|---------:|---------:|"
               "---------:|--------:|\n";
  for (const auto& [k, cs] : casos) {
    std::cout << fila_texto(k.first, k.second, "frío", cs.frio) << "\n";
    std::cout << fila_texto(k.first, k.second, "caliente", cs.caliente) << "\n";
    std::cout << fila_texto(k.first, k.second, "nueva", cs.nueva) << "\n";
    std::cout << fila_texto(k.first, k.second, "git log", cs.git) << "\n";
  }
  for (const auto& [cpus, f] : pisos) std::cout << fila_texto(0, cpus, "true", f) << "\n";

  // Targets: the 2,000-file repository warm, cold and imported; the 8,000-file one warm.
  bool todo_bien = true;
  std::cout << "\n| objetivo                                     |  cpus |    medido |    límite | resultado |\n"
               "|----------------------------------------------|------:|----------:|----------:|-----------|\n";
  // An opening takes tens of milliseconds: one sample says little on a shared machine,
  // so its targets are judged on the median of at least three repetitions.
  auto objetivo = [&](const std::string& que, const std::string& cpus, double medido, double limite,
                      const char* unidad, bool una_medida = false) {
    const bool juzga = una_medida || c.repeticiones >= 3;
    const bool ok = medido <= limite;
    if (juzga) todo_bien = todo_bien && ok;
    std::cout << fmt::format("| {:<44} | {:>5} | {:>7.2f}{:<2} | {:>7.2f}{:<2} | {:<9} |\n", que, cpus, medido,
                             unidad, limite, unidad, !juzga ? "(< 3 vueltas)" : ok ? "pasa" : "FALLA");
  };
  bool alguno = false;
  for (const auto& [k, cs] : casos) {
    const std::string cpus = cpus_texto(k.second);
    if (k.first == 2000) {
      alguno = true;
      objetivo("2000 archivos: apertura caliente <= 1 s", cpus, cs.caliente.m.pared_ms / 1000, 1.0, " s");
      objetivo("2000 archivos: apertura caliente <= 3x git log", cpus, cs.caliente.m.pared_ms / cs.git.m.pared_ms,
               3.0, " x");
      if (k.second == 2) objetivo("2000 archivos: apertura fría <= 3 s", cpus, cs.frio.m.pared_ms / 1000, 3.0, " s");
    }
    if (k.first == 8000) {
      alguno = true;
      objetivo("8000 archivos: apertura caliente <= 1,5 s", cpus, cs.caliente.m.pared_ms / 1000, 1.5, " s");
    }
  }
  // Only an import measured by this run is judged; one kept from an earlier run is shown
  // with its date (remove the repository's folder under --dir to measure it again).
  if (auto it = importaciones.find(2000);
      it != importaciones.end() && it->second.importacion_s && !it->second.importacion_guardada)
    objetivo(fmt::format("2000 archivos: importación de {} versiones <= 60 s", c.versiones), "-",
             *it->second.importacion_s, 60.0, " s", true);
  for (const auto& [n, r] : importaciones) {
    if (!r.importacion_s) continue;
    std::cout << fmt::format("importación de {} archivos x {} versiones: {:.1f} s", n, c.versiones, *r.importacion_s);
    if (r.importacion_guardada)
      std::cout << fmt::format(" (guardada, medida el {} en una vuelta anterior: sin veredicto)",
                               *r.importacion_guardada);
    std::cout << "\n";
  }
  if (!alguno) std::cout << "(sin los repositorios de 2000 u 8000 archivos)\n";
  for (const auto& [k, cs] : casos)
    for (const Fila* f : {&cs.frio, &cs.caliente})
      if (f->a && (f->a->fuente != "corla" || f->a->eventos != std::min<std::size_t>(300, c.versiones)))
        std::cout << fmt::format("aviso: {} archivos, cpus {}: {} eventos de la fuente {}\n", k.first,
                                 cpus_texto(k.second), f->a->eventos, f->a->fuente);
  return todo_bien ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "medir") return servir_medida({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "abrir") {
      if (args.size() != 2) throw Uso{"abrir lleva 1 argumento"};
      auto a = abrir(args[1]);
      if (!a) {
        std::cerr << "historia-bench: " << a.error() << "\n";
        return 3;
      }
      std::cout << linea(*a);
      return 0;
    }
    return correr_banco(leer_config(args));
  } catch (const Uso& u) {
    std::cerr << "historia-bench: " << u.que
              << "\nuso: historia-bench [--dir D] [--archivos 300,2000,8000] [--versiones 320] "
                 "[--repeticiones 3] [--cores 0,2] [--semilla 1]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "historia-bench: " << e.what() << "\n";
    return 3;
  }
}
