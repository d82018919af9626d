#pragma once
// The history bridge: the one way the viewer gets a project's history. From any path
// inside a working copy it finds the project root, chooses the source (the structural
// repository ".corla" or the change-batch history "tandas.log") and returns the history
// model's events with a one-line account of where they came from.
// Errors are single human-readable texts; nothing partial comes back with an error.
// Threads: every call runs synchronously on the caller's thread and keeps no state, so
// calls may run on any thread, one project after another or side by side.
//
// Section index:
//   fuentes, HistoriaLeida       - source selector values and the result record
//   raiz_del_repo                - project root
//   eventos_de                   - source choice (the main entry)
//   por_corla, de_lectura, por_fasco - one source each
//   eventos_del_historial        - batches to events

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fasco_store/historial.hpp"
#include "ovido_core/evento.hpp"
#include "ovido_f0/fuente_corla.hpp"

namespace ovido_f0::puente {

// Source selector of `eventos_de`; every value other than 0 and 1 means the repository.
inline constexpr std::uint8_t FUENTE_AUTOMATICA = 0;
inline constexpr std::uint8_t FUENTE_TANDAS = 1;
inline constexpr std::uint8_t FUENTE_REPO = 2;

// Versions of the first-parent chain the repository side turns into events at most.
inline constexpr std::uint64_t LIMITE_VERSIONES = 300;

// A history as read; owned by the caller.
struct HistoriaLeida {
  std::vector<ovido_core::evento::Evento> eventos;  // repository: oldest first; batches: file order
  std::string detalle;                              // one line: where the events came from
  std::string_view fuente;                          // "corla" or "fasco" (static text)
};

// The nearest directory at or above `ruta` holding an entry ".git" (directory, plain file
// or a link that resolves) or a directory ".corla/repo" (a project kept in a structural
// repository, maybe nested in another project). `ruta` is first made absolute and canonical; when that fails
// (it does not exist) the walk runs over its absolute form with the links of the part
// that exists resolved and the rest normalised lexically.
// Error: "ovido: no encontré la raíz del repo desde {ruta} (falta un .git arriba)", with
// `ruta` as the caller gave it; a directory of the walk that cannot be searched (no
// permission, a loop of links on the way to it) stops it with "ovido: no pude mirar
// dentro de {dir} buscando la raíz del repo: {os}" rather than passing over it to an
// enclosing project.
std::expected<std::filesystem::path, std::string> raiz_del_repo(const std::filesystem::path& ruta);

// The history of the project at `raiz`. `fuente` 0: the repository when `corla` finds one
// with versions (its errors are returned, no fallback), else the batch history; when the
// repository is there but cannot be opened, the batch history is read and " — no pude abrir
// el repo corla {dir}: {motivo_breve}" is appended to the detail line, unless that history
// holds no batch (or cannot be read): then the failure is the error, "no pude abrir el repo
// corla {dir}: {motivo_breve}" (plus " — " and the history's own error), never an empty
// history. When another process keeps it open beyond the reader's wait (Ocupado),
// whatever `fuente` other than 1: "el repo corla {corla} sigue abierto por otro proceso;
// probá de nuevo cuando lo cierre" (the engine's lock text is left out). 1: the batch
// history only. Others: the repository only,
// failing with "no hay repo corla con versiones desde {raiz} (creálo con `corla init` y
// versioná)" (plus the same " — no pude abrir …" when it could not be opened).
std::expected<HistoriaLeida, std::string> eventos_de(const std::filesystem::path& raiz, std::uint8_t fuente,
                                                     const FuenteCorla& corla = corla_por_defecto());

// Why a repository could not be opened, as a short line in the user's language, from the
// reader's error text (`Sondeo::motivo`): a folder without its database ("no tiene base de
// datos"), damaged data, a damaged settings file, a format version older or newer than the
// engine's (only when the file names one), a database held open elsewhere; any other text
// is kept after "falla del motor: ".
std::string motivo_breve(std::string_view motivo);

// The newest LIMITE_VERSIONES versions of the repository at `dir_corla` (a ".corla"
// directory). Detail: the directory, plus " — " and the reader's confession when older
// versions were left out, plus " — " and its note when files over its size cap were
// read without definitions. Source "corla". Errors: the reader's texts, unchanged.
std::expected<HistoriaLeida, std::string> por_corla(std::filesystem::path dir_corla,
                                                    const FuenteCorla& corla = corla_por_defecto());
// The same history from a reading already made (`FuenteCorla::eventos` or `buscar`).
std::expected<HistoriaLeida, std::string> de_lectura(std::expected<LecturaCorla, std::string> l);

// The batch history of `raiz`. Detail: the history file path, plus the reader's note
// (fasco_store::nota_de_lectura): " — {n} bytes de una escritura cortada, ya recortados
// (copia en {copia})" after a torn tail was cut, or the note of a tail that could not be
// cut or of damage left in place (the good entries are returned with them); the file's
// path and the copy's are isolated (ovido_core::bidi::aislar). Source
// "fasco". A missing file is an empty history. Errors: the history reader's texts.
std::expected<HistoriaLeida, std::string> por_fasco(const std::filesystem::path& raiz);

// One reading of the batch history file.
struct LecturaTandas {
  std::vector<ovido_core::evento::Evento> eventos;  // one per entry, file order
  std::filesystem::path ruta;                       // fasco_store::ruta_por_defecto(raiz)
  std::uint64_t recortados = 0;                     // bytes of a torn tail cut while reading
  std::filesystem::path copia_recorte;              // where those bytes were copied first
  std::optional<fasco_store::Averia> averia;        // damage that stopped the reading, left on disk
  std::optional<fasco_store::ColaSinCortar> sin_cortar;  // a torn tail that could not be cut
};

// Opens the batch history of `raiz` (which may cut a torn tail off the file) and maps each
// entry to an event: id, author, the batch's human line, its touched symbols unchanged, the
// entry's number as ordinal and the batch time. Errors: the history reader's texts.
std::expected<LecturaTandas, std::string> eventos_del_historial(const std::filesystem::path& raiz);

}  // namespace ovido_f0::puente
