#pragma once
// What the history bridge needs of the structural repository (".corla"): whether a usable
// repository lies above a root, and the events of its newest versions. The bridge takes
// it as an interface so that the repository reader can be plugged in, or replaced by a
// fake in tests, without the bridge knowing how a repository is opened.
// Threads: implementations are called synchronously on the caller's thread and keep no
// state between calls; the default one is stateless and may be shared by any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ovido_core/evento.hpp"

namespace ovido_f0::puente {

// What a look for a repository upward from a project root found.
struct Sondeo {
  enum class Estado : std::uint8_t {
    SinRepo,       // no ".corla" directory above the root
    SinVersiones,  // a repository that opened and holds no version yet
    ConVersiones,  // a repository with at least one version: read it
    Inservible,    // ".corla/repo" is there but could not be opened or summarised
    Ocupado,       // another process kept ".corla/repo" open for longer than the reader waits
  };
  Estado estado = Estado::SinRepo;
  std::filesystem::path corla;  // the ".corla" directory found (empty for SinRepo)
  std::string motivo;           // Inservible, Ocupado: why, as one line (the store's error text)

  bool operator==(const Sondeo&) const = default;
};

// Where a repository reading came from.
struct ProcedenciaCorla {
  std::filesystem::path ruta;  // the ".corla" directory that was read
  std::uint64_t leidas = 0;    // versions read (entries of the chain kept)
  std::uint64_t total = 0;     // entries of the whole first-parent chain
  // The reader's line telling that older versions were left out; empty when
  // leidas == total.
  std::string confesion;
  // The reader's line telling that files over its size cap were read without
  // definitions; empty when none were.
  std::string nota_grandes;
  // The reader's line naming the files whose definitions could not all be read (their
  // batches may show fewer symbols than they touched); empty when there were none.
  std::string nota_incompletos{};
};

struct LecturaCorla {
  std::vector<ovido_core::evento::Evento> eventos;  // oldest first
  ProcedenciaCorla procedencia;
};

// A look for a repository and, when it found one with versions, its reading.
struct Hallazgo {
  Sondeo sondeo;
  // Set exactly when `sondeo.estado` is ConVersiones: what `eventos` gives for it.
  std::optional<std::expected<LecturaCorla, std::string>> lectura;
};

class FuenteCorla {
 public:
  virtual ~FuenteCorla() = default;

  // Looks for a ".corla" directory upward from `raiz` and says whether it can be read.
  // Never fails: a ".corla/repo" that is there but cannot be opened or summarised
  // (damaged) is Inservible with the reader's error text, so the bridge can say why it
  // read the batch history instead; one that another process holds open is waited for
  // (bounded) and, when it stays held, is Ocupado.
  virtual Sondeo hay_repo(const std::filesystem::path& raiz) const = 0;

  // The events of the newest `limite` versions of the current branch's first-parent
  // chain (0 = all), oldest first; or the reader's error text (nothing partial).
  virtual std::expected<LecturaCorla, std::string> eventos(const std::filesystem::path& corla,
                                                           std::uint64_t limite) const = 0;

  // `hay_repo`, then `eventos` of the repository found when it has versions. The default
  // makes those two calls; an implementation may answer both from one opening.
  virtual Hallazgo buscar(const std::filesystem::path& raiz, std::uint64_t limite) const;
};

// The repository side this build carries: the repository history walk (ovido_corla).
// Stateless; lives for the whole process. A held repository is waited for 30 s, with a
// line on the error stream each second.
const FuenteCorla& corla_por_defecto();

// How the repository side waits for a repository another process holds open.
struct EsperaCorla {
  std::chrono::milliseconds tope{std::chrono::seconds(30)};
  // Hears, about once a second from the first second on and on the reading thread, where
  // the look started (the project root, or the ".corla" read) and the time waited; the
  // error-stream line is written as well.
  std::function<void(const std::filesystem::path& donde, std::chrono::milliseconds esperado)> aviso;
  // A stop requested here ends the wait within a tenth of a second; the repository is then
  // Ocupado, as after a wait that ran out.
  std::stop_token parar;
};

// The same repository side with its own wait. Owned by the caller; any thread.
std::unique_ptr<FuenteCorla> corla_con_espera(EsperaCorla espera);

}  // namespace ovido_f0::puente
