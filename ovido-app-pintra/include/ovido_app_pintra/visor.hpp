#pragma once
// The application: first model, the update applied for every message, and the key map.
// All of it runs on the UI thread. Until the UI runtime is linked in, `Handle` is the
// one service of the runtime handle the viewer uses: starting a background job.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}

namespace ovido_app_pintra {

// Runs a job off the UI thread and delivers its message back through update. Empty:
// jobs are not started (headless use that does not want them).
struct Handle {
  Handle() = default;
  Handle(std::function<void(std::function<Msg()>)> s) : spawn(std::move(s)) {}  // NOLINT: implicit

  std::function<void(std::function<Msg()>)> spawn;
  // Delivers a message through update from any thread (a job telling how it goes) and
  // returns at once; empty: such messages are dropped.
  std::function<void(Msg)> avisar;
  // Requested when the program closes: a running job gives up the waits it can.
  std::stop_token parar;
};

// How long the start waits for a quick history: one read by then is in the first frame,
// with no flash of the waiting line before it; a slower one is shown when it comes.
inline constexpr std::chrono::milliseconds kEsperaInicial{150};

inline constexpr std::string_view kTitulo = "ovido — el quenzo del proyecto";
// The smallest window every screen lays out in: both side drawers open beside a canvas,
// the toolbar's buttons and the footer's right group whole. Below it (a window manager
// may ignore the hint) the view keeps this size and the window shows its top-left part.
inline constexpr std::uint32_t kAnchoMinimo = 800, kAltoMinimo = 500;

struct Visor {
  // The model of the current directory with the options of `args` (without the
  // program's name) replayed.
  static Modelo init(const Handle& h, const std::vector<std::string>& args);
  // The same with the directory given: an error reading it gives `Modelo::con_error`.
  static Modelo init_en(const std::expected<std::filesystem::path, std::string>& cwd,
                        const std::vector<std::string>& args, const Handle& h);
  // The first model without waiting long for the history: `h.spawn` starts the job that
  // reads it (apertura::trabajo); a history read within kEsperaInicial is the first model
  // at once, as `init` gives it; otherwise a stand-in for the current directory's project
  // (Proyecto::por_abrir), replaced when the job's msg::Leido reaches update, with the
  // options of `args` replayed then. When `h.spawn` is empty, or the directory cannot be
  // read, the same as `init`.
  static Modelo iniciar(const Handle& h, const std::vector<std::string>& args);
  static Modelo iniciar_en(const std::expected<std::filesystem::path, std::string>& cwd,
                           const std::vector<std::string>& args, const Handle& h);
  // Applies one message and brings the caches up to date. Never fails. `msg::Abierto`
  // reads the chosen project through `h.spawn` as `iniciar` does (at once without it).
  static Modelo update(Modelo m, Msg msg, const Handle& h);
  // At most one message per key event; reads no model field.
  static std::optional<Msg> on_key(const Modelo& m, const Tecla& t);
  // The window's view tree: toolbar, header, body (left panel, canvas, right panel) and
  // footer, plus the layout-options overlay as a last child when one is open. Pure.
  static pintra_compositor::View<Msg> view(const Modelo& m);
  // No view drawn above the main one: the layout overlay is part of `view`.
  static std::optional<pintra_compositor::View<Msg>> view_overlay(const Modelo& m);
};

// Replays the command-line options in their fixed order; the error of --lens, --range or
// --in stops the replay.
std::pair<Modelo, std::optional<std::string>> pre_navegar(Modelo m, const std::vector<std::string>& args,
                                                         const Handle& h);

// `pre_navegar` with its error kept as the model's.
Modelo con_opciones(Modelo m, const std::vector<std::string>& args, const Handle& h);

// Starts reading another project at `ruta` through `h.spawn` (which must be set) and
// notes the open in `m.aperturas`; its msg::Leido adds the project.
void abrir_aparte(Modelo& m, const std::filesystem::path& ruta, const Handle& h);

// The folder-chooser job of `Msg::AbrirOtro`: start folder from the project path (the
// current directory when it is empty, else "/"), then the chooser. Blocks; any thread. A
// stop on `parar` (the program closing) closes the chooser and answers no folder.
Msg trabajo_abrir_otro(std::filesystem::path ruta, std::stop_token parar = {});

// Pan and zoom that frame the graph's design space in a canvas of the given size.
void encuadrar(Modelo& m, std::size_t filas);

}  // namespace ovido_app_pintra
