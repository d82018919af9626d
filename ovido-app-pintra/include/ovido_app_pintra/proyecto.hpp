#pragma once
// One open project: where it lives, its events and the graph built from them, and where
// the user looks in it. The events and the graph never change after opening, so they are
// shared immutable values: copying a project (and the model) copies two pointers, never
// the history. A project is used on one thread at a time; its shared parts may be read
// from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovido_core/evento.hpp"
#include "ovido_core/grafo.hpp"
#include "ovido_core/proyeccion.hpp"

namespace ovido_f0::puente {
class FuenteCorla;
}

namespace ovido_app_pintra::proyecto {

using ovido_core::nivel::Nivel;

// What the batch cards look events up by, built once when the project is made.
struct IndiceEventos {
  std::vector<std::pair<std::uint64_t, std::size_t>> por_orden;  // (ordinal, index), sorted
  bool unicos = true;                                             // no ordinal repeats
  std::vector<std::string> buscables;  // per event: the cleaned description, lower-cased

  static IndiceEventos de(const std::vector<ovido_core::evento::Evento>& eventos);
  // The event index of a unique ordinal; none when absent.
  std::optional<std::size_t> indice_de(std::uint64_t orden) const;
};

struct Proyecto {
  std::string nombre;
  std::filesystem::path ruta;
  std::shared_ptr<const std::vector<ovido_core::evento::Evento>> eventos;
  std::shared_ptr<const ovido_core::grafo::GrafoRepo> grafo;
  std::shared_ptr<const IndiceEventos> indice;  // null only for a project not made by `nuevo`
  std::string origen;  // "por {} · {}", or empty
  std::optional<std::string> error;
  ovido_core::proyeccion::Foco foco;
  std::optional<std::size_t> cursor;
  std::set<std::pair<Nivel, std::string>> desplegados;
  std::pair<float, float> desplazado_arbol{0, 0};
  float desplazado_tandas = 0;
  bool raiz_abierta = true;
  // A stand-in shown while the history is read off the UI thread (see `por_abrir`).
  bool pendiente = false;

  // Feeds every event, in list order, into a new graph.
  static Proyecto nuevo(std::string nombre, std::filesystem::path ruta,
                        std::vector<ovido_core::evento::Evento> eventos, std::string origen);
  static Proyecto con_error(std::string nombre, std::filesystem::path ruta, std::string error);
  static Proyecto desde_eventos(std::vector<ovido_core::evento::Evento> eventos);
  // The stand-in for the project at `ruta` until its history is read: named after the
  // folder, no events, no error, `pendiente` set. Reads no file.
  static Proyecto por_abrir(const std::filesystem::path& ruta);
  // Never fails: a missing root, a bridge error or an empty history gives a project that
  // carries the error text. Reads files; any thread.
  static Proyecto abrir(const std::filesystem::path& ruta);

  // The two halves of `abrir`, measured apart by the benchmark: reading the history
  // (root and events), and building the project from what was read.
  struct Lectura {
    std::string nombre;
    std::filesystem::path ruta;
    std::optional<std::string> error;
    std::vector<ovido_core::evento::Evento> eventos;
    std::string fuente;
    std::string detalle;
  };
  static Lectura leer(const std::filesystem::path& ruta);
  // The same through another repository side (one with its own wait for a repository
  // another process holds open).
  static Lectura leer(const std::filesystem::path& ruta, const ovido_f0::puente::FuenteCorla& corla);
  static Proyecto desde_lectura(Lectura l);
};

// The last component of a path as text ("el proyecto" when there is none), on one line:
// invalid UTF-8 as U+FFFD, line breaks and other control characters escaped ("\n",
// "\u{1b}"; a backslash then doubled).
std::string nombre_de(const std::filesystem::path& ruta);

}  // namespace ovido_app_pintra::proyecto
