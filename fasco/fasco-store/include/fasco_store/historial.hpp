#pragma once
// The change-batch history file "tandas.log": an append-only sequence of records, each a
// u32 little-endian body length (1 to TOPE_CUERPO) and a body holding one `Entrada` in
// the compact record encoding. No header, no trailer, no padding.
//
// Readers and writers of one file serialise through an advisory lock (flock) on it: the
// writer holds it exclusively for one append; the reader waits a bounded time for a
// shared one (reading without it when another process keeps the file locked) and takes
// it exclusively only to cut a torn tail.
//
// Section index:
//   Entrada, decodificar_entrada  - one record
//   Averia                        - damage the reader found and left in place
//   ColaSinCortar                 - a torn tail the reader could not cut
//   Historial                     - the file in memory: abrir, agregar, queries
//   nota_de_lectura, truncar      - helpers for callers of the reader

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fasco_core/tanda.hpp"
#include "format/codec.hpp"

namespace fasco_store {

// Largest body a record may carry (64 MiB).
inline constexpr std::uint32_t TOPE_CUERPO = 0x4000000;

struct Entrada {
  std::string id;            // the entry's identifier, as given to `agregar`
  std::uint64_t numero = 0;  // entries that preceded it when appended (not verified on read)
  fasco_core::Tanda tanda;

  bool operator==(const Entrada&) const = default;
};

void encode(codec::Writer& w, const Entrada& e);
codec::Status decode(codec::Reader& r, Entrada& e);

// Decodes one entry from a complete body; bytes after the entry are ignored.
std::expected<Entrada, codec::Error> decodificar_entrada(codec::ByteView cuerpo);

// A malformed record with other non-zero data after it. Cutting there would destroy
// whatever batches follow, so the reader stops, keeps the records before it and leaves
// the file byte for byte as it was.
struct Averia {
  std::uint64_t posicion = 0;  // offset of the malformed record (= bytes of good records)
  std::uint64_t bytes = 0;     // bytes from there to the end of the file, left unread
  std::string motivo;          // what was wrong, e.g. "longitud 0"

  bool operator==(const Averia&) const = default;
};

// A torn tail that could not be cut (read-only file or directory, a lock another process
// keeps, a file that grew meanwhile, a copy that could not be written). The file is left
// as it was; the records before the tail are read.
struct ColaSinCortar {
  std::uint64_t posicion = 0;  // where the tail starts (= bytes of good records)
  std::uint64_t bytes = 0;     // its length
  std::string motivo;          // why it was not cut, e.g. "no pude abrirlo para escribir: ..."

  bool operator==(const ColaSinCortar&) const = default;
};

// Whether an append takes an id that a record of the file already carries.
enum class IdRepetido { admitir, rechazar };

// How long the reader waits for a lock another process holds on the file.
inline constexpr std::chrono::milliseconds ESPERA_CERROJO{1000};

// The history as loaded; owned by the caller. Not thread-safe: one thread at a time per
// value. Several values (in one or many processes) may share a file: the lock keeps each
// record whole, and an append first reads, under the lock, the records others appended
// since this value last saw the file, so `numero` is always the record's position.
struct Historial {
  std::filesystem::path ruta;
  std::vector<Entrada> entradas;  // file order
  std::uint64_t recortados = 0;   // bytes of a torn tail cut off while opening
  std::filesystem::path copia_recorte;  // where those bytes were copied first (empty: none)
  std::optional<Averia> averia;   // set when damage stopped the reading (nothing was cut)
  std::optional<ColaSinCortar> sin_cortar;  // set when a torn tail had to stay
  std::uint64_t largo = 0;  // bytes of the file that `entradas` covers (its good records)

  // Loads the whole file as it was when opened (bytes appended meanwhile are not read).
  // Missing file: an empty history, nothing created. A torn tail (the file ends inside a
  // record that is not whole, or only zero bytes follow the last good record, or a bad
  // last record is followed by nothing but zeros), when no chain of well-formed records
  // runs from inside the last good record to the end of the file, is copied to a new
  // sibling "{ruta}.recorte-{unix seconds}" (synced), then cut off: `recortados` and
  // `copia_recorte` say so. When it cannot be cut, `sin_cortar` says why and the file is
  // untouched. Other damage sets `averia` and touches nothing. Waits at most `espera`
  // for another process's lock, to read and again to cut. A read error fails without
  // touching the file. Errors: "fasco-store: no pude abrir {ruta}: {os}" and
  // "fasco-store: no pude leer {ruta}: {os}" (also "...: no es un archivo regular" for a
  // FIFO, device or socket in its place, which is never read).
  static std::expected<Historial, std::string> abrir(const std::filesystem::path& ruta,
                                                     std::chrono::milliseconds espera = ESPERA_CERROJO);

  // Appends one record and forces it to stable storage; only then adds it to `entradas`.
  // Under the file's lock, records that another value appended since `largo` are read
  // and added first, so numero = the number of records before it in the file. Creates
  // missing parent directories and the file. If the write or the sync fails, the file is
  // cut back to its size before the append and `entradas` stays as it was. Refuses, with
  // nothing written: a file that shrank below `largo` or whose new records do not read
  // whole ("fasco-store: {ruta} cambió desde que lo leí: ...; no agrego la tanda {id}"),
  // texts that are not UTF-8 ("fasco-store: no pude serializar {id}:
  // ..."), a batch time past fasco_core::TS_MAXIMO ("fasco-store: la tanda {id} tiene la
  // hora {ts}, posterior a 9999-12-31 23:59:59 UTC (253402300799), que el calendario no
  // muestra"), a body over TOPE_CUERPO ("fasco-store: la tanda {id} pesa {n} bytes (tope
  // 67108864)"), and a history whose file holds damage (`averia`) or a torn tail left in
  // place (`sin_cortar`), behind which no reader would ever see the new record.
  std::expected<void, std::string> agregar(std::string id, fasco_core::Tanda tanda);
  // Appends the batches in order as `agregar` does each, with one write and one sync for
  // them all: all or nothing (any refusal above writes nothing; a failed write or sync
  // cuts the file back). For writers of many batches at once, such as test fixtures.
  // As `agregar`, for a record whose id (or any text of it) is made from its number:
  // `poner` gets the entry with `numero` set to the number the record takes, under the
  // file's lock and before it is encoded (once more when another writer appended since
  // the history was read), and may set its `id` and `tanda`, never `numero`. So writers
  // appending at once never make the same number-made id twice.
  // With `IdRepetido::rechazar`, an id some record of the file already carries (one another
  // writer appended meanwhile included, checked under the lock) is refused with nothing
  // written: "fasco-store: {ruta} ya tiene la tanda {id}; no agrego otra con el mismo id".
  // The viewer tells batches apart by their ids; files already holding repeats still read.
  std::expected<void, std::string> agregar_por_numero(const std::function<void(Entrada&)>& poner,
                                                      fasco_core::Tanda tanda,
                                                      IdRepetido repetido = IdRepetido::admitir);
  std::expected<void, std::string> agregar_lote(std::vector<std::pair<std::string, fasco_core::Tanda>> lote);

  // Whether some entry's id equals `id` byte for byte.
  bool contiene(std::string_view id) const;

  // Key "ruta::simbolo" of every touched symbol -> the entries that touched it, in file
  // order (twice if a batch lists it twice). Pointers into `entradas`: valid until the
  // history is changed or destroyed.
  std::map<std::string, std::vector<const Entrada*>> por_simbolo() const;

  // Size of the file at `ruta` now; 0 when it cannot be read (e.g. absent).
  std::uint64_t bytes_en_disco() const;
};

// What a caller showing the history's provenance appends after the file path: empty,
// " — {n} bytes de una escritura cortada, ya recortados (copia en {copia})", for a torn
// tail left in place " — {n} bytes de una escritura cortada en el byte {p} que no pude
// recortar ({motivo}); el archivo queda intacto", or, for damage left in place,
// " — registro dañado en el byte {p} ({motivo}): {n} bytes sin leer, el archivo queda intacto".
std::string nota_de_lectura(const Historial& h);
// The same note with the copy's path written as `ruta` gives it back (a caller joining the
// note with words of its own isolates a path written right to left there).
std::string nota_de_lectura(const Historial& h, const std::function<std::string(const std::filesystem::path&)>& ruta);

// Cuts the existing file at `ruta` to `largo` bytes and syncs it; never creates it.
// Error: "fasco-store: no pude truncar {ruta}: {os}".
std::expected<void, std::string> truncar(const std::filesystem::path& ruta, std::uint64_t largo);

}  // namespace fasco_store
