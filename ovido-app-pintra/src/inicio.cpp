// Start-up: the first project and the replay of the command-line options.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "ovido_app_pintra/apertura.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/visor.hpp"

namespace ovido_app_pintra {
namespace {

// The value after the first occurrence of `opcion`; none when absent or last.
std::optional<std::string> valor(const std::vector<std::string>& args, std::string_view opcion) {
  // The value is taken as it stands, even when it looks like an option: "--find --grep" searches
  // for "--grep".
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == opcion) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool presente(const std::vector<std::string>& args, std::string_view opcion) {
  return std::find(args.begin(), args.end(), opcion) != args.end();
}

// A signed 32-bit decimal with an optional sign; a lone sign is not a number.
std::optional<std::int32_t> entero(const std::string& s) {
  std::string_view t = s;
  bool negativo = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negativo = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars accepts a minus sign itself, so without this check "--5" would be read as -5,
  // negated and returned as 5.
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  if (negativo) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// n - 1 for options counted from 1: computed in 64 bits and saturated to 32.
std::int32_t menos_uno(std::int32_t n) {
  const std::int64_t v = static_cast<std::int64_t>(n) - 1;
  return static_cast<std::int32_t>(std::max<std::int64_t>(v, std::numeric_limits<std::int32_t>::min()));
}

// Width a side panel takes at start (before any frame): drawer + rail, the rail alone,
// or nothing for a hidden panel.
float ancho_panel(const RagSidebarState& s) {
  if (s.abierto) return s.ancho + 40.0f;
  if (s.autoesconde && !s.asomado) return 0.0f;
  return 40.0f;
}

}  // namespace

namespace {

// Notes an open in the model; its id.
std::uint64_t anotar(Modelo& m, const std::filesystem::path& ruta, std::optional<std::vector<std::string>> opciones) {
  // The id ties the entry to its job: apertura::trabajo puts the same one on its Avance and Leido
  // messages. opciones holds the command line only for the open made at start.
  const std::uint64_t id = m.proxima_apertura++;
  m.aperturas.push_back(Apertura{id, apertura::texto_abriendo(proyecto::nombre_de(ruta)), std::move(opciones)});
  return id;
}

// The first reading's answer: taken by the start when it came within its short wait,
// left to update otherwise.
struct Ranura {
  // Guards respuesta and soltada, so that the job and the start agree on which of them delivers
  // the answer.
  std::mutex mutex;
  std::condition_variable lista;
  std::optional<Msg> respuesta;
  bool soltada = false;  // the start stopped waiting
};

}  // namespace

// The open is noted before the job is spawned, so its entry exists before a message with its id
// can arrive. The job holds copies and does not depend on h or ruta staying alive.
void abrir_aparte(Modelo& m, const std::filesystem::path& ruta, const Handle& h) {
  const std::uint64_t id = anotar(m, ruta, std::nullopt);
  h.spawn([id, ruta, avisar = h.avisar, parar = h.parar]() mutable {
    return apertura::trabajo(id, std::move(ruta), std::move(avisar), std::move(parar));
  });
}

// Options apply in the order of this code, not in that of the command line. The first error
// returns at once with the model as the earlier options left it; a --page or --cursor that is not
// a number is ignored.
std::pair<Modelo, std::optional<std::string>> pre_navegar(Modelo m, const std::vector<std::string>& args,
                                                         const Handle& h) {
  using Par = std::pair<Modelo, std::optional<std::string>>;
  if (auto v = valor(args, "--lens")) {
    std::uint8_t l = 0;
    if (*v == "estructura") l = 0;
    else if (*v == "cambio") l = 1;
    else if (*v == "salud") l = 2;
    else return Par{std::move(m), fmt::format("--lens {}: no es una lente", textos::aislar(*v))};
    m = Visor::update(std::move(m), msg::Lente{l}, h);
  }
  if (auto v = valor(args, "--range")) {
    const auto corte = v->find("..");
    if (corte == std::string::npos) {
      return Par{std::move(m), fmt::format("--range {}: se escribe AAAA-MM-DD..AAAA-MM-DD", textos::aislar(*v))};
    }
    // The text is split at the first "..": in 2024-01-01..2024-01-31 corte is 10 and the second
    // date starts at 12.
    auto sel = m.grafo().tiempo.rango_fechas(std::string_view(*v).substr(0, corte),
                                             std::string_view(*v).substr(corte + 2));
    if (!sel) return Par{std::move(m), fmt::format("--range: {}", sel.error())};
    // The window is written straight into the focus, without a message through update, so the page
    // is reset and the cards are refreshed here by hand.
    auto& p = m.pm();
    p.foco.ventana = Ventana::de_tandas(std::move(*sel));
    p.foco.pagina = 0;
    m.refrescar_tandas();
  }
  if (auto clave = valor(args, "--in")) {
    std::optional<Nivel> nivel;
    if (auto nv = valor(args, "--level")) {
      // --level counts only when the key exists at that level. Otherwise the loop below tries the
      // levels from 0 up and the first one holding the key wins.
      if (auto n = ovido_core::nivel::desde(*nv); n && m.grafo().nodo(*n, *clave)) nivel = n;
    }
    for (int i = 0; !nivel && i < ovido_core::nivel::kNiveles; ++i) {
      if (m.grafo().nodo(static_cast<Nivel>(i), *clave)) nivel = static_cast<Nivel>(i);
    }
    if (!nivel) return Par{std::move(m), fmt::format("--in {}: no hay ningún nodo con esa clave", textos::aislar(*clave))};
    m = Visor::update(std::move(m), msg::Enfocar{*nivel, *clave}, h);
    // --page is read only together with --in, and counts from 1: 3 sends Pagina{2}.
    if (auto pg = valor(args, "--page")) {
      if (auto n = entero(*pg)) m = Visor::update(std::move(m), msg::Pagina{menos_uno(*n)}, h);
    }
  }
  if (auto v = valor(args, "--cursor")) {
    if (auto n = entero(*v)) {
      // --cursor 3 sends Cursor{0} and then Cursor{2}.
      m = Visor::update(std::move(m), msg::Cursor{0}, h);
      m = Visor::update(std::move(m), msg::Cursor{menos_uno(*n)}, h);
    }
  }
  if (presente(args, "--detail")) m = Visor::update(std::move(m), msg::Detalle{}, h);
  if (presente(args, "--tandas")) m = Visor::update(std::move(m), Msg::Der(RagSidebarMsg::ToothClicked(0)), h);
  if (presente(args, "--fold-tree")) {
    // Teeth of the left panel are numbered like the projects: mirar_proyecto opens tooth i for
    // project i.
    m = Visor::update(std::move(m), Msg::Izq(RagSidebarMsg::ToothClicked(m.activo)), h);
  }
  if (auto v = valor(args, "--find")) m.izq.busqueda = *v;
  if (auto v = valor(args, "--grep")) {
    // Set before the message, so update already runs with the new text. The text is also part of
    // FirmaTandas, so a changed one makes the next refrescar_tandas rebuild the cards.
    m.der.busqueda = *v;
    m = Visor::update(std::move(m), Msg::Der(RagSidebarMsg::ToothClicked(0)), h);
  }
  if (presente(args, "--by-level")) {
    m = Visor::update(std::move(m), msg::CambiarLienzo{}, h);
    m = Visor::update(std::move(m), msg::CambiarLienzo{}, h);
  }
  if (presente(args, "--graph")) {
    m = Visor::update(std::move(m), msg::CambiarLienzo{}, h);
    // No frame has measured the canvas yet, so its size is worked out from a width of 1280. With a
    // 264 wide left drawer open and the right panel at its rail: 1280 - 304 - 40 - 20 = 916.
    const float w = std::max(1280.0f - ancho_panel(m.izq) - ancho_panel(m.der) - 20.0f, 120.0f);
    m.visible_lienzo.escribir(w, 670.0f);
    encuadrar(m, textos::proyeccion(m).filas.size());
  }
  return Par{std::move(m), std::nullopt};
}

// A bad option does not stop the start: its message becomes the model's error and the model is
// still returned.
Modelo con_opciones(Modelo m, const std::vector<std::string>& args, const Handle& h) {
  auto [nuevo, error] = pre_navegar(std::move(m), args, h);
  if (error) nuevo.error = std::move(error);
  return std::move(nuevo);
}

// Opens the project on the calling thread and replays the options before returning. Without a
// folder the options are replayed on a model that carries the error.
Modelo Visor::init_en(const std::expected<std::filesystem::path, std::string>& cwd,
                      const std::vector<std::string>& args, const Handle& h) {
  return con_opciones(cwd ? Modelo::con_proyecto(Proyecto::abrir(*cwd)) : Modelo::con_error(cwd.error()), args, h);
}

// Starts on a placeholder project while a job reads the real one, and waits for it up to
// kEsperaInicial. A quick answer goes through update before the first model is returned; a late
// one comes back as the job's own message.
Modelo Visor::iniciar_en(const std::expected<std::filesystem::path, std::string>& cwd,
                         const std::vector<std::string>& args, const Handle& h) {
  if (!cwd || !h.spawn) return init_en(cwd, args, h);
  Modelo m = Modelo::con_proyecto(Proyecto::por_abrir(*cwd));
  const std::uint64_t id = anotar(m, *cwd, args);
  // Shared, because the start may return and leave the slot to a job that is still running.
  auto ranura = std::make_shared<Ranura>();
  h.spawn([id, ruta = *cwd, avisar = h.avisar, parar = h.parar, ranura]() mutable -> Msg {
    Msg r = apertura::trabajo(id, std::move(ruta), std::move(avisar), std::move(parar));
    std::lock_guard lock(ranura->mutex);
    // The answer is delivered once: as the job's result when the start has given up, otherwise
    // through the slot, with Nada as the result.
    if (ranura->soltada) return r;
    ranura->respuesta = std::move(r);
    ranura->lista.notify_all();
    return msg::Nada{};
  });
  std::unique_lock lock(ranura->mutex);
  if (!ranura->lista.wait_for(lock, kEsperaInicial, [&] { return ranura->respuesta.has_value(); })) {
    // wait_for returns with the mutex held, so the job cannot fill the slot between the timeout
    // and this flag. Without the flag a late answer would stay in the slot unread.
    ranura->soltada = true;
    return m;
  }
  Msg r = std::move(*ranura->respuesta);
  // Released before update, so the job can finish without waiting for the options to be replayed.
  lock.unlock();
  return Visor::update(std::move(m), std::move(r), h);
}

Modelo Visor::iniciar(const Handle& h, const std::vector<std::string>& args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return iniciar_en(std::unexpected(ec.message()), args, h);
  return iniciar_en(cwd, args, h);
}

// The counterpart of iniciar that waits for the whole reading, through init_en.
Modelo Visor::init(const Handle& h, const std::vector<std::string>& args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return init_en(std::unexpected(ec.message()), args, h);
  return init_en(cwd, args, h);
}

}  // namespace ovido_app_pintra
